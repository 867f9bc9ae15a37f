#include "xml_document.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <stdexcept>

#include "encoding.h"

namespace brenvald {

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
    std::string msg = err->message;
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    if (err->line > 0) {
        msg += ", line " + std::to_string(err->line);
        if (err->int2 > 0) msg += ", column " + std::to_string(err->int2);
    }
    return msg;
}

}  // namespace

XmlDocPtr parse_xml(std::string_view octets, bool drop_blank_text) {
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
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE)
        return in_subtree(parent, f->apex) ? 1 : 0;
    return in_subtree(node, f->apex) ? 1 : 0;
}

}  // namespace

void canonicalize_element(xmlNode* element, const OctetSink& sink) {
    init_libxml();
    if (!element || !element->doc) throw std::runtime_error("No element to canonicalise");
    xmlOutputBufferPtr out =
        xmlOutputBufferCreateIO(sink_write, nullptr, const_cast<OctetSink*>(&sink), nullptr);
    if (!out) throw std::runtime_error("Out of memory");
    SubsetFilter filter{element};
    int rc = xmlC14NExecute(element->doc, subset_visible, &filter, XML_C14N_1_0, nullptr, 0, out);
    int close_rc = xmlOutputBufferClose(out);
    if (rc < 0 || close_rc < 0) throw std::runtime_error("Canonicalisation failed");
}

std::string canonicalize_element(xmlNode* element) {
    std::string out;
    canonicalize_element(element, [&out](const char* d, std::size_t n) { out.append(d, n); });
    return out;
}

std::string canonical_digest(xmlNode* element) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 unavailable");
    canonicalize_element(element, [&md](const char* d, std::size_t n) {
        EVP_DigestUpdate(md.get(), d, n);
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    return base64_encode(digest, len);
}

void serialize_element(xmlNode* element, const OctetSink& sink, XmlEncoding encoding,
                       bool indent) {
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

std::string serialize_element(xmlNode* element, XmlEncoding encoding, bool indent) {
    std::string out;
    serialize_element(
        element, [&out](const char* d, std::size_t n) { out.append(d, n); }, encoding, indent);
    return out;
}

xmlNode* find_element(xmlNode* root, const char* ns_uri, const char* local_name) {
    for (xmlNode* n = root; n;) {
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST local_name) && n->ns &&
            xmlStrEqual(n->ns->href, BAD_CAST ns_uri))
            return n;
        // Pre-order walk without recursion: documents come from outside.
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && n != root && !n->next) n = n->parent;
        if (!n || n == root) break;
        n = n->next;
    }
    return nullptr;
}

xmlNode* find_element_by_id(xmlNode* root, std::string_view id) {
    for (xmlNode* n = root; n;) {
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
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && n != root && !n->next) n = n->parent;
        if (!n || n == root) break;
        n = n->next;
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

std::string attribute_value(const xmlNode* element, const char* name) {
    xmlChar* v = xmlGetNoNsProp(element, BAD_CAST name);
    if (!v) return {};
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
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
