/*
 * Lets walks over a document skip its long texts by swapping each for a short token, then bringing
 * the real octets back. LargeTexts does this for a tree being written: the constructor swaps,
 * tokens_unique checks the output, and emit splices the originals in or move_into hands them to a
 * reparsed tree. restore puts back what was not moved. place_runs does the reverse job after a
 * parse, filling token nodes from runs of the input. A marker in a node's _private saves
 * rescanning, and the document's _private lists nodes whose content XmlDocFree must not free.
 */
#include "brenvald/signing_core/xml_document_detail.h"

// Large plain texts: the tables that tell plain text (nothing to escape,
// nothing the parser changes), texts set aside as tokens for a walk, runs put
// back into the tokens' nodes after a parse, and the documents whose texts
// borrow the caller's buffer.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <libxml/dict.h>
#include <libxml/parserInternals.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brenvald/common/error.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/xml_document.h"

namespace brenvald {

using xml_detail::kLargeText;

namespace {

// A carriage return counts as not plain, since a parser turns a literal one into a line feed and
// writers have to escape it.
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
    // Subtracting one from a zero octet borrows into its high bit, so has_zero flags it. A borrow
    // can also flag an octet above a real hit, which is harmless because the table decides
    // afterwards.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time where octets from 0x80 up are suspect too (signed
    // comparison puts them below 0x20).
    if (ascii_only) {
        auto plain16 = [s](std::size_t at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
            const __m128i ok = _mm_or_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1F)),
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
        // XOR turns a sought octet into zero. The last term finds octets below 0x20: a tab gives
        // 0x09 - 0x20 = 0xE9, high bit set, while "A" gives 0x21. Octets from 0x80 up are masked
        // out by ~w, so they need the separate test for ascii_only.
        std::uint64_t suspect = has_zero(w ^ (ones * '&')) | has_zero(w ^ (ones * '<')) |
                                has_zero(w ^ (ones * '>')) | ((w - ones * 0x20) & ~w & highs);
        if (ascii_only) suspect |= w & highs;
        if (suspect) {  // a tab or a line feed looks suspect too
            // With "ab\tcdefg" k reaches 8 and the scan goes on; with "ab&cdefg" it stops at 2 and
            // the final loop adds those two octets.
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

// An empty text counts as blank. Blank texts are kept out because a parse that drops blank text
// would treat them differently from the token in their place.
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
    if (RAND_bytes(r, sizeof r) != 1) throw Error(ErrorCode::General, "Random source failed");
    // Letters and digits alone, so the token itself passes through escaping and parsing unchanged.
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
    // The address of the marker is what counts, not its value. Plain ASCII qualifies in both
    // modes, so ascii_only need not be looked at here.
    if (n->_private == &plain_ascii_marker) return true;
    if (is_plain_text(n->content, len, true)) {
        n->_private = &plain_ascii_marker;
        return true;
    }
    // A text that is plain but not ASCII is not marked, as the marker promises ASCII to later
    // walks with ascii_only.
    return !ascii_only && is_plain_text(n->content, len, false);
}

// Text nodes whose content lies in a caller's buffer (parse_xml_in_place):
// the document must not free it.
struct BorrowedTexts {
    std::vector<xmlNode*> nodes;
};

}  // namespace

namespace xml_detail {

LargeTexts::LargeTexts(xmlNode* subtree, bool ascii_only, xmlNode* exclude) {
    prefix_ = xml_detail::fresh_token_prefix();
    for (xmlNode* n = subtree; n; n = next_node(n, subtree)) {
        // A neighbouring text node would run together with the token once written, and a reparse
        // would then not find the token as a whole text node.
        if (n->type == XML_TEXT_NODE && n->content && n->name == xmlStringText &&
            !is_text(n->prev) && !is_text(n->next)) {
            std::size_t len = static_cast<std::size_t>(xmlStrlen(n->content));
            if (len >= kLargeText && !(exclude && in_subtree(n, exclude)) &&
                is_large_plain(n, len, ascii_only)) {
                // The number is the entry's place in document order, which tokens_unique and emit
                // rely on. The closing "X" keeps token 1 from matching the start of token 12.
                Entry e{n, n->content, len, prefix_ + std::to_string(entries_.size()) + "X"};
                n->content = xmlStrdup(BAD_CAST e.token.c_str());
                entries_.push_back(std::move(e));
            }
        }
    }
}

void LargeTexts::restore() {
    for (Entry& e : entries_) {
        // Content is null once move_into has handed the buffer over, or after an earlier restore;
        // such a node keeps what it now holds.
        if (!e.content) continue;
        xmlFree(e.node->content);
        e.node->content = e.content;
        e.content = nullptr;
    }
}

bool LargeTexts::tokens_unique(const std::string& small) const {
    std::size_t from = 0;
    for (const Entry& e : entries_) {
        // Searching on from the previous token makes tokens that come out of order fail.
        std::size_t at = small.find(e.token, from);
        if (at == std::string::npos || small.find(e.token, at + 1) != std::string::npos)
            return false;
        from = at + e.token.size();
    }
    return small.find(prefix_, from) == std::string::npos;
}

// Call this after tokens_unique has returned true, since a missing token is not checked for here,
// and before restore or move_into, which clear the entries' content. For "<a>" token "</a>" the
// sink gets "<a>", the original octets, then "</a>".
void LargeTexts::emit(const std::string& small, const OctetSink& sink) const {
    std::size_t from = 0;
    for (const Entry& e : entries_) {
        std::size_t at = small.find(e.token, from);
        sink(small.data() + from, at - from);
        sink(reinterpret_cast<const char*>(e.content), e.length);
        from = at + e.token.size();
    }
    sink(small.data() + from, small.size() - from);
}

bool LargeTexts::move_into(xmlNode* other_root) {
    std::vector<xmlNode*> found(entries_.size(), nullptr);
    for (xmlNode* n = other_root; n; n = next_node(n, other_root)) {
        if (n->type == XML_TEXT_NODE && n->content &&
            xmlStrncmp(n->content, BAD_CAST prefix_.c_str(), static_cast<int>(prefix_.size())) ==
                0) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (!found[i] && xmlStrEqual(n->content, BAD_CAST entries_[i].token.c_str()))
                    found[i] = n;
            }
        }
    }
    // Nothing has been changed in either tree up to here, so a false return leaves both as they
    // were.
    for (xmlNode* f : found)
        if (!f) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        // A fresh node has content of its own on the heap, which can be freed and swapped; the
        // token node's content may lie in a dictionary or inside the node.
        xmlNode* fresh = xmlNewDocText(found[i]->doc, BAD_CAST "");
        xmlFree(fresh->content);
        fresh->_private = e.node->_private;
        fresh->content = owned_content(e);
        xmlReplaceNode(found[i], fresh);
        xmlFreeNode(found[i]);
    }
    return true;
}

xmlChar* LargeTexts::owned_content(Entry& e) {
    xmlDoc* doc = e.node->doc;
    xmlChar* c = e.content;
    // libxml2 may keep short text inside the node, over its properties field, or in the document's
    // dictionary; neither can be passed to xmlFree. After a copy, e.content stays set, so restore
    // still returns the original to its node.
    bool borrowed = c == reinterpret_cast<xmlChar*>(&e.node->properties) ||
                    (doc && doc->dict && xmlDictOwns(doc->dict, c));
    if (borrowed) return xmlStrndup(c, static_cast<int>(e.length));
    e.content = nullptr;  // the old node keeps its token text
    return c;
}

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
        // After the prefix, "12X" gives run 12. Trailing characters, a number out of range or a
        // second node for the same run make the whole call fail before the tree is changed.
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
            // The run's offset in the view is carried over to the writable buffer: a run 120
            // octets into buffer_view starts at buffer + 120.
            char* start = buffer + (runs[i].data() - buffer_view);
            fresh = xmlNewDocText(doc, BAD_CAST "");
            if (!fresh) throw Error(ErrorCode::General, "Out of memory");
            // This overwrites the octet after the run, usually the "<" of the next tag, so the
            // markup must have been parsed already and that octet must lie within the buffer.
            start[runs[i].size()] = '\0';
            xmlFree(fresh->content);
            fresh->content = reinterpret_cast<xmlChar*>(start);
            borrowed->nodes.push_back(fresh);
        } else {
            fresh =
                xmlNewDocTextLen(doc, BAD_CAST runs[i].data(), static_cast<int>(runs[i].size()));
            if (!fresh) throw Error(ErrorCode::General, "Out of memory");
        }
        fresh->_private = &plain_ascii_marker;
        xmlReplaceNode(found[i], fresh);
        xmlFreeNode(found[i]);
        if (placed) (*placed)[i] = fresh;
    }
    return true;
}

}  // namespace xml_detail

void XmlDocFree::operator()(xmlDoc* doc) const {
    if (!doc) return;
    // A document freed here must keep its _private for this list alone. The listed nodes must
    // still exist, which is why a tree with borrowed text must not be changed.
    if (auto* borrowed = static_cast<BorrowedTexts*>(doc->_private)) {
        // With content null, xmlFreeDoc has nothing to free for the node and leaves the caller's
        // buffer alone.
        for (xmlNode* n : borrowed->nodes) n->content = nullptr;
        delete borrowed;
        doc->_private = nullptr;
    }
    xmlFreeDoc(doc);
}

// The content is not checked here, and later walks copy a marked large text out unescaped. Code
// that changes the content afterwards must clear the mark.
void mark_plain_ascii_text(xmlNode* text) {
    text->_private = &plain_ascii_marker;
}

}  // namespace brenvald
