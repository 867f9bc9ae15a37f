#pragma once
// What the files of the XML layer share: the parser of a whole buffer
// (xml_parser.cpp), its encodings (xml_encoding.cpp), large texts
// (xml_large_text.cpp), canonicalisation (xml_c14n.cpp), serialisation
// (xml_serialize.cpp), the tree helpers (xml_tree.cpp) and the parser of a
// stream (xml_stream.cpp). For those files only.

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "brenvald/signing_core/xml_document.h"

namespace brenvald::xml_detail {

// Text at least this long is set aside as a token while libxml2 walks a tree.
inline constexpr std::size_t kLargeText = 4 * 1024;
// The bounds of a document's shape.
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::size_t kMaxAttributes = 256;
// A signed document has a few dozen elements and fourteen more per
// signature; this allows for thousands of signatures, and keeps the tree of
// a document made only of empty elements to some tens of MB.
inline constexpr std::size_t kMaxElements = 200000;

// Parses UTF-8 octets with the engine's one parser setting and the parser's
// own bounds; raises Error(DocumentMalformed) with the parser's message.
XmlDocPtr parse_raw(std::string_view octets, bool drop_blank_text);

// How many octets from the start are printable ASCII, a tab or a line feed,
// and not "&", "<" or ">": text that neither escaping nor parsing changes.
std::size_t plain_ascii_prefix(const char* s, std::size_t n);
// Whether all of it is, and it is not blank.
bool is_plain_ascii_text(const char* s, std::size_t n);

// "BRENVALD", 24 random hexadecimal digits and "N": tokens are this, a
// number and "X". No document can be written to hold one on purpose.
std::string fresh_token_prefix();

// Whether the document that begins with `head` is read as it stands: UTF-8 or
// ASCII by its first octets and its declaration (parse_xml converts or
// refuses the others).
bool reads_as_utf8(std::string_view head);

// Puts run i into the text node that holds exactly the token prefix+i+"X";
// false unless every token is found once, as a whole text node. A run with no
// data (a default string_view) leaves its token node as it is. With `buffer`,
// the runs lie in it and the nodes borrow them, each ended by a NUL written
// over the octet after it. `placed`, when given, receives the text nodes in
// the order of the runs.
bool place_runs(xmlDoc* doc, const std::string& prefix, const std::vector<std::string_view>& runs,
                char* buffer = nullptr, const char* buffer_view = nullptr,
                std::vector<xmlNode*>* placed = nullptr);

// Once per process: the parser initialised, and outside entities never
// loaded; on each thread: libxml2's generic error output silenced.
void init_libxml();

// The document as the UTF-8 octets that the shape scan and the parser both
// read: UTF-16 and ISO-8859-1 converted into `storage`, UTF-8 as it stands,
// any other encoding refused (Error DocumentMalformed).
std::string_view utf8_octets(std::string_view octets, std::string& storage);

// Whether `node` is `apex` or lies below it.
bool in_subtree(xmlNode* node, xmlNode* apex);

// An xmlOutputBuffer write callback handing the octets to the OctetSink `ctx`.
int sink_write(void* ctx, const char* data, int len);

// Payloads are one text node of up to hundreds of MB. libxml2 escapes text one
// character at a time while canonicalising, serialising and parsing; a large
// text node that needs no escaping at all is therefore set aside for the walk:
// a unique token stands in its place, and the token is replaced by the octets
// themselves on the way out. The result is identical to the plain walk.
class LargeTexts {
  public:
    // Sets aside the large plain texts of `subtree` (outside `exclude`);
    // `ascii_only` takes only those of printable ASCII.
    LargeTexts(xmlNode* subtree, bool ascii_only, xmlNode* exclude = nullptr);
    ~LargeTexts() { restore(); }
    LargeTexts(const LargeTexts&) = delete;
    LargeTexts& operator=(const LargeTexts&) = delete;

    bool empty() const { return entries_.empty(); }

    // Puts the original contents back into their nodes.
    void restore();

    // Every token stands exactly once in `small`, in tree order.
    bool tokens_unique(const std::string& small) const;

    // `small` with each token replaced by its node's octets.
    void emit(const std::string& small, const OctetSink& sink) const;

    // Moves the original contents into the token text nodes of another tree,
    // which was parsed from `small`. False when a token is not found there.
    bool move_into(xmlNode* other_root);

  private:
    struct Entry {
        xmlNode* node;
        xmlChar* content;  // the original, while set aside
        std::size_t length;
        std::string token;
    };

    // The original buffer when xmlFree can release it, else a copy.
    xmlChar* owned_content(Entry& e);

    std::string prefix_;
    std::vector<Entry> entries_;
};

}  // namespace brenvald::xml_detail
