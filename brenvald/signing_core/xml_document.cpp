#include "brenvald/signing_core/xml_document.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "brenvald/common/error.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/xml_document_detail.h"

namespace brenvald {

using xml_detail::kLargeText;
using xml_detail::kMaxAttributes;
using xml_detail::kMaxDepth;
using xml_detail::kMaxElements;

xmlNode* next_node(xmlNode* n, xmlNode* root) {
    if (n->children && n->type == XML_ELEMENT_NODE) return n->children;
    while (n && n != root && !n->next) n = n->parent;
    if (!n || n == root) return nullptr;
    return n->next;
}

namespace {

// Nothing outside the document is ever read, whatever a document names.
xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void silent_error(void*, const char*, ...) {}

void init_libxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external_entity);
    });
    // Generic error output is per thread in libxml2.
    xmlSetGenericErrorFunc(nullptr, silent_error);
}


const std::string& too_deep() {
    static const std::string m =
        "The document is nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return m;
}
const std::string& too_many_attributes() {
    static const std::string m = "An element of the document has more than " +
                                 std::to_string(kMaxAttributes) + " attributes";
    return m;
}
const std::string& too_many_elements() {
    static const std::string m =
        "The document has more than " + std::to_string(kMaxElements) + " elements";
    return m;
}

struct ParseState {
    bool refused_doctype = false;
    const std::string* refused_shape = nullptr;
    std::size_t depth = 0;
    std::size_t elements = 0;
};

// The parser's own count of what it builds, whatever the octets looked like:
// the same bounds as the scan before parsing, held inside the parser.
void guarded_start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                           const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                           int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<ParseState*>(ctxt->_private);
    if (++state->depth > kMaxDepth)
        state->refused_shape = &too_deep();
    else if (static_cast<std::size_t>(nb_attributes) + static_cast<std::size_t>(nb_namespaces) >
             kMaxAttributes)
        state->refused_shape = &too_many_attributes();
    else if (++state->elements > kMaxElements)
        state->refused_shape = &too_many_elements();
    if (state->refused_shape) {
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                          nb_defaulted, attributes);
}

void guarded_end_element(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                         const xmlChar* uri) {
    auto* state = static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    if (state->depth > 0) --state->depth;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
}

void guarded_internal_subset(void* ctx, const xmlChar* name, const xmlChar* external_id,
                             const xmlChar* system_id) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<ParseState*>(ctxt->_private);
    // Called after the name and external id are read and before any "[".
    bool has_subset = ctxt->input && ctxt->input->cur && *ctxt->input->cur == '[';
    if (has_subset || external_id || system_id) {
        state->refused_doctype = true;
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2InternalSubset(ctx, name, external_id, system_id);
}

struct CtxtFree {
    void operator()(xmlParserCtxt* c) const {
        if (c->myDoc) xmlFreeDoc(c->myDoc);
        c->myDoc = nullptr;
        xmlFreeParserCtxt(c);
    }
};

std::string parser_message(const xmlError* err) {
    if (!err || !err->message) return "XML parsing failed";
    // libxml2 quotes the input's own octets, which need not be UTF-8.
    std::string msg = to_valid_utf8(err->message);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    if (err->line > 0) {
        msg += ", line " + std::to_string(err->line);
        if (err->int2 > 0) msg += ", column " + std::to_string(err->int2);
    }
    return msg;
}

}  // namespace

namespace xml_detail {
XmlDocPtr parse_raw(std::string_view octets, bool drop_blank_text) {
    init_libxml();
    // The push parser reads the caller's buffer in slices: no whole copy of a
    // payload that may run to hundreds of MB, and no terminator needed.
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(
        xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr));
    if (!ctxt) throw std::runtime_error("Out of memory");
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->internalSubset = guarded_internal_subset;
    ctxt->sax->startElementNs = guarded_start_element;
    ctxt->sax->endElementNs = guarded_end_element;

    // Never NOENT, DTDLOAD or DTDATTR: entities stay unexpanded and no DTD is read.
    // The octets are UTF-8 by now (utf8_octets): a declared encoding is not
    // followed, so that nothing is decoded otherwise than the scan read it.
    int options = XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                  XML_PARSE_IGNORE_ENC;
    if (drop_blank_text) options |= XML_PARSE_NOBLANKS;
    xmlCtxtUseOptions(ctxt.get(), options);

    constexpr std::size_t kSlice = 4u << 20;
    std::size_t pos = 0;
    while (pos < octets.size() && ctxt->instate != XML_PARSER_EOF) {
        std::size_t n = std::min(kSlice, octets.size() - pos);
        if (xmlParseChunk(ctxt.get(), octets.data() + pos, static_cast<int>(n), 0) != 0) break;
        pos += n;
    }
    if (ctxt->instate != XML_PARSER_EOF) xmlParseChunk(ctxt.get(), nullptr, 0, 1);

    if (state.refused_doctype)
        throw Error(ErrorCode::DoctypeNotAllowed, "Document type declarations are not allowed");
    if (state.refused_shape) throw Error(ErrorCode::DocumentMalformed, *state.refused_shape);
    if (!ctxt->wellFormed || !ctxt->myDoc || ctxt->errNo != 0) {
        throw Error(ErrorCode::DocumentMalformed, parser_message(&ctxt->lastError));
    }
    XmlDocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    return doc;
}
}  // namespace xml_detail

using xml_detail::parse_raw;

namespace {

int sink_write(void* ctx, const char* data, int len) {
    auto* sink = static_cast<const OctetSink*>(ctx);
    try {
        (*sink)(data, static_cast<std::size_t>(len));
    } catch (...) {
        return -1;
    }
    return len;
}

struct SubsetFilter {
    xmlNode* apex;
    xmlNode* exclude;  // a subtree left out, or null
};

bool in_subtree(xmlNode* node, xmlNode* apex) {
    for (xmlNode* n = node; n; n = n->parent) {
        if (n == apex) return true;
    }
    return false;
}

int subset_visible(void* user_data, xmlNode* node, xmlNode* parent) {
    auto* f = static_cast<SubsetFilter*>(user_data);
    if (!node) return 0;
    xmlNode* owner =
        (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) ? parent : node;
    if (f->exclude && in_subtree(owner, f->exclude)) return 0;
    return in_subtree(owner, f->apex) ? 1 : 0;
}

}  // namespace

namespace {

// Payloads are one text node of up to hundreds of MB. libxml2 escapes text one
// character at a time while canonicalising, serialising and parsing; a large
// text node that needs no escaping at all is therefore set aside for the walk:
// a unique token stands in its place, and the token is replaced by the octets
// themselves on the way out. The result is identical to the plain walk.

struct PlainTable {
    bool plain[256];
    PlainTable() {
        for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 || c == '\t' || c == '\n';
        plain[static_cast<unsigned char>('&')] = false;
        plain[static_cast<unsigned char>('<')] = false;
        plain[static_cast<unsigned char>('>')] = false;
    }
};
const PlainTable kPlain;

bool plain_octet(unsigned char c, bool ascii_only) {
    return kPlain.plain[c] && !(ascii_only && c >= 0x80);
}

// How many octets from the start neither escaping nor parsing changes.
// Eight octets at a time: a word with no suspect octet needs no closer look.
std::size_t plain_prefix(const xmlChar* s, std::size_t n, bool ascii_only) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time where octets from 0x80 up are suspect too (signed
    // comparison puts them below 0x20).
    if (ascii_only) {
        auto plain16 = [s](std::size_t at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
            const __m128i ok = _mm_or_si128(
                _mm_cmpgt_epi8(x, _mm_set1_epi8(0x1F)),
                _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')),
                             _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))));
            const __m128i markup =
                _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')),
                             _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                                          _mm_cmpeq_epi8(x, _mm_set1_epi8('>'))));
            return _mm_andnot_si128(markup, ok);
        };
        // Sixty-four at a time: one test for four blocks.
        for (; i + 64 <= n; i += 64) {
            const __m128i all = _mm_and_si128(_mm_and_si128(plain16(i), plain16(i + 16)),
                                              _mm_and_si128(plain16(i + 32), plain16(i + 48)));
            if (_mm_movemask_epi8(all) != 0xFFFF) break;
        }
        for (; i + 16 <= n; i += 16)
            if (_mm_movemask_epi8(plain16(i)) != 0xFFFF) break;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        std::uint64_t suspect = has_zero(w ^ (ones * '&')) | has_zero(w ^ (ones * '<')) |
                                has_zero(w ^ (ones * '>')) | ((w - ones * 0x20) & ~w & highs);
        if (ascii_only) suspect |= w & highs;
        if (suspect) {  // a tab or a line feed looks suspect too
            std::size_t k = 0;
            while (k < 8 && plain_octet(s[i + k], ascii_only)) ++k;
            if (k < 8) break;
        }
    }
    while (i < n && plain_octet(s[i], ascii_only)) ++i;
    return i;
}

bool all_plain(const xmlChar* s, std::size_t n, bool ascii_only) {
    return plain_prefix(s, n, ascii_only) == n;
}

bool is_blank(const xmlChar* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n') return false;
    return true;
}

// True when neither escaping nor parsing changes the text, and it is not blank.
bool is_plain_text(const xmlChar* s, std::size_t n, bool ascii_only) {
    return all_plain(s, n, ascii_only) && !is_blank(s, n);
}

}  // namespace

namespace xml_detail {
std::size_t plain_ascii_prefix(const char* s, std::size_t n) {
    return plain_prefix(reinterpret_cast<const xmlChar*>(s), n, true);
}
bool is_plain_ascii_text(const char* s, std::size_t n) {
    return is_plain_text(reinterpret_cast<const xmlChar*>(s), n, true);
}
std::string fresh_token_prefix() {
    unsigned char r[12];
    if (RAND_bytes(r, sizeof r) != 1) throw std::runtime_error("Random source failed");
    return "BRENVALD" + to_upper_hex(r, sizeof r) + "N";
}
}  // namespace xml_detail

namespace {

bool is_text(const xmlNode* n) {
    return n && n->type == XML_TEXT_NODE;
}

// Set in a text node's _private (which libxml2 leaves to us) once its content
// is known to be plain ASCII, so that no walk scans it again.
char plain_ascii_marker;

bool is_large_plain(xmlNode* n, std::size_t len, bool ascii_only) {
    if (n->_private == &plain_ascii_marker) return true;
    if (is_plain_text(n->content, len, true)) {
        n->_private = &plain_ascii_marker;
        return true;
    }
    return !ascii_only && is_plain_text(n->content, len, false);
}

class LargeTexts {
  public:
    LargeTexts(xmlNode* subtree, bool ascii_only, xmlNode* exclude = nullptr) {
        prefix_ = xml_detail::fresh_token_prefix();
        for (xmlNode* n = subtree; n; n = next_node(n, subtree)) {
            if (n->type == XML_TEXT_NODE && n->content && n->name == xmlStringText &&
                !is_text(n->prev) && !is_text(n->next)) {
                std::size_t len = static_cast<std::size_t>(xmlStrlen(n->content));
                if (len >= kLargeText && !(exclude && in_subtree(n, exclude)) &&
                    is_large_plain(n, len, ascii_only)) {
                    Entry e{n, n->content, len, prefix_ + std::to_string(entries_.size()) + "X"};
                    n->content = xmlStrdup(BAD_CAST e.token.c_str());
                    entries_.push_back(std::move(e));
                }
            }
        }
    }
    ~LargeTexts() { restore(); }
    LargeTexts(const LargeTexts&) = delete;
    LargeTexts& operator=(const LargeTexts&) = delete;

    bool empty() const { return entries_.empty(); }

    // Puts the original contents back into their nodes.
    void restore() {
        for (Entry& e : entries_) {
            if (!e.content) continue;
            xmlFree(e.node->content);
            e.node->content = e.content;
            e.content = nullptr;
        }
    }

    // Every token stands exactly once in `small`, in tree order.
    bool tokens_unique(const std::string& small) const {
        std::size_t from = 0;
        for (const Entry& e : entries_) {
            std::size_t at = small.find(e.token, from);
            if (at == std::string::npos || small.find(e.token, at + 1) != std::string::npos)
                return false;
            from = at + e.token.size();
        }
        return small.find(prefix_, from) == std::string::npos;
    }

    // `small` with each token replaced by its node's octets.
    void emit(const std::string& small, const OctetSink& sink) const {
        std::size_t from = 0;
        for (const Entry& e : entries_) {
            std::size_t at = small.find(e.token, from);
            sink(small.data() + from, at - from);
            sink(reinterpret_cast<const char*>(e.content), e.length);
            from = at + e.token.size();
        }
        sink(small.data() + from, small.size() - from);
    }

    // Moves the original contents into the token text nodes of another tree,
    // which was parsed from `small`. False when a token is not found there.
    bool move_into(xmlNode* other_root) {
        std::vector<xmlNode*> found(entries_.size(), nullptr);
        for (xmlNode* n = other_root; n; n = next_node(n, other_root)) {
            if (n->type == XML_TEXT_NODE && n->content &&
                xmlStrncmp(n->content, BAD_CAST prefix_.c_str(),
                           static_cast<int>(prefix_.size())) == 0) {
                for (std::size_t i = 0; i < entries_.size(); ++i) {
                    if (!found[i] && xmlStrEqual(n->content, BAD_CAST entries_[i].token.c_str()))
                        found[i] = n;
                }
            }
        }
        for (xmlNode* f : found)
            if (!f) return false;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            Entry& e = entries_[i];
            xmlNode* fresh = xmlNewDocText(found[i]->doc, BAD_CAST "");
            xmlFree(fresh->content);
            fresh->_private = e.node->_private;
            fresh->content = owned_content(e);
            xmlReplaceNode(found[i], fresh);
            xmlFreeNode(found[i]);
        }
        return true;
    }

  private:
    struct Entry {
        xmlNode* node;
        xmlChar* content;  // the original, while set aside
        std::size_t length;
        std::string token;
    };

    // The original buffer when xmlFree can release it, else a copy.
    xmlChar* owned_content(Entry& e) {
        xmlDoc* doc = e.node->doc;
        xmlChar* c = e.content;
        bool borrowed = c == reinterpret_cast<xmlChar*>(&e.node->properties) ||
                        (doc && doc->dict && xmlDictOwns(doc->dict, c));
        if (borrowed) return xmlStrndup(c, static_cast<int>(e.length));
        e.content = nullptr;  // the old node keeps its token text
        return c;
    }

    std::string prefix_;
    std::vector<Entry> entries_;
};

// Text nodes whose content lies in a caller's buffer (parse_xml_in_place):
// the document must not free it.
struct BorrowedTexts {
    std::vector<xmlNode*> nodes;
};

}  // namespace

namespace xml_detail {
bool place_runs(xmlDoc* doc, const std::string& prefix, const std::vector<std::string_view>& runs,
                char* buffer, const char* buffer_view, std::vector<xmlNode*>* placed) {
    xmlNode* root = xmlDocGetRootElement(doc);
    std::vector<xmlNode*> found(runs.size(), nullptr);
    for (xmlNode* n = root; n; n = next_node(n, root)) {
        if (n->type != XML_TEXT_NODE || !n->content ||
            xmlStrncmp(n->content, BAD_CAST prefix.c_str(), static_cast<int>(prefix.size())) != 0)
            continue;
        const char* rest = reinterpret_cast<const char*>(n->content) + prefix.size();
        char* end = nullptr;
        unsigned long i = std::strtoul(rest, &end, 10);
        if (end == rest || std::strcmp(end, "X") != 0 || i >= runs.size() || found[i]) return false;
        found[i] = n;
    }
    for (xmlNode* f : found)
        if (!f) return false;
    BorrowedTexts* borrowed = nullptr;
    if (buffer) {
        borrowed = new BorrowedTexts;
        doc->_private = borrowed;              // XmlDocFree lets go of them
        borrowed->nodes.reserve(runs.size());  // no failure once a node borrows
    }
    if (placed) placed->assign(runs.size(), nullptr);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        xmlNode* fresh;
        if (!runs[i].data()) {
            found[i]->_private = &plain_ascii_marker;  // the token itself stays
            if (placed) (*placed)[i] = found[i];
            continue;
        }
        if (borrowed) {
            char* start = buffer + (runs[i].data() - buffer_view);
            fresh = xmlNewDocText(doc, BAD_CAST "");
            if (!fresh) throw std::runtime_error("Out of memory");
            start[runs[i].size()] = '\0';
            xmlFree(fresh->content);
            fresh->content = reinterpret_cast<xmlChar*>(start);
            borrowed->nodes.push_back(fresh);
        } else {
            fresh =
                xmlNewDocTextLen(doc, BAD_CAST runs[i].data(), static_cast<int>(runs[i].size()));
            if (!fresh) throw std::runtime_error("Out of memory");
        }
        fresh->_private = &plain_ascii_marker;
        xmlReplaceNode(found[i], fresh);
        xmlFreeNode(found[i]);
        if (placed) (*placed)[i] = fresh;
    }
    return true;
}
}  // namespace xml_detail

using xml_detail::place_runs;

namespace {

void c14n_raw(xmlNode* element, const OctetSink& sink, xmlNode* exclude);
void serialize_raw(xmlNode* element, const OctetSink& sink, XmlEncoding encoding, bool indent);

}  // namespace

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The encoding that the XML declaration at the start of `s` names, or empty.
std::string declared_encoding(std::string_view s) {
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    if (s.substr(0, 5) != "<?xml") return {};
    std::string_view decl = s.substr(0, s.find("?>"));
    std::size_t i = decl.find("encoding");
    if (i == std::string_view::npos) return {};
    i += 8;
    auto skip_blanks = [&] {
        while (i < decl.size() && std::strchr(" \t\r\n", decl[i]) && decl[i]) ++i;
    };
    skip_blanks();
    if (i >= decl.size() || decl[i] != '=') return "?";
    ++i;
    skip_blanks();
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return "?";
    std::size_t close = decl.find(decl[i], i + 1);
    if (close == std::string_view::npos) return "?";
    return std::string(decl.substr(i + 1, close - i - 1));
}

[[noreturn]] void refuse_encoding(const std::string& name) {
    throw Error(ErrorCode::DocumentMalformed,
                "The document's encoding \"" + to_valid_utf8(name) +
                    "\" is not accepted: only UTF-8, UTF-16 and ISO-8859-1 are read");
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void utf16_to_utf8(std::string_view in, bool big_endian, std::string& out) {
    if (in.size() % 2)
        throw Error(ErrorCode::DocumentMalformed, "The document is not valid UTF-16");
    out.clear();
    out.reserve(in.size());
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i < in.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < in.size()) {
            std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c < 0xE000)
            throw Error(ErrorCode::DocumentMalformed, "The document is not valid UTF-16");
        append_utf8(out, c);
    }
}

// The document as the UTF-8 octets that the shape scan and the parser both
// read. The scan looks at octets; in any other encoding the markup it counts
// is not the markup the parser sees ("+ADw-" is "<" in UTF-7, a UTF-16 text
// can spell out a tag in its octets). So UTF-16, known by its byte-order mark
// or its first characters, and ISO-8859-1 are converted here; UTF-8 (and
// ASCII, a part of it) stays as it is; every other encoding is refused.
std::string_view utf8_octets(std::string_view octets, std::string& storage) {
    auto at = [&](std::size_t i) {
        return i < octets.size() ? static_cast<unsigned char>(octets[i]) : 0x100u;
    };
    bool big = at(0) == 0xFE && at(1) == 0xFF;
    bool little = at(0) == 0xFF && at(1) == 0xFE;
    std::size_t bom = big || little ? 2 : 0;
    big = big || (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?');
    little = little || (at(0) == '<' && at(1) == 0 && at(2) == '?' && at(3) == 0);
    if (big || little) {
        utf16_to_utf8(octets.substr(bom), big, storage);
        std::string name = lower_ascii(declared_encoding(storage));
        if (!name.empty() && name != "utf-16" && name != "utf-16be" && name != "utf-16le")
            refuse_encoding(declared_encoding(storage));
        return storage;
    }
    // What the parser itself would take for UCS-4 or EBCDIC by the first octets.
    xmlCharEncoding detected =
        xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(octets.data()),
                              static_cast<int>(std::min<std::size_t>(octets.size(), 4)));
    if (detected != XML_CHAR_ENCODING_NONE && detected != XML_CHAR_ENCODING_UTF8)
        refuse_encoding(xmlGetCharEncodingName(detected) ? xmlGetCharEncodingName(detected)
                                                         : "unknown");
    std::string name = lower_ascii(declared_encoding(octets));
    if (name == "iso-8859-1" || name == "latin1") {
        storage.clear();
        storage.reserve(octets.size());
        for (char c : octets) append_utf8(storage, static_cast<unsigned char>(c));
        return storage;
    }
    if (!name.empty() && name != "utf-8" && name != "us-ascii" && name != "ascii")
        refuse_encoding(declared_encoding(octets));
    return octets;
}

}  // namespace

namespace xml_detail {
bool reads_as_utf8(std::string_view head) {
    std::string storage;
    try {
        return utf8_octets(head, storage).data() == head.data();
    } catch (const std::exception&) {
        return false;  // refused: the whole-buffer parse says why
    }
}
}  // namespace xml_detail

namespace {

// Refuses, before libxml2 sees them, documents whose shape alone would cost
// too much: canonicalisation recurses once per level (a deep enough document
// overflows the stack, and the time grows with the square of the depth), and
// libxml2 checks every attribute of an element against every other. The walk
// only looks at markup; text, however large, is passed over with memchr.
void check_document_shape(std::string_view s) {
    std::size_t depth = 0, elements = 0;
    std::size_t i = 0;
    auto skip_past = [&s](std::size_t from, std::string_view end) {
        std::size_t at = s.find(end, from);
        return at == std::string_view::npos ? s.size() : at + end.size();
    };
    while (i < s.size()) {
        const void* lt = std::memchr(s.data() + i, '<', s.size() - i);
        if (!lt) break;
        i = static_cast<std::size_t>(static_cast<const char*>(lt) - s.data()) + 1;
        if (i >= s.size()) break;
        const char c = s[i];
        if (c == '/') {
            if (depth > 0) --depth;
            i = skip_past(i, ">");
        } else if (c == '?') {
            i = skip_past(i, "?>");
        } else if (c == '!') {
            if (s.compare(i, 3, "!--") == 0)
                i = skip_past(i + 3, "-->");
            else if (s.compare(i, 8, "![CDATA[") == 0)
                i = skip_past(i + 8, "]]>");
            else
                i = skip_past(i, ">");  // a document type declaration, refused later
        } else {
            // A start tag: count its attribute values, quotes respected.
            std::size_t attributes = 0;
            bool empty_element = false;
            while (i < s.size() && s[i] != '>') {
                if (s[i] == '"' || s[i] == '\'') {
                    ++attributes;
                    std::size_t close = s.find(s[i], i + 1);
                    i = close == std::string_view::npos ? s.size() : close + 1;
                    continue;
                }
                empty_element = s[i] == '/';
                ++i;
            }
            ++i;
            if (attributes > kMaxAttributes)
                throw Error(ErrorCode::DocumentMalformed, too_many_attributes());
            if (!empty_element && ++depth > kMaxDepth)
                throw Error(ErrorCode::DocumentMalformed, too_deep());
            if (++elements > kMaxElements)
                throw Error(ErrorCode::DocumentMalformed, too_many_elements());
        }
    }
}

}  // namespace

void XmlDocFree::operator()(xmlDoc* doc) const {
    if (!doc) return;
    if (auto* borrowed = static_cast<BorrowedTexts*>(doc->_private)) {
        for (xmlNode* n : borrowed->nodes) n->content = nullptr;
        delete borrowed;
        doc->_private = nullptr;
    }
    xmlFreeDoc(doc);
}

namespace {
XmlDocPtr parse_document(std::string_view document, bool drop_blank_text, Bytes* in_place) {
    std::string converted;
    const std::string_view octets = utf8_octets(document, converted);
    // Converted text has no buffer of the caller's to lie in.
    char* buffer = in_place && octets.data() == document.data()
                       ? reinterpret_cast<char*>(in_place->data())
                       : nullptr;
    check_document_shape(octets);
    // A large run of plain characters between two tags is text content or
    // nothing the parser accepts as text; parse the document with a token in
    // its place, then put the run into the token's text node. A token found
    // anywhere else (a comment, CDATA, an attribute) means the plain parse.
    if (octets.size() >= kLargeText) {
        const std::string prefix = xml_detail::fresh_token_prefix();
        std::vector<std::string_view> runs;
        std::string small;
        std::size_t pos = 0, copied = 0;
        while (true) {
            std::size_t gt = octets.find('>', pos);
            if (gt == std::string_view::npos) break;
            std::size_t lt = octets.find('<', gt + 1);
            if (lt == std::string_view::npos) break;
            std::size_t len = lt - gt - 1;
            if (len >= kLargeText &&
                is_plain_text(reinterpret_cast<const xmlChar*>(octets.data() + gt + 1), len,
                              true)) {
                small.append(octets.substr(copied, gt + 1 - copied));
                small += prefix + std::to_string(runs.size()) + "X";
                runs.push_back(octets.substr(gt + 1, len));
                copied = lt;
            }
            pos = lt;
        }
        if (!runs.empty()) {
            small.append(octets.substr(copied));
            std::size_t seen = 0;
            for (std::size_t p = small.find(prefix); p != std::string::npos;
                 p = small.find(prefix, p + 1))
                ++seen;
            if (seen == runs.size()) {
                try {
                    XmlDocPtr doc = parse_raw(small, drop_blank_text);
                    if (place_runs(doc.get(), prefix, runs, buffer, octets.data())) return doc;
                } catch (const std::exception&) {
                    // The plain parse below gives the parser's own account.
                }
            }
        }
    }
    return parse_raw(octets, drop_blank_text);
}
}  // namespace

XmlDocPtr parse_xml(std::string_view octets, bool drop_blank_text) {
    return parse_document(octets, drop_blank_text, nullptr);
}

XmlDocPtr parse_xml_in_place(Bytes& octets, bool drop_blank_text) {
    return parse_document(as_text(octets), drop_blank_text, &octets);
}

namespace {

// libxml2 canonicalises a document subset by walking the whole document and
// asking of every node whether it is visible: for a document of many
// signatures, each signature's check would walk them all again. For the
// walk, the element stands alone as the document's child; what is written is
// the same, since the namespaces and xml: attributes it inherits are looked
// up through its ancestors, which stay as they are.
class WalkSubtreeOnly {
  public:
    explicit WalkSubtreeOnly(xmlNode* element)
        : doc_(element->doc), element_(element), children_(doc_->children), next_(element->next) {
        doc_->children = element;
        element->next = nullptr;
    }
    ~WalkSubtreeOnly() {
        doc_->children = children_;
        element_->next = next_;
    }
    WalkSubtreeOnly(const WalkSubtreeOnly&) = delete;
    WalkSubtreeOnly& operator=(const WalkSubtreeOnly&) = delete;

  private:
    xmlDoc* doc_;
    xmlNode* element_;
    xmlNode* children_;
    xmlNode* next_;
};

void c14n_raw(xmlNode* element, const OctetSink& sink, xmlNode* exclude) {
    init_libxml();
    if (!element || !element->doc) throw std::runtime_error("No element to canonicalise");
    xmlOutputBufferPtr out =
        xmlOutputBufferCreateIO(sink_write, nullptr, const_cast<OctetSink*>(&sink), nullptr);
    if (!out) throw std::runtime_error("Out of memory");
    SubsetFilter filter{element, exclude};
    int rc;
    {
        WalkSubtreeOnly only(element);
        rc = xmlC14NExecute(element->doc, subset_visible, &filter, XML_C14N_1_0, nullptr, 0, out);
    }
    int close_rc = xmlOutputBufferClose(out);
    if (rc < 0 || close_rc < 0) throw std::runtime_error("Canonicalisation failed");
}
}  // namespace

void canonicalize_element(xmlNode* element, const OctetSink& sink, xmlNode* exclude) {
    if (!element) throw std::runtime_error("No element to canonicalise");
    LargeTexts large(element, false, exclude);
    if (large.empty()) return c14n_raw(element, sink, exclude);
    std::string small;
    c14n_raw(
        element, [&small](const char* d, std::size_t n) { small.append(d, n); }, exclude);
    if (!large.tokens_unique(small)) {
        large.restore();
        return c14n_raw(element, sink, exclude);
    }
    large.emit(small, sink);
}

std::string canonicalize_element(xmlNode* element, xmlNode* exclude) {
    std::string out;
    canonicalize_element(
        element, [&out](const char* d, std::size_t n) { out.append(d, n); }, exclude);
    return out;
}

Bytes canonical_hash(xmlNode* element, xmlNode* exclude, HashAlgorithm hash) {
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), evp_md(hash), nullptr) != 1)
        throw std::runtime_error(std::string(dotnet_hash_name(hash)) + " unavailable");
    canonicalize_element(
        element, [&md](const char* d, std::size_t n) { EVP_DigestUpdate(md.get(), d, n); },
        exclude);
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), digest.data(), &len);
    digest.resize(len);
    return digest;
}

std::string canonical_digest(xmlNode* element, HashAlgorithm hash) {
    return base64_encode(canonical_hash(element, nullptr, hash));
}

namespace {
void serialize_raw(xmlNode* element, const OctetSink& sink, XmlEncoding encoding, bool indent) {
    init_libxml();
    const char* enc = encoding == XmlEncoding::Ascii ? "ASCII" : "UTF-8";
    xmlCharEncodingHandlerPtr handler =
        encoding == XmlEncoding::Ascii ? xmlFindCharEncodingHandler(enc) : nullptr;
    xmlOutputBufferPtr out =
        xmlOutputBufferCreateIO(sink_write, nullptr, const_cast<OctetSink*>(&sink), handler);
    if (!out) throw std::runtime_error("Out of memory");
    xmlNodeDumpOutput(out, element->doc, element, 0, indent ? 1 : 0, enc);
    int rc = xmlOutputBufferClose(out);
    if (rc < 0) throw std::runtime_error("Serialisation failed");
}
}  // namespace

void serialize_element(xmlNode* element, const OctetSink& sink, XmlEncoding encoding, bool indent) {
    LargeTexts large(element, encoding == XmlEncoding::Ascii);
    if (large.empty()) return serialize_raw(element, sink, encoding, indent);
    std::string small;
    serialize_raw(
        element, [&small](const char* d, std::size_t n) { small.append(d, n); }, encoding, indent);
    if (!large.tokens_unique(small)) {
        large.restore();
        return serialize_raw(element, sink, encoding, indent);
    }
    large.emit(small, sink);
}

XmlDocPtr reparse_with_fixup(XmlDocPtr doc, const std::function<void(std::string&)>& fixup,
                             std::string* failed_octets) {
    xmlNode* root = xmlDocGetRootElement(doc.get());
    {
        LargeTexts large(root, false);
        if (!large.empty()) {
            std::string small;
            serialize_raw(
                root, [&small](const char* d, std::size_t n) { small.append(d, n); },
                XmlEncoding::Utf8, false);
            if (large.tokens_unique(small)) {
                fixup(small);
                if (large.tokens_unique(small)) {
                    try {
                        XmlDocPtr fresh = parse_xml(small, false);
                        if (large.move_into(xmlDocGetRootElement(fresh.get()))) return fresh;
                    } catch (const std::exception&) {
                        // The plain way below gives the parser's own account.
                    }
                }
            }
        }
    }
    std::string octets = serialize_element(root);
    fixup(octets);
    doc.reset();
    try {
        return parse_xml(octets, false);
    } catch (...) {
        if (failed_octets) *failed_octets = std::move(octets);
        throw;
    }
}

std::string serialize_element(xmlNode* element, XmlEncoding encoding, bool indent) {
    std::string out;
    serialize_element(
        element, [&out](const char* d, std::size_t n) { out.append(d, n); }, encoding, indent);
    return out;
}

xmlNode* find_element(xmlNode* root, const char* ns_uri, const char* local_name) {
    for (xmlNode* n = root; n; n = next_node(n, root))
        if (is_element(n, ns_uri, local_name)) return n;
    return nullptr;
}

bool is_element(const xmlNode* n, const char* ns_uri, const char* local_name) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST local_name) && n->ns &&
           xmlStrEqual(n->ns->href, BAD_CAST ns_uri);
}

std::vector<xmlNode*> elements_below(xmlNode* root, const char* ns_uri, const char* local_name) {
    std::vector<xmlNode*> found;
    for (xmlNode* n = root ? next_node(root, root) : nullptr; n; n = next_node(n, root))
        if (is_element(n, ns_uri, local_name)) found.push_back(n);
    return found;
}

xmlNode* first_below(xmlNode* root, const char* ns_uri, const char* local_name) {
    for (xmlNode* n = root ? next_node(root, root) : nullptr; n; n = next_node(n, root))
        if (is_element(n, ns_uri, local_name)) return n;
    return nullptr;
}

xmlNode* first_below_by_local_name(xmlNode* root, const char* local_name) {
    for (xmlNode* n = root ? next_node(root, root) : nullptr; n; n = next_node(n, root))
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST local_name)) return n;
    return nullptr;
}

std::vector<xmlNode*> child_elements(xmlNode* parent, const char* ns_uri, const char* local_name) {
    std::vector<xmlNode*> found;
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (is_element(c, ns_uri, local_name)) found.push_back(c);
    return found;
}

xmlNode* only_child(xmlNode* parent, const char* ns_uri, const char* local_name) {
    std::vector<xmlNode*> c = child_elements(parent, ns_uri, local_name);
    return c.size() == 1 ? c.front() : nullptr;
}

xmlNode* find_element_by_id(xmlNode* root, std::string_view id) {
    for (xmlNode* n = root; n; n = next_node(n, root)) {
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttr* a = n->properties; a; a = a->next) {
                if (a->ns == nullptr && xmlStrEqual(a->name, BAD_CAST "Id")) {
                    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
                    bool match = v && id == reinterpret_cast<const char*>(v);
                    xmlFree(v);
                    if (match) return n;
                }
            }
        }
    }
    return nullptr;
}

std::string element_text(const xmlNode* element) {
    std::string text;
    for (const xmlNode* c = element ? element->children : nullptr; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<const char*>(c->content);
    }
    return text;
}

std::string_view element_text_view(const xmlNode* element, std::string& storage) {
    const xmlNode* only = nullptr;
    int texts = 0;
    for (const xmlNode* c = element ? element->children : nullptr; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            only = c;
            ++texts;
        }
    }
    if (texts == 1) return reinterpret_cast<const char*>(only->content);
    storage = element_text(element);
    return storage;
}

std::string attribute_value(const xmlNode* element, const char* name) {
    xmlChar* v = xmlGetNoNsProp(element, BAD_CAST name);
    if (!v) return {};
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
}

void mark_plain_ascii_text(xmlNode* text) {
    text->_private = &plain_ascii_marker;
}

void check_xml_text(std::string_view text) {
    if (!is_valid_utf8(text))
        throw std::runtime_error("All strings must be XML compatible: invalid UTF-8");
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            throw std::runtime_error(
                "All strings must be XML compatible: Unicode or ASCII, no NULL bytes or "
                "control characters");
    }
}

}  // namespace brenvald
