#include "brenvald/signing_core/xml_document.h"

// The parse of a whole buffer: the engine's one libxml2 setting, the guards
// the parser holds while it builds (depth, attributes, elements, no document
// type), the scan of a document's shape before the parser sees it, and large
// plain runs parsed as tokens and put back (xml_large_text.cpp).

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brenvald/common/error.h"
#include "brenvald/signing_core/xml_document_detail.h"

namespace brenvald {

using xml_detail::kLargeText;
using xml_detail::kMaxAttributes;
using xml_detail::kMaxDepth;
using xml_detail::kMaxElements;

namespace {

// Nothing outside the document is ever read, whatever a document names.
xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void silent_error(void*, const char*, ...) {}

}  // namespace

namespace xml_detail {
void init_libxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external_entity);
    });
    // Generic error output is per thread in libxml2.
    xmlSetGenericErrorFunc(nullptr, silent_error);
}
}  // namespace xml_detail

namespace {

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
    if (!ctxt) throw Error(ErrorCode::General, "Out of memory");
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

XmlDocPtr parse_document(std::string_view document, bool drop_blank_text, Bytes* in_place) {
    std::string converted;
    const std::string_view octets = xml_detail::utf8_octets(document, converted);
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
            if (len >= kLargeText && xml_detail::is_plain_ascii_text(octets.data() + gt + 1, len)) {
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
                    XmlDocPtr doc = xml_detail::parse_raw(small, drop_blank_text);
                    if (xml_detail::place_runs(doc.get(), prefix, runs, buffer, octets.data()))
                        return doc;
                } catch (const std::exception&) {
                    // The plain parse below gives the parser's own account.
                }
            }
        }
    }
    return xml_detail::parse_raw(octets, drop_blank_text);
}

}  // namespace

XmlDocPtr parse_xml(std::string_view octets, bool drop_blank_text) {
    return parse_document(octets, drop_blank_text, nullptr);
}

XmlDocPtr parse_xml_in_place(Bytes& octets, bool drop_blank_text) {
    return parse_document(as_text(octets), drop_blank_text, &octets);
}

}  // namespace brenvald
