#pragma once
// The signed-document container: building a document from a file, recognising
// and loading signed documents.

#include <libxml/tree.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "brenvald/common/file_output.h"
#include "brenvald/common/files.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/xml_document.h"
#include "brenvald/signing_core/xml_names.h"
#include "brenvald/signing_core/xml_stream.h"

namespace brenvald {

inline constexpr const char* kFormatVersion = "1.0.2";
inline constexpr const char* kApplicationName = "Rodo zar Ovidid";
inline constexpr const char* kApplicationVersion = "3.0.0";
inline constexpr const char* kPdfObjectId = "il-f438540a-5ee0-4d65-96ba-7829cf0897ec";
inline constexpr const char* kPdfSignedInfoId = "il-d4e3ec22-1404-4589-812c-eb2b6e2c9ea7";
inline constexpr const char* kContentCreationTime = "1601-01-01T12:00:00Z";
inline constexpr const char* kXmlDeclaration = "<?xml version='1.0' encoding='utf-8'?>\n";

// A payload left in its file: the Data element's text in the tree is `token`,
// and the base64 of the file at `path` takes its place whenever the document
// is hashed or written.
struct StreamedPayload {
    std::string path;
    std::string token;
    // When the output was begun as the payload was read: the output, what was
    // written before the payload, and the file's stamp from before it was read.
    std::shared_ptr<OutputInProgress> output;
    std::string written_head;
    std::optional<FileStamp> read_stamp;
};

struct XmlTemplate {
    XmlDocPtr doc;
    xmlNode* root = nullptr;
    std::string info_id;  // Id of the format's SignedInfo
    std::string digest;   // its content digest, base64
    std::optional<StreamedPayload> streamed;  // when the payload is not in the tree
};

// The document made from a file, without signatures. `filename` is the input's
// path; only its last component is written.
XmlTemplate create_xml_template(const Bytes& pdf_data, const std::string& filename);
// The same read from the file at `path` in pieces, each encoded as it comes,
// so that the file's octets and their base64 are never held at once. Raises
// FileUnreadable, NotRegularFile or FileEmpty.
XmlTemplate create_xml_template_from_file(const std::string& path);

// The same with the payload left in the file (StreamedPayload): its digest is
// taken as the file is read, and nothing of it is held, however large.
XmlTemplate create_streamed_template_from_file(const std::string& path);
// The same, with the output begun as the file is read: the XML declaration,
// the document up to its payload and the payload's base64 go into the
// output's temporary as they are hashed. The file is read once, and what is
// written is what was digested; write_signed_document adds what follows.
XmlTemplate create_streamed_template_writing(const std::string& path,
                                             const std::string& output_path);

// A document whose payload is a whole earlier signed file, with fresh Ids.
XmlTemplate create_on_top_template(const Bytes& signed_file, const std::string& filename);
// The same with the Ids given (generated ones, kept between a batch's phases).
XmlTemplate create_on_top_template(const Bytes& signed_file, const std::string& filename,
                                   const std::string& object_id, const std::string& info_id);

// Judged by the first 2000 octets; never raises.
bool is_signed_document(const std::string& file_path);
// The same for a file already open, from its start; `file_path` names it.
bool is_signed_document(std::FILE* file, const std::string& file_path);

// True when the path ends with ".signed" in any ASCII case.
bool ends_with_signed(const std::string& path);

struct LoadedSignedXml {
    XmlDocPtr doc;
    xmlNode* root = nullptr;
    Bytes file_data;  // the file as read
    Bytes payload;    // decoded text of the first format Data element
    // Loaded for checking from a file: the payload's text, hashed as it was
    // read for the digest of its SignedInfo; its node holds a token instead.
    HashedRun hashed_payload;
};
// What a load keeps. Payload::Skip runs every check but keeps no payload, for
// callers that only need the tree or the file's octets; BlankText::Keep keeps
// the document exactly as written, for checking signatures over it.
enum class Payload { Keep, Skip };
enum class BlankText { Drop, Keep };
struct LoadOptions {
    Payload payload = Payload::Keep;
    BlankText blank_text = BlankText::Drop;
};
LoadedSignedXml load_signed_xml(const std::string& file_path, const LoadOptions& options);
// The same for octets already in memory (`name` only for the log).
LoadedSignedXml load_signed_octets(Bytes octets, const std::string& name,
                                   const LoadOptions& options);

// The same with the options as flags.
LoadedSignedXml load_existing_signed_xml(const std::string& file_path, bool keep_payload = true,
                                         bool keep_blank_text = false);
LoadedSignedXml load_signed_octets(Bytes octets, const std::string& name, bool keep_payload = true,
                                   bool keep_blank_text = false);

// For checking signatures: the file (or `octets`, when given; `file_path` then
// only names it in the log), all text kept as written, no payload decoded.
// Read from the file, the payload of a PDF is hashed on the way in
// (`hashed_payload`), with the checks of base64_check, and never held; where
// that cannot be done (Reading::Whole, or a document that does not lend
// itself to it), and for `octets`, the payload's text is left where it lies
// in `file_data` (no copy of it: see parse_xml_in_place). `file_data` is
// changed and must stay while the tree's text is read; the tree must not be
// changed.
enum class Reading { Streamed, Whole };
LoadedSignedXml load_signed_for_checking(const std::string& file_path,
                                         std::optional<Bytes> octets = std::nullopt,
                                         Reading reading = Reading::Streamed);
// The same for a file already open, read from its start whichever way it is
// read (never opened again); `file_path` names it in the log.
LoadedSignedXml load_signed_for_checking(std::FILE* file, const std::string& file_path,
                                         Reading reading = Reading::Streamed);

// The recognition test on a document's first octets (at most 2000 are looked at).
bool looks_like_signed_document(std::string_view head);

// What a signed document says of its payload (the first format Data).
struct PayloadFacts {
    std::string mime_type;  // the Data's MimeType
    std::string file_name;  // the FileName beside it, as written; empty when none
};
// Decodes the payload of the signed document at `path` into `target`, written
// whole through a temporary beside it. A payload not marked as XML is decoded
// as the file is read, never held whole. Checks nothing of the signatures.
PayloadFacts write_payload_file(const std::string& path, const std::string& target);

// The last component of a path, either separator.
std::string file_name_of(const std::string& path);

// Writes the document whole (temporary beside, renamed into place): the XML
// declaration, a line feed, and the root element on one line.
void write_signed_document(xmlDoc* doc, const std::string& path);
// The same for a document whose payload is streamed: the file is read again
// and its base64 written in the token's place, hashed on the way. When the
// format's SignedInfo it gives has not the content digest `digest` (the file
// changed since the digest was taken) nothing is written: DocumentChanged.
// A payload whose output was begun as it was read (payload.output, for this
// `path`) is not read again: the rest of the document is added, unless the
// file's stamp is no longer the one it had then (DocumentChanged, nothing
// written).
void write_signed_document(xmlDoc* doc, const std::string& path, const StreamedPayload& payload,
                           const std::string& digest);

}  // namespace brenvald
