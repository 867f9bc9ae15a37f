#pragma once
// The engine's use of libxml2: one safe parser setting, canonicalisation of an
// element as a document subset, and serialisation in the forms the format needs.

#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenvald/common/error.h"
#include "brenvald/common/files.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signature_algorithm.h"

namespace brenvald {

struct XmlDocFree {
    void operator()(xmlDoc* doc) const;  // also lets go of text borrowed from a buffer
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses a whole document. Large text nodes are allowed; a document type
// declaration that declares anything or names an outside DTD is refused before
// any of it is processed; no entity is substituted and nothing outside is
// read. A document nested deeper than 256 levels, or with more than 256
// attributes on one element, is refused before it is parsed. Raises an Error
// (DocumentMalformed with the parser's message, or DoctypeNotAllowed).
// Documents are read in UTF-8 (ASCII included), UTF-16 (by its byte-order mark
// or first characters) or ISO-8859-1, the last two converted to UTF-8 before
// anything else reads them; any other encoding is refused. The parser itself
// holds the same bounds on depth and attributes, and at most 200,000 elements.
XmlDocPtr parse_xml(std::string_view octets, bool drop_blank_text);
// The same, with the large text runs (a payload) left where they lie in
// `octets`: the tree's text nodes point into the buffer instead of holding a
// copy. The buffer is changed (a NUL after each such run) and must stay, and
// unchanged, for as long as the tree's text is read; the tree must not be
// changed. For checking a document, which needs its payload's text only once.
XmlDocPtr parse_xml_in_place(Bytes& octets, bool drop_blank_text);


// Canonical XML 1.0 without comments of `element` as a document subset of its
// document: the start tag carries every namespace declaration in scope. The
// subtree `exclude`, when given, is left out (the enveloped-signature transform).
void canonicalize_element(xmlNode* element, const OctetSink& sink, xmlNode* exclude = nullptr);
std::string canonicalize_element(xmlNode* element, xmlNode* exclude = nullptr);
// The hash of the canonical form, raw and in base64.
Bytes canonical_hash(xmlNode* element, xmlNode* exclude = nullptr,
                     HashAlgorithm hash = HashAlgorithm::Sha1);
std::string canonical_digest(xmlNode* element, HashAlgorithm hash = HashAlgorithm::Sha1);

enum class XmlEncoding { Utf8, Ascii };
// The element and its content, no XML declaration; ASCII writes every other
// character as a numeric character reference; `indent` indents by two spaces.
void serialize_element(xmlNode* element, const OctetSink& sink,
                       XmlEncoding encoding = XmlEncoding::Utf8, bool indent = false);
std::string serialize_element(xmlNode* element, XmlEncoding encoding = XmlEncoding::Utf8,
                              bool indent = false);

// Serialises the document, applies `fixup` to the octets and parses them again,
// all text kept as it stands (a loaded document's blank text may be signed). When the parse fails,
// the octets it failed on are left in `failed_octets` and the parser's error is raised.
XmlDocPtr reparse_with_fixup(XmlDocPtr doc, const std::function<void(std::string&)>& fixup,
                             std::string* failed_octets);

// The next node in document order within `root`, or null. Documents come from
// outside, so the walks over them do not recurse.
xmlNode* next_node(xmlNode* n, xmlNode* root);

// First element in document order (root included) with the given local name
// in the given namespace.
xmlNode* find_element(xmlNode* root, const char* ns_uri, const char* local_name);

// An element of that local name in that namespace.
bool is_element(const xmlNode* n, const char* ns_uri, const char* local_name);
// Every such element strictly below `root`, in document order.
std::vector<xmlNode*> elements_below(xmlNode* root, const char* ns_uri, const char* local_name);
// The first such element strictly below `root`, or null.
xmlNode* first_below(xmlNode* root, const char* ns_uri, const char* local_name);
// The first element strictly below `root` with that local name in any namespace.
xmlNode* first_below_by_local_name(xmlNode* root, const char* local_name);
// The children of `parent` that are such elements, and the one when there is
// exactly one (else null).
std::vector<xmlNode*> child_elements(xmlNode* parent, const char* ns_uri, const char* local_name);
xmlNode* only_child(xmlNode* parent, const char* ns_uri, const char* local_name);
// First element in document order whose plain "Id" attribute has this value.
xmlNode* find_element_by_id(xmlNode* root, std::string_view id);

// The text of an element: its text and CDATA children joined.
std::string element_text(const xmlNode* element);
// The same without a copy where the element holds a single text node;
// `storage` keeps a joined copy otherwise. Valid while the tree is.
std::string_view element_text_view(const xmlNode* element, std::string& storage);
std::string attribute_value(const xmlNode* element, const char* name);

// Records that a text node holds printable ASCII without "&", "<" or ">" (base64,
// say), which the walks over large text then need not scan again.
void mark_plain_ascii_text(xmlNode* text);

// Rejects text that XML 1.0 cannot carry (control characters, invalid UTF-8)
// with an Error of `code`, which says whose text it is.
void check_xml_text(std::string_view text, ErrorCode code);

}  // namespace brenvald
