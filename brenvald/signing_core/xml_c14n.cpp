#include "brenvald/signing_core/xml_document.h"

// Canonical XML 1.0 of an element, a subtree left out, and its digest.

#include <libxml/c14n.h>
#include <libxml/xmlIO.h>
#include <openssl/evp.h>

#include <string>

#include "brenvald/common/error.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/xml_document_detail.h"

namespace brenvald {

using xml_detail::in_subtree;
using xml_detail::LargeTexts;

namespace {

struct SubsetFilter {
    xmlNode* apex;
    xmlNode* exclude;  // a subtree left out, or null
};

int subset_visible(void* user_data, xmlNode* node, xmlNode* parent) {
    auto* f = static_cast<SubsetFilter*>(user_data);
    if (!node) return 0;
    xmlNode* owner =
        (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) ? parent : node;
    if (f->exclude && in_subtree(owner, f->exclude)) return 0;
    return in_subtree(owner, f->apex) ? 1 : 0;
}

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
    xml_detail::init_libxml();
    if (!element || !element->doc) throw Error(ErrorCode::General, "No element to canonicalise");
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(xml_detail::sink_write, nullptr,
                                                     const_cast<OctetSink*>(&sink), nullptr);
    if (!out) throw Error(ErrorCode::General, "Out of memory");
    SubsetFilter filter{element, exclude};
    int rc;
    {
        WalkSubtreeOnly only(element);
        rc = xmlC14NExecute(element->doc, subset_visible, &filter, XML_C14N_1_0, nullptr, 0, out);
    }
    int close_rc = xmlOutputBufferClose(out);
    if (rc < 0 || close_rc < 0) throw Error(ErrorCode::General, "Canonicalisation failed");
}

}  // namespace

void canonicalize_element(xmlNode* element, const OctetSink& sink, xmlNode* exclude) {
    if (!element) throw Error(ErrorCode::General, "No element to canonicalise");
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
        throw Error(ErrorCode::General, std::string(dotnet_hash_name(hash)) + " unavailable");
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

}  // namespace brenvald
