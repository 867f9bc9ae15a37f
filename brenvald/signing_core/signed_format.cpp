/*
 * Builds the XML document that a signature is to cover, writes it and loads it back. The file goes
 * in as base64 in the Data element, either as a text node holding all of it or as a random token
 * that stands in the tree while the base64 is streamed from the file into digest and output. The
 * token way splits the canonical and the serialized text at the token, so both must hold it
 * exactly once. Loading checks or decodes the base64 of Data, from octets held whole or while the
 * file is read.
 */
#include "brenvald/signing_core/signed_format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "brenvald/common/error.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/logging.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/common/text.h"

namespace brenvald {

// Both separators count on every platform: "C:\in\a.pdf" and "/in/a.pdf" give "a.pdf". A path that
// ends in a separator gives an empty name.
std::string file_name_of(const std::string& path) {
    std::size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

namespace {

// A text node that owns `buffer` (xmlMalloc'd, `len` octets of base64 and a
// terminating zero) without another copy of it.
xmlNode* base64_text_owning(xmlChar* buffer) {
    // The node starts with an empty string of its own, which is freed below and replaced by the
    // buffer. From then on libxml2 frees the buffer with the node. The caller has given it up in
    // any case: when no node can be made it is freed here.
    xmlNode* text = xmlNewText(BAD_CAST "");
    if (!text) {
        xmlFree(buffer);
        throw Error(ErrorCode::General, "Out of memory");
    }
    xmlFree(text->content);
    text->content = buffer;
    mark_plain_ascii_text(text);
    return text;
}

// A text node that takes the base64 of `data` without another copy of it.
xmlNode* new_base64_text(const Bytes& data) {
    // One octet more than the base64, for the zero that libxml2 expects at the end of a node's
    // content: 3 octets of data give 4 characters in a buffer of 5.
    std::size_t len = base64_encoded_size(data.size());
    auto* buf = static_cast<xmlChar*>(xmlMalloc(len + 1));
    if (!buf) throw Error(ErrorCode::General, "Out of memory");
    base64_encode_into(data.data(), data.size(), reinterpret_cast<char*>(buf));
    buf[len] = 0;
    return base64_text_owning(buf);
}

// A multiple of 3, so that the pieces' base64 joins into the whole's.
constexpr std::size_t kPiece = 3 * 64 * 1024;

// Reads the next piece and encodes it into `out`: its length, 0 at the end.
std::size_t encode_next_piece(FILE* f, std::vector<std::uint8_t>& piece, std::vector<char>& out,
                              const std::string& path) {
    // A short read is the end of the file or a failure, and ferror tells which. Callers take a
    // result below a full piece's length as the end. A last piece that lacks one or two octets is
    // padded to the full length, so it costs one more read, which gives 0.
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), f);
    if (n < piece.size() && std::ferror(f))
        throw Error(ErrorCode::FileUnreadable,
                    std::string(std::strerror(errno)) + ": '" + path + "'");
    base64_encode_into(piece.data(), n, out.data());
    return base64_encoded_size(n);
}

// A large file is read and encoded on a thread of its own while the caller's
// sink hashes and writes the pieces before: each pass over a payload then
// takes about as long as the slower of the two.
void stream_pieces_alongside(FILE* f, const std::string& path, const OctetSink& sink) {
    constexpr std::size_t kBuffers = 4;
    // The mutex guards the two queues, the error and the stop flag. The octets in the buffers need
    // no lock: a buffer's index is in `free`, in `ready` or in the hands of one thread, never in
    // two of these at once. With four buffers the reader gets at most 4 * 262144 characters ahead
    // and then waits.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::vector<char>> buffers;
        std::deque<std::pair<std::size_t, std::size_t>> ready;  // buffer, length (0: the end)
        std::deque<std::size_t> free;
        std::exception_ptr error;
        bool stop = false;
    } shared;
    for (std::size_t i = 0; i < kBuffers; ++i) {
        shared.buffers.emplace_back(base64_encoded_size(kPiece));
        shared.free.push_back(i);
    }
    // The thread works on locals of this function by reference, so both ways out below join it
    // before they go out of scope.
    std::thread reader([&shared, f, &path] {
        std::vector<std::uint8_t> piece(kPiece);
        try {
            while (true) {
                std::size_t buffer;
                {
                    std::unique_lock<std::mutex> lock(shared.mutex);
                    // `stop` is looked at as well as `free`, or a reader waiting for a buffer
                    // would sleep on after the sink has failed, and the join would never return.
                    shared.changed.wait(lock, [&] { return shared.stop || !shared.free.empty(); });
                    if (shared.stop) return;
                    buffer = shared.free.front();
                    shared.free.pop_front();
                }
                // Done without the lock, so that reading and encoding overlap with the caller's
                // hashing and writing.
                const std::size_t n = encode_next_piece(f, piece, shared.buffers[buffer], path);
                std::lock_guard<std::mutex> lock(shared.mutex);
                shared.ready.emplace_back(buffer, n);
                shared.changed.notify_all();
                // Both threads end by this same test, so they agree on which piece is the last. A
                // file of exactly 8 pieces gives eight full ones and a ninth of length 0, which
                // carries the end and is not given to the sink.
                if (n < base64_encoded_size(kPiece)) return;
            }
        } catch (...) {
            // An exception may not leave a thread, which would end the program. It is kept for the
            // caller's thread to raise.
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.error = std::current_exception();
            shared.changed.notify_all();
        }
    });
    try {
        while (true) {
            std::pair<std::size_t, std::size_t> next;
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.changed.wait(lock, [&] { return shared.error || !shared.ready.empty(); });
                // Pieces that were ready before a failure are still handed on, in order; the
                // reader's error is raised once none is left.
                if (shared.ready.empty()) std::rethrow_exception(shared.error);
                next = shared.ready.front();
                shared.ready.pop_front();
            }
            if (next.second > 0) sink(shared.buffers[next.first].data(), next.second);
            if (next.second < base64_encoded_size(kPiece)) break;
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.free.push_back(next.first);
            shared.changed.notify_all();
        }
    } catch (...) {
        {
            // Reached when the sink raises or when the reader's error was raised above. The reader
            // is told to stop and woken, then joined: destroying a thread that was not joined
            // would terminate the program.
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.stop = true;
            shared.changed.notify_all();
        }
        reader.join();
        throw;
    }
    reader.join();
}

// The file's base64, given to `sink` piece by piece as the file is read: the
// file is never held. `opened`, when given, gets the file's stamp from before
// a piece was read. Raises FileUnreadable, NotRegularFile or FileEmpty.
void stream_base64_of_file(const std::string& path, const OctetSink& sink,
                           std::optional<FileStamp>* opened = nullptr) {
    // The error code and the text come from two places: open_regular_file gives the text, and the
    // status asked for afterwards decides the code. A folder or a pipe is NotRegularFile; a
    // missing file, or one whose status cannot be had, is FileUnreadable.
    std::string error;
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(path, &error), &std::fclose);
    if (!f) {
        std::error_code ec;
        const auto status = std::filesystem::status(utf8_path(path), ec);
        const bool irregular = !ec && std::filesystem::exists(status) &&
                               !std::filesystem::is_regular_file(status);
        throw Error(irregular ? ErrorCode::NotRegularFile : ErrorCode::FileUnreadable, error);
    }
    // Taken before the first read, so that a change made while the file is read shows later as a
    // different stamp.
    if (opened) *opened = file_stamp(f.get());
    std::size_t written = 0;
    auto counted = [&](const char* d, std::size_t n) {
        written += n;
        sink(d, n);
    };
    // The size serves to choose the way and the buffers, not to say where the file ends. From 8
    // pieces (1572864 octets) on, a thread reads ahead; when the size cannot be had, full pieces
    // are read on this thread.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(utf8_path(path), ec);
    if (!ec && size >= 8 * kPiece) {
        stream_pieces_alongside(f.get(), path, counted);
    } else {
        // A small file's buffers are its size: a batch of thousands would
        // spend more on clearing whole pieces than on encoding them. A
        // multiple of 3 here too, and one more octet to see its end.
        const std::size_t piece_size =
            !ec && size < kPiece ? static_cast<std::size_t>(size / 3 * 3 + 3) : kPiece;
        // A file of 9 octets gets a piece of 12: the read gives 9 octets, hence 12 characters,
        // fewer than the 16 of a full piece, and the loop ends at once. One of 10 octets gets 12
        // too, but its padded base64 has all 16 characters, so the loop reads once more and gets
        // 0.
        std::vector<std::uint8_t> piece(piece_size);
        std::vector<char> encoded(base64_encoded_size(piece_size));
        std::size_t n;
        do {
            n = encode_next_piece(f.get(), piece, encoded, path);
            if (n > 0) counted(encoded.data(), n);
        } while (n == base64_encoded_size(piece_size));
    }
    // Judged by what was read, as the size asked for above may be missing or out of date. The sink
    // has been given nothing by then, though a caller may have written its own beginning already.
    if (written == 0) throw Error(ErrorCode::FileEmpty, "The file is empty");
}

// The base64 of a whole file, encoded as it is read in pieces: the file's
// octets are never held whole beside their base64.
xmlNode* base64_text_of_file(const std::string& path) {
    struct BufferFree {
        void operator()(xmlChar* p) const { xmlFree(p); }
    };
    // The size is a first guess for the buffer. When it cannot be had, it stays 0, the buffer
    // starts with one octet, and the first piece makes it grow.
    std::size_t expected = 0;
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(utf8_path(path), ec);
        if (!ec) expected = static_cast<std::size_t>(size);
    }
    std::size_t capacity = base64_encoded_size(expected) + 1;
    std::unique_ptr<xmlChar, BufferFree> out(static_cast<xmlChar*>(xmlMalloc(capacity)));
    if (!out) throw Error(ErrorCode::General, "Out of memory");
    std::size_t used = 0;
    stream_base64_of_file(path, [&](const char* data, std::size_t n) {
        // The extra 1 keeps room for the closing zero. Doubling keeps the number of copies low,
        // and the maximum covers a piece larger than that: with a capacity of 1 and a piece of
        // 262144 characters the buffer grows to 262145.
        if (used + n + 1 > capacity) {  // the file grew while it was read
            capacity = std::max(capacity * 2, used + n + 1);
            auto* grown = static_cast<xmlChar*>(xmlRealloc(out.get(), capacity));
            // A failed xmlRealloc leaves the old block as it was, so `out` still owns and frees
            // it. After a success the old pointer is no longer valid, hence the release before the
            // reset: a reset alone would free it a second time.
            if (!grown) throw Error(ErrorCode::General, "Out of memory");
            out.release();
            out.reset(grown);
        }
        std::memcpy(out.get() + used, data, n);
        used += n;
    });
    out.get()[used] = 0;
    // Ownership passes to base64_text_owning, which frees the buffer itself if it cannot make the
    // node.
    return base64_text_owning(out.release());
}

// A SHA-1 taken over pieces, which must come in the order of the octets they stand for. Where the
// pieces are cut makes no difference to the result. base64() finishes the context, so it is called
// once and nothing is added after it.
class Sha1 {
  public:
    Sha1() : md_(EVP_MD_CTX_new()) {
        if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha1(), nullptr) != 1)
            throw Error(ErrorCode::General, "SHA-1 unavailable");
    }
    void update(std::string_view d) { EVP_DigestUpdate(md_.get(), d.data(), d.size()); }
    std::string base64() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(md_.get(), digest, &len);
        return base64_encode(digest, len);
    }

  private:
    MdCtxPtr md_;
};

// `text` before and after the one place where `token` stands; raises when it
// does not stand there exactly once (it is random, so only a fault does that).
std::pair<std::string_view, std::string_view> split_at_token(std::string_view text,
                                                             const std::string& token) {
    // The second search starts one octet after the first hit and finds any other occurrence. The
    // two parts are views into `text`, so callers keep the string they split in a variable for as
    // long as they use them: "<a>TOKEN</a>" gives "<a>" and "</a>".
    const std::size_t at = text.find(token);
    if (at == std::string_view::npos || text.find(token, at + 1) != std::string_view::npos)
        throw Error(ErrorCode::General, "The payload's place in the document is not unique");
    return {text.substr(0, at), text.substr(at + token.size())};
}

// The format's SignedInfo of a document with a streamed payload: its canonical
// form is the payload's base64 between two fixed runs of octets.
xmlNode* streamed_signed_info(xmlNode* root) {
    xmlNode* info = find_element(root, kFormatNamespace, kSignedInfoElement);
    if (!info) throw Error(ErrorCode::NotSignedDocument, "No SignedInfo element found");
    return info;
}

// The text is added as a node of its own because xmlNewChild would read an "&" in its content
// argument as the start of an entity. A file name like "a&b.pdf" so stays as it is and is escaped
// on writing. A null or empty text leaves the element without a child.
xmlNode* add_child(xmlNode* parent, xmlNs* ns, const char* name, const char* text = nullptr) {
    xmlNode* child = xmlNewChild(parent, ns, BAD_CAST name, nullptr);
    if (text && *text) xmlAddChild(child, xmlNewText(BAD_CAST text));
    return child;
}

// `payload_text` is the Data element's text node, taken over.
XmlTemplate build_document(xmlNode* payload_text, const std::string& filename,
                           const char* mime_type, const std::string& object_id,
                           const std::string& info_id) {
    struct NodeFree {
        void operator()(xmlNode* n) const { xmlFreeNode(n); }
    };
    // Owned from the first line on, because the checks of the name below raise and would otherwise
    // leak the node and a payload of any size.
    std::unique_ptr<xmlNode, NodeFree> payload(payload_text);
    std::string name = file_name_of(filename);
    // A control character comes back from FileName as a character reference
    // that some verifiers read otherwise than it was signed.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            throw Error(ErrorCode::FileNameControlCharacter,
                        "The file name holds a control character, which cannot go into the "
                        "signed document");
    check_xml_text(name, ErrorCode::FileNameNotUtf8);

    XmlTemplate t;
    t.doc.reset(xmlNewDoc(BAD_CAST "1.0"));
    t.doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    // The namespace can be declared once its element exists, so the root is made without one and
    // gets it afterwards. The elements below take the same `ns`, so the prefix is declared in one
    // place.
    xmlNode* root = xmlNewDocNode(t.doc.get(), nullptr, BAD_CAST kSignedRootElement, nullptr);
    xmlDocSetRootElement(t.doc.get(), root);
    xmlNs* ns = xmlNewNs(root, BAD_CAST kFormatNamespace, BAD_CAST kFormatPrefix);
    xmlSetNs(root, ns);
    xmlNewProp(root, BAD_CAST "version", BAD_CAST kFormatVersion);

    // This element and the root's attributes stand outside SignedInfo, so the digest taken at the
    // end does not cover them. What must be covered goes under `info`.
    xmlNode* app = add_child(root, ns, kSigningAppInfoElement);
    add_child(app, ns, kApplicationNameElement, kApplicationName);
    add_child(app, ns, kApplicationVersionElement, kApplicationVersion);

    xmlNode* object = add_child(root, ns, kSignedObjectElement);
    xmlNewProp(object, BAD_CAST "MimeType", BAD_CAST mime_type);
    xmlNewProp(object, BAD_CAST "Id", BAD_CAST object_id.c_str());
    xmlNode* info = add_child(object, ns, kSignedInfoElement);
    xmlNewProp(info, BAD_CAST "Id", BAD_CAST info_id.c_str());
    xmlNode* data = add_child(info, ns, kDataElement);
    xmlNewProp(data, BAD_CAST "MimeType", BAD_CAST mime_type);
    xmlNewProp(data, BAD_CAST "DataEncodingType", BAD_CAST "base64");
    // Data becomes the payload's owner here, and the document frees it from now on.
    xmlAddChild(data, payload.release());
    xmlNode* params = add_child(info, ns, kOptionalDataParamsElement);
    add_child(params, ns, kFileNameElement, name.c_str());
    add_child(params, ns, kContentCreationTimeElement, kContentCreationTime);

    t.root = root;
    t.info_id = info_id;
    // Taken last, since an element or attribute added to `info` afterwards would make it wrong.
    // When the payload is a token, this digest covers the token; the streamed templates replace it
    // with the one over the real base64.
    t.digest = canonical_digest(info);
    return t;
}

}  // namespace

namespace {
// "<Data/>" would be written, which no loader takes back: an empty Data is
// no payload.
xmlNode* payload_text(const Bytes& payload) {
    if (payload.empty()) throw Error(ErrorCode::FileEmpty, "The file is empty");
    return new_base64_text(payload);
}
}  // namespace

// The Ids of a PDF's document are fixed, while the on-top documents below get random ones or the
// caller's.
XmlTemplate create_xml_template(const Bytes& pdf_data, const std::string& filename) {
    return build_document(payload_text(pdf_data), filename, "application/pdf", kPdfObjectId,
                          kPdfSignedInfoId);
}

// The path serves twice: as the file to read and, cut to its last part by build_document, as the
// name in the document.
XmlTemplate create_xml_template_from_file(const std::string& path) {
    return build_document(base64_text_of_file(path), path, "application/pdf", kPdfObjectId,
                          kPdfSignedInfoId);
}

namespace {

// The document of a PDF whose payload stands as a token until it is streamed.
XmlTemplate streamed_document(const std::string& path, StreamedPayload& payload) {
    payload.path = path;
    // Random: nothing else in the document holds it.
    payload.token = "BRENVALDPAYLOAD" + generate_id();
    // A name that cannot go into the document is refused here, before the payload is read or an
    // output is begun.
    return build_document(xmlNewText(BAD_CAST payload.token.c_str()), path, "application/pdf",
                          kPdfObjectId, kPdfSignedInfoId);
}

}  // namespace

XmlTemplate create_streamed_template_from_file(const std::string& path) {
    StreamedPayload payload;
    XmlTemplate t = streamed_document(path, payload);
    // Canonical XML writes the letters, digits, "+", "/" and "=" of base64 as they are. Replacing
    // the token in the canonical text by the streamed base64 therefore gives the same octets as a
    // tree that held the payload, and the digest is taken over the three parts in that order.
    const std::string canonical = canonicalize_element(streamed_signed_info(t.root));
    const auto [before, after] = split_at_token(canonical, payload.token);
    Sha1 digest;
    digest.update(before);
    stream_base64_of_file(
        path, [&digest](const char* d, std::size_t n) { digest.update(std::string_view(d, n)); });
    digest.update(after);
    // Replaces the digest that build_document took with the token in place.
    t.digest = digest.base64();
    t.streamed = std::move(payload);
    return t;
}

XmlTemplate create_streamed_template_writing(const std::string& path,
                                             const std::string& output_path) {
    StreamedPayload payload;
    XmlTemplate t = streamed_document(path, payload);
    // Two texts of one tree are needed: the canonical SignedInfo goes into the digest, the
    // serialized root into the output. The payload's base64 is the same in both, so one reading of
    // the file serves them together.
    const std::string canonical = canonicalize_element(streamed_signed_info(t.root));
    const std::string octets = serialize_element(t.root);
    std::string_view canonical_before, canonical_after, before, after;
    std::tie(canonical_before, canonical_after) = split_at_token(canonical, payload.token);
    std::tie(before, after) = split_at_token(octets, payload.token);
    // Kept with the payload, so that the document can be compared with what has already been
    // written when it is completed.
    payload.written_head = kXmlDeclaration;
    payload.written_head += before;
    Sha1 digest;
    digest.update(canonical_before);
    // The head and the payload are written now; what follows the payload waits, as it still
    // changes when the signature is added. The writer has to have run by the time the constructor
    // returns, since the digest's last part is added next and the lambda refers to locals of this
    // function.
    payload.output = std::make_shared<OutputInProgress>(output_path, [&](const OctetSink& sink) {
        sink(payload.written_head.data(), payload.written_head.size());
        stream_base64_of_file(
            path,
            [&](const char* d, std::size_t n) {
                digest.update(std::string_view(d, n));
                sink(d, n);
            },
            &payload.read_stamp);
    });
    digest.update(canonical_after);
    t.digest = digest.base64();
    t.streamed = std::move(payload);
    return t;
}

// The signed file goes in as base64 of its very octets, so the signature inside it stays valid
// under the new level.
XmlTemplate create_on_top_template(const Bytes& signed_file, const std::string& filename) {
    std::string info_id = generate_id();
    std::string object_id = generate_id();
    return build_document(payload_text(signed_file), filename, "application/xml", object_id,
                          info_id);
}

// With the Ids given, the same octets and name lead to the same document and the same digest, as
// the random Ids are what otherwise differs between two calls.
XmlTemplate create_on_top_template(const Bytes& signed_file, const std::string& filename,
                                   const std::string& object_id, const std::string& info_id) {
    return build_document(payload_text(signed_file), filename, "application/xml", object_id,
                          info_id);
}

bool ends_with_signed(const std::string& path) {
    return ends_with_ascii_ci(path, ".signed");
}

bool looks_like_signed_document(std::string_view head) {
    // A search in the text, without parsing. The declaration and "xmldigsig" must both stand in
    // the first 2000 octets, with at least three of the four opening tags. The tags are looked for
    // with the format's usual prefix, so a document that binds its namespace to another one is not
    // recognized.
    head = head.substr(0, 2000);
    if (head.find("<?xml") == std::string_view::npos) return false;
    if (head.find("xmldigsig") == std::string_view::npos) return false;
    const std::string open = std::string("<") + kFormatPrefix + ":";
    int found = 0;
    for (const char* tag :
         {kSignedRootElement, kSignedObjectElement, kSignedInfoElement, kDataElement}) {
        if (head.find(open + tag) != std::string_view::npos) ++found;
    }
    return found >= 3;
}

bool is_signed_document(const std::string& file_path) {
    std::string error;
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(file_path, &error), &std::fclose);
    // A file that cannot be opened counts as not signed, and the log alone tells the two cases
    // apart.
    if (!f) {
        engine_logger().error("Error checking if document is signed: " + error);
        return false;
    }
    return is_signed_document(f.get(), file_path);
}

bool is_signed_document(std::FILE* file, const std::string& file_path) {
    Logger& log = engine_logger();
    // The caller's handle may stand anywhere. Rewinding also clears an earlier error, so the
    // ferror below speaks of this read. The position is left behind the octets read, and whoever
    // reads the file next has to rewind.
    std::rewind(file);
    char buf[2000];
    std::size_t n = std::fread(buf, 1, sizeof buf, file);
    if (std::ferror(file)) {
        log.error("Error checking if document is signed: " + std::string(std::strerror(errno)) +
                  ": '" + file_path + "'");
        return false;
    }
    bool signed_content = looks_like_signed_document(std::string_view(buf, n));
    // The content decides in either case; the extension leads to a warning when the two disagree.
    if (ends_with_signed(file_path)) {
        if (!signed_content)
            log.warning("File has .signed extension but appears not to be properly signed: " +
                        file_path);
        return signed_content;
    }
    return signed_content;
}

namespace {

xmlNode* payload_data(xmlNode* root) {
    xmlNode* data = find_element(root, kFormatNamespace, kDataElement);
    if (!data) throw Error(ErrorCode::DocumentMalformed, "No PDF data found in the signed document");
    return data;
}

void log_loaded(std::size_t size) {
    engine_logger().debug(
        "Successfully loaded signed XML, original PDF size: " + std::to_string(size) + " bytes");
}

// InPlace: the tree's large text points into the file's octets.
enum class Parse { Copy, InPlace };
// The caller fills file_data first. After an in-place parse the tree refers to those octets, so
// they must stay unchanged for as long as the document is used.
void load_into(LoadedSignedXml& loaded, const LoadOptions& options, Parse parse = Parse::Copy) {
    const bool drop_blank = options.blank_text == BlankText::Drop;
    loaded.doc = parse == Parse::InPlace ? parse_xml_in_place(loaded.file_data, drop_blank)
                                         : parse_xml(as_text(loaded.file_data), drop_blank);
    loaded.root = xmlDocGetRootElement(loaded.doc.get());
    xmlNode* data = payload_data(loaded.root);
    // The view may point into `storage`, which therefore has to live as long as `text`.
    std::string storage;
    std::string_view text = element_text_view(data, storage);
    if (text.empty()) throw Error(ErrorCode::DocumentMalformed, "The Data element has no base64 content");
    std::size_t size;
    if (options.payload == Payload::Keep) {
        loaded.payload = base64_decode(text);
        size = loaded.payload.size();
    } else {
        // Gives the decoded size without holding the decoded octets; loaded.payload stays empty.
        size = base64_check(text);
    }
    log_loaded(size);
}

// Whether `run` is the text of the payload: of the first format Data.
bool is_payload(xmlNode* run) {
    return run->parent && run->parent == find_element(xmlDocGetRootElement(run->doc),
                                                      kFormatNamespace, kDataElement);
}

// A payload marked as XML may be an inner level, which is decoded whole.
bool is_xml_payload(xmlNode* run) {
    return is_payload(run) && attribute_value(run->parent, "MimeType") == "application/xml";
}

// The SignedInfo whose digest covers `run` when the run is the payload of a
// PDF, in a format SignedInfo: only that digest is needed of it.
xmlNode* payload_info_of(xmlNode* run) {
    // is_payload comes first because it makes sure of run->parent, which the next step follows.
    // Null is the answer for XML payloads and for a Data that does not stand directly in a
    // SignedInfo.
    if (!is_payload(run) || is_xml_payload(run)) return nullptr;
    xmlNode* info = run->parent->parent;
    return is_element(info, kFormatNamespace, kSignedInfoElement) ? info : nullptr;
}

// Looks at the direct children and passes over comments and elements. "QUJD<!-- x -->REVG" has two
// text nodes, so the answer is false whichever is asked about: a stream that took in one of them
// has seen half of the payload.
bool only_text_is(const xmlNode* element, const xmlNode* text) {
    int texts = 0;
    for (const xmlNode* c = element->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content &&
            (++texts > 1 || c != text))
            return false;
    return texts == 1;
}

// The file parsed as it is read, the payload hashed on the way; false when
// the document is to be read whole instead.
bool load_streamed(std::FILE* f, LoadedSignedXml& loaded) {
    // The same handle may have been read before, for instance by is_signed_document.
    std::rewind(f);
    Base64Check base64;
    const RunHashing hashing{payload_info_of, is_xml_payload,
                             [&base64](std::string_view piece) { base64.feed(piece); }};
    std::optional<StreamedDocument> streamed = parse_xml_streamed(f, hashing);
    if (!streamed) return false;
    xmlNode* root = xmlDocGetRootElement(streamed->doc.get());
    xmlNode* data = payload_data(root);
    const HashedRun& hashed = streamed->hashed;
    // The check took in a single run. If Data holds more text than that, its result says nothing
    // about the whole payload, and the document is left to the whole read.
    if (hashed.text && !only_text_is(data, hashed.text)) return false;
    std::size_t size;
    // A payload that was hashed on the way has been through the check piece by piece, and its size
    // is ready. One that was not is taken from the tree and checked here.
    if (hashed.text) {
        size = base64.finish();
    } else {
        std::string storage;
        std::string_view text = element_text_view(data, storage);
        if (text.empty()) throw Error(ErrorCode::DocumentMalformed, "The Data element has no base64 content");
        size = base64_check(text);
    }
    // `loaded` is touched only from here on, so a return of false above leaves it empty for the
    // whole read that follows.
    loaded.doc = std::move(streamed->doc);
    loaded.root = root;
    loaded.hashed_payload = std::move(streamed->hashed);
    log_loaded(size);
    return true;
}

}  // namespace

LoadedSignedXml load_signed_xml(const std::string& file_path, const LoadOptions& options) {
    Logger& log = engine_logger();
    log.debug("Loading existing signed XML from: " + file_path);
    try {
        LoadedSignedXml loaded;
        loaded.file_data = read_file(file_path);
        load_into(loaded, options);
        return loaded;
    } catch (const std::exception& e) {
        log.error(std::string("Error loading signed XML: ") + e.what());
        throw;
    }
}

LoadedSignedXml load_signed_octets(Bytes octets, const std::string& name,
                                   const LoadOptions& options) {
    Logger& log = engine_logger();
    log.debug("Loading existing signed XML from: " + name);
    try {
        LoadedSignedXml loaded;
        loaded.file_data = std::move(octets);
        load_into(loaded, options);
        return loaded;
    } catch (const std::exception& e) {
        log.error(std::string("Error loading signed XML: ") + e.what());
        throw;
    }
}

namespace {
LoadOptions options_of(bool keep_payload, bool keep_blank_text) {
    LoadOptions o;
    o.payload = keep_payload ? Payload::Keep : Payload::Skip;
    o.blank_text = keep_blank_text ? BlankText::Keep : BlankText::Drop;
    return o;
}
}  // namespace

LoadedSignedXml load_existing_signed_xml(const std::string& file_path, bool keep_payload,
                                         bool keep_blank_text) {
    return load_signed_xml(file_path, options_of(keep_payload, keep_blank_text));
}

LoadedSignedXml load_signed_octets(Bytes octets, const std::string& name, bool keep_payload,
                                   bool keep_blank_text) {
    return load_signed_octets(std::move(octets), name, options_of(keep_payload, keep_blank_text));
}

void write_signed_document(xmlDoc* doc, const std::string& path) {
    xmlNode* root = xmlDocGetRootElement(doc);
    // The declaration is written apart because serialize_element gives the root element alone.
    write_file_atomically(path, [root](const OctetSink& sink) {
        sink(kXmlDeclaration, std::strlen(kXmlDeclaration));
        serialize_element(root, sink);
    });
}

namespace {
// The rest of a document whose output was begun as its payload was read;
// false, with the output dropped, when what was begun is not this document's
// beginning (then it is written whole).
bool complete_begun_output(xmlNode* root, const StreamedPayload& payload) {
    // A file changed since it was read would be written under a signature
    // over what it was, without a word.
    const std::optional<FileStamp> now = file_stamp(payload.path);
    // The stamps are compared instead of reading the payload again. A file that is gone or differs
    // is an error and not a reason to return false: writing the document whole would not bring
    // back the payload that was signed.
    if (!payload.read_stamp || !now || *now != *payload.read_stamp)
        throw Error(ErrorCode::DocumentChanged,
                    "The file changed after its digest was taken: " + payload.path);
    // The tree now has its signature, while the token still stands where the payload goes.
    const std::string octets = serialize_element(root);
    std::string_view before, after;
    std::tie(before, after) = split_at_token(octets, payload.token);
    const std::string_view head = payload.written_head;
    const std::size_t declaration = std::strlen(kXmlDeclaration);
    // written_head starts with the declaration, which serialize_element does not give, so it is
    // cut off before the comparison. Anything changed ahead of the payload since, such as an
    // attribute of the root, makes the two differ.
    if (head.substr(declaration) != before) return false;
    payload.output->complete([after](const OctetSink& sink) { sink(after.data(), after.size()); });
    return true;
}
}  // namespace

void write_signed_document(xmlDoc* doc, const std::string& path, const StreamedPayload& payload,
                           const std::string& digest) {
    xmlNode* root = xmlDocGetRootElement(doc);
    // An output that was begun can be completed under its own path alone. For another path, or
    // when the beginning no longer fits, the file is read a second time and the document written
    // whole.
    if (payload.output && payload.output->path() == path) {
        if (complete_begun_output(root, payload)) return;
        engine_logger().warning("The document's beginning changed after it was written; "
                                "writing it again: " + path);
    }
    const std::string canonical = canonicalize_element(streamed_signed_info(root));
    // Plain names, not structured bindings: a lambda may not capture those in C++17.
    std::string_view canonical_before, canonical_after, before, after;
    std::tie(canonical_before, canonical_after) = split_at_token(canonical, payload.token);
    const std::string octets = serialize_element(root);
    std::tie(before, after) = split_at_token(octets, payload.token);
    write_file_atomically(path, [&](const OctetSink& sink) {
        // Fed with the same three parts in the same order as when the template was made, so a
        // payload that has not changed gives the same base64 digest as the one passed in.
        Sha1 written;
        written.update(canonical_before);
        sink(kXmlDeclaration, std::strlen(kXmlDeclaration));
        sink(before.data(), before.size());
        stream_base64_of_file(payload.path, [&](const char* d, std::size_t n) {
            sink(d, n);
            written.update(std::string_view(d, n));
        });
        // The comparison has to wait for the last part of SignedInfo, yet stays inside the writer:
        // a mismatch raises before the end is written, so the document is not completed.
        written.update(canonical_after);
        // What was signed is what was read before: a file changed since then
        // would be written under a signature that does not cover it.
        if (written.base64() != digest)
            throw Error(ErrorCode::DocumentChanged,
                        "The file changed after its digest was taken: " + payload.path);
        sink(after.data(), after.size());
    });
}

namespace {
LoadedSignedXml load_open_for_checking(std::FILE* file, const std::string& file_path,
                                       Reading reading) {
    LoadedSignedXml loaded;
    // A stream that cannot serve the document returns false, and the same open handle is then read
    // whole. The path is not opened again, where another file might stand by now. Errors in the
    // document itself are raised and do not lead to a second reading.
    if (reading == Reading::Streamed && load_streamed(file, loaded)) return loaded;
    std::string error;
    if (!read_whole_open_file(file, file_path, loaded.file_data, &error))
        throw Error(ErrorCode::FileUnreadable, error);
    // White space between elements is part of the canonical form, so dropping it would change the
    // digests that are to be checked.
    load_into(loaded, {Payload::Skip, BlankText::Keep}, Parse::InPlace);
    return loaded;
}
}  // namespace

LoadedSignedXml load_signed_for_checking(const std::string& file_path,
                                         std::optional<Bytes> octets, Reading reading) {
    Logger& log = engine_logger();
    log.debug("Loading existing signed XML from: " + file_path);
    try {
        // Octets that are given are used as they are: the path then serves the log alone, and
        // `reading` has no say, as they are already held whole.
        if (!octets) {
            std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(file_path), &std::fclose);
            if (f) return load_open_for_checking(f.get(), file_path, reading);
            octets = read_file(file_path);  // raises with the reason
        }
        LoadedSignedXml loaded;
        loaded.file_data = std::move(*octets);
        load_into(loaded, {Payload::Skip, BlankText::Keep}, Parse::InPlace);
        return loaded;
    } catch (const std::exception& e) {
        log.error(std::string("Error loading signed XML: ") + e.what());
        throw;
    }
}

namespace {

// The stream cannot serve this document; it is read whole instead.
struct ReadWhole {};

// The file name is looked for under Data's own parent, so that it belongs to this payload and not
// to another part of the document. Without a FileName element it stays empty.
PayloadFacts payload_facts(xmlNode* root) {
    xmlNode* data = payload_data(root);
    PayloadFacts facts;
    facts.mime_type = attribute_value(data, "MimeType");
    xmlNode* name =
        data->parent ? find_element(data->parent, kFormatNamespace, kFileNameElement) : nullptr;
    if (name) facts.file_name = element_text(name);
    return facts;
}

}  // namespace

// Tries to decode the payload into the target while the document is parsed. ReadWhole, thrown from
// inside the writer, gives that attempt up and leads to the whole read below; other errors go to
// the caller without a second attempt.
PayloadFacts write_payload_file(const std::string& path, const std::string& target) {
    PayloadFacts facts;
    try {
        write_file_atomically(target, [&](const OctetSink& sink) {
            std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(path), &std::fclose);
            if (!f) throw ReadWhole{};  // the whole read says why
            // Decoded octets go to the output as they come, before it is known whether the stream
            // saw the whole payload. That is why the checks below must run inside the writer,
            // where raising still abandons what was written.
            Base64Decoder decoder([&sink](const std::uint8_t* d, std::size_t n) {
                sink(reinterpret_cast<const char*>(d), n);
            });
            const RunHashing hashing{payload_info_of, is_xml_payload,
                                     [&decoder](std::string_view piece) { decoder.feed(piece); }};
            std::optional<StreamedDocument> streamed = parse_xml_streamed(f.get(), hashing);
            if (!streamed) throw ReadWhole{};
            xmlNode* root = xmlDocGetRootElement(streamed->doc.get());
            xmlNode* data = payload_data(root);
            const HashedRun& hashed = streamed->hashed;
            if (hashed.text) {
                if (!only_text_is(data, hashed.text)) throw ReadWhole{};
            } else {
                std::string storage;
                std::string_view text = element_text_view(data, storage);
                if (text.empty())
                    throw Error(ErrorCode::DocumentMalformed,
                                "The Data element has no base64 content");
                // The payload was not taken in on the way, as with one marked as XML, so its text
                // stands in the tree and is decoded in one go.
                decoder.feed(text);
            }
            // The decoder passes its octets to `sink` by reference, so it has to be finished while
            // the writer is still running.
            decoder.finish();
            facts = payload_facts(root);
        });
        return facts;
    } catch (const ReadWhole&) {
    }
    // The default options have to keep the payload, since loaded.payload is what gets written. If
    // the file could not be opened above, this call raises the reason.
    LoadedSignedXml loaded = load_signed_xml(path, LoadOptions{});
    const Bytes& payload = loaded.payload;
    write_file_atomically(target, [&payload](const OctetSink& sink) {
        sink(reinterpret_cast<const char*>(payload.data()), payload.size());
    });
    return payload_facts(loaded.root);
}

// For a file the caller has open already: it stays the caller's to close, and the path serves the
// messages.
LoadedSignedXml load_signed_for_checking(std::FILE* file, const std::string& file_path,
                                         Reading reading) {
    Logger& log = engine_logger();
    log.debug("Loading existing signed XML from: " + file_path);
    try {
        return load_open_for_checking(file, file_path, reading);
    } catch (const std::exception& e) {
        log.error(std::string("Error loading signed XML: ") + e.what());
        throw;
    }
}

}  // namespace brenvald
