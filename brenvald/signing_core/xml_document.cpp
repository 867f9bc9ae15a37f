#include "signing_core/xml_document.h"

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

#include "signing_core/encoding.h"

namespace brenvald {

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

struct ParseState {
    bool refused_doctype = false;
};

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

namespace {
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

    // Never NOENT, DTDLOAD or DTDATTR: entities stay unexpanded and no DTD is read.
    int options = XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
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
        throw std::runtime_error("Document type declarations are not allowed");
    if (!ctxt->wellFormed || !ctxt->myDoc || ctxt->errNo != 0) {
        throw std::runtime_error(parser_message(&ctxt->lastError));
    }
    XmlDocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    return doc;
}
}  // namespace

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
constexpr std::size_t kLargeText = 64 * 1024;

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

// True when neither escaping nor parsing changes the text, and it is not blank.
// Eight octets at a time: a word with no suspect octet needs no closer look.
bool is_plain_text(const xmlChar* s, std::size_t n, bool ascii_only) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        std::uint64_t suspect = has_zero(w ^ (ones * '&')) | has_zero(w ^ (ones * '<')) |
                                has_zero(w ^ (ones * '>')) | ((w - ones * 0x20) & ~w & highs);
        if (ascii_only) suspect |= w & highs;
        if (suspect) {
            for (std::size_t k = 0; k < 8; ++k)
                if (!plain_octet(s[i + k], ascii_only)) return false;
        }
    }
    for (; i < n; ++i)
        if (!plain_octet(s[i], ascii_only)) return false;
    for (i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n') return true;
    return false;
}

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
        unsigned char r[12];
        RAND_bytes(r, sizeof r);
        prefix_ = "BRENVALD" + to_upper_hex(r, sizeof r) + "N";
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

// Puts run i into the text node that holds exactly the token prefix+i+"X";
// false unless every token is found once, as a whole text node.
bool place_runs(xmlDoc* doc, const std::string& prefix, const std::vector<std::string_view>& runs) {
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
    for (std::size_t i = 0; i < runs.size(); ++i) {
        xmlNode* fresh =
            xmlNewDocTextLen(doc, BAD_CAST runs[i].data(), static_cast<int>(runs[i].size()));
        if (!fresh) throw std::runtime_error("Out of memory");
        fresh->_private = &plain_ascii_marker;
        xmlReplaceNode(found[i], fresh);
        xmlFreeNode(found[i]);
    }
    return true;
}

void c14n_raw(xmlNode* element, const OctetSink& sink, xmlNode* exclude);
void serialize_raw(xmlNode* element, const OctetSink& sink, XmlEncoding encoding, bool indent);

}  // namespace

namespace {

// Octets that stand for themselves wherever they lie: only in a UTF-8
// document (declared or by default) is an ASCII run the same characters.
bool is_utf8_document(std::string_view octets) {
    std::string_view s = octets;
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    if (s.size() < 2 || s[0] != '<' || s[1] == '\0') return false;
    if (s.substr(0, 5) != "<?xml") return true;
    std::string_view decl = s.substr(0, s.find("?>"));
    std::size_t enc = decl.find("encoding");
    if (enc == std::string_view::npos) return true;
    std::size_t q = decl.find_first_of("'\"", enc);
    if (q == std::string_view::npos) return false;
    std::string value(decl.substr(q + 1, 5));
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value == "utf-8" && decl.size() > q + 6 && decl[q + 6] == decl[q];
}

}  // namespace

namespace {

constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxAttributes = 256;

// Refuses, before libxml2 sees them, documents whose shape alone would cost
// too much: canonicalisation recurses once per level (a deep enough document
// overflows the stack, and the time grows with the square of the depth), and
// libxml2 checks every attribute of an element against every other. The walk
// only looks at markup; text, however large, is passed over with memchr.
void check_document_shape(std::string_view s) {
    std::size_t depth = 0;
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
                throw std::runtime_error("An element of the document has more than " +
                                         std::to_string(kMaxAttributes) + " attributes");
            if (!empty_element && ++depth > kMaxDepth)
                throw std::runtime_error("The document is nested deeper than " +
                                         std::to_string(kMaxDepth) + " levels");
        }
    }
}

}  // namespace

XmlDocPtr parse_xml(std::string_view octets, bool drop_blank_text) {
    check_document_shape(octets);
    // A large run of plain characters between two tags is text content or
    // nothing the parser accepts as text; parse the document with a token in
    // its place, then put the run into the token's text node. A token found
    // anywhere else (a comment, CDATA, an attribute) means the plain parse.
    if (octets.size() >= kLargeText && is_utf8_document(octets)) {
        unsigned char r[12];
        RAND_bytes(r, sizeof r);
        const std::string prefix = "BRENVALD" + to_upper_hex(r, sizeof r) + "N";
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
                    if (place_runs(doc.get(), prefix, runs)) return doc;
                } catch (const std::exception&) {
                    // The plain parse below gives the parser's own account.
                }
            }
        }
    }
    return parse_raw(octets, drop_blank_text);
}

namespace {
void c14n_raw(xmlNode* element, const OctetSink& sink, xmlNode* exclude) {
    init_libxml();
    if (!element || !element->doc) throw std::runtime_error("No element to canonicalise");
    xmlOutputBufferPtr out =
        xmlOutputBufferCreateIO(sink_write, nullptr, const_cast<OctetSink*>(&sink), nullptr);
    if (!out) throw std::runtime_error("Out of memory");
    SubsetFilter filter{element, exclude};
    int rc = xmlC14NExecute(element->doc, subset_visible, &filter, XML_C14N_1_0, nullptr, 0, out);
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

Bytes canonical_sha1(xmlNode* element, xmlNode* exclude) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 unavailable");
    canonicalize_element(
        element, [&md](const char* d, std::size_t n) { EVP_DigestUpdate(md.get(), d, n); },
        exclude);
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), digest.data(), &len);
    digest.resize(len);
    return digest;
}

std::string canonical_digest(xmlNode* element) {
    return base64_encode(canonical_sha1(element));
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
    for (xmlNode* n = root; n; n = next_node(n, root)) {
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST local_name) && n->ns &&
            xmlStrEqual(n->ns->href, BAD_CAST ns_uri))
            return n;
    }
    return nullptr;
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
