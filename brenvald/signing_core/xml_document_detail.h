#pragma once
// What the parser of a whole buffer (xml_document.cpp) and the parser of a
// stream (xml_stream.cpp) share. For those two files only.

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

}  // namespace brenvald::xml_detail
