// libFuzzer entry: the parse of a document as it is read against the parse of
// the whole. "@@" in the input stands for a run of base64 text longer than
// the runs that the streamed parse sets aside, so that the fuzzer reaches
// them. Whatever the streamed parse returns, the whole parse must give too:
// the same tree, and for the hashed run the digest of the same element.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "brenvald/signing_core/xml_document.h"
#include "brenvald/signing_core/xml_stream.h"

namespace {

std::string expanded(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string out;
    int runs = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (runs < 8 && in.compare(i, 2, "@@") == 0) {
            for (std::size_t k = 0; k < 70 * 1024; ++k) out += "QUJD"[(k + runs) % 4];
            ++runs;
            ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The child indices that lead from the root to `n`.
std::vector<int> path_of(xmlNode* n) {
    std::vector<int> path;
    for (; n && n->parent && n->parent->type != XML_DOCUMENT_NODE; n = n->parent) {
        int index = 0;
        for (xmlNode* c = n->parent->children; c != n; c = c->next) ++index;
        path.insert(path.begin(), index);
    }
    return path;
}

xmlNode* follow(xmlNode* root, const std::vector<int>& path) {
    xmlNode* n = root;
    for (int index : path) {
        n = n ? n->children : nullptr;
        for (int k = 0; n && k < index; ++k) n = n->next;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string doc = expanded(data, size);
    if (doc.empty()) return 0;
    std::FILE* f = fmemopen(doc.data(), doc.size(), "rb");
    if (!f) return 0;
    // The run's parent, or the element above it where there is one.
    brenvald::RunHashing hashing{[](xmlNode* run) {
                                     xmlNode* p = run->parent;
                                     return p->parent && p->parent->type == XML_ELEMENT_NODE
                                                ? p->parent
                                                : p;
                                 },
                                 nullptr, nullptr};
    std::optional<brenvald::StreamedDocument> streamed = brenvald::parse_xml_streamed(f, hashing);
    std::fclose(f);
    if (!streamed) return 0;

    brenvald::XmlDocPtr whole;
    try {
        whole = brenvald::parse_xml(doc, false);
    } catch (const std::exception&) {
        __builtin_trap();  // the stream took what the whole parse refuses
    }
    xmlNode* root = xmlDocGetRootElement(whole.get());
    const brenvald::HashedRun& hashed = streamed->hashed;
    if (!hashed.text) {
        if (brenvald::serialize_element(xmlDocGetRootElement(streamed->doc.get())) !=
            brenvald::serialize_element(root))
            __builtin_trap();
        return 0;
    }
    xmlNode* same = follow(root, path_of(hashed.element));
    if (!same || brenvald::canonical_hash(same) != hashed.digest) __builtin_trap();
    return 0;
}
