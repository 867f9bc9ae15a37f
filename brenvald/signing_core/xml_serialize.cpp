/*
 * Dumps an element into a caller's sink, or turns a whole tree into text, lets a callback edit it
 * and parses it again. When LargeTexts sets something aside, the dump goes to a small string that
 * holds tokens, and the large texts are joined to the result afterwards. Both paths return to the
 * full dump when the tokens are not unique in that string.
 */
#include "brenvald/signing_core/xml_document.h"

// An element written out as XML (UTF-8 or ASCII), and a document written out,
// mended as text and read back (the fix-up reparse), large texts set aside
// on the way.

#include <libxml/encoding.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <functional>
#include <string>

#include "brenvald/common/error.h"
#include "brenvald/signing_core/xml_document_detail.h"

namespace brenvald {

using xml_detail::LargeTexts;

namespace xml_detail {
int sink_write(void* ctx, const char* data, int len) {
    auto* sink = static_cast<const OctetSink*>(ctx);
    // An exception must not unwind through libxml2's C frames; -1 marks the buffer as failed, and
    // serialize_raw reports that when it closes it.
    try {
        (*sink)(data, static_cast<std::size_t>(len));
    } catch (...) {
        return -1;
    }
    return len;
}
}  // namespace xml_detail

namespace {
void serialize_raw(xmlNode* element, const OctetSink& sink, XmlEncoding encoding, bool indent) {
    xml_detail::init_libxml();
    const char* enc = encoding == XmlEncoding::Ascii ? "ASCII" : "UTF-8";
    // libxml2 keeps text as UTF-8, so only ASCII needs a converter.
    xmlCharEncodingHandlerPtr handler =
        encoding == XmlEncoding::Ascii ? xmlFindCharEncodingHandler(enc) : nullptr;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(xml_detail::sink_write, nullptr,
                                                     const_cast<OctetSink*>(&sink), handler);
    if (!out) throw Error(ErrorCode::General, "Out of memory");
    xmlNodeDumpOutput(out, element->doc, element, 0, indent ? 1 : 0, enc);
    int rc = xmlOutputBufferClose(out);
    if (rc < 0) throw Error(ErrorCode::General, "Serialisation failed");
}
}  // namespace

void serialize_element(xmlNode* element, const OctetSink& sink, XmlEncoding encoding, bool indent) {
    LargeTexts large(element, encoding == XmlEncoding::Ascii);
    if (large.empty()) return serialize_raw(element, sink, encoding, indent);
    std::string small;
    serialize_raw(
        element, [&small](const char* d, std::size_t n) { small.append(d, n); }, encoding, indent);
    if (!large.tokens_unique(small)) {
        // The texts must be back in the tree before it is dumped again.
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
                // Checked again because the fixup may have removed or repeated a token.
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
    // Plain way: the fixup may run a second time here, on a newly written string, so it must not
    // count on a single call.
    std::string octets = serialize_element(root);
    fixup(octets);
    // Frees the old tree before the new one is built, so the two are not in memory together; root
    // dangles from here on.
    doc.reset();
    try {
        return parse_xml(octets, false);
    } catch (...) {
        // Filled only when this last parse fails, which lets the caller tell a parse failure from
        // an earlier one.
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

}  // namespace brenvald
