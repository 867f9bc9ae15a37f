#include "brenvald/signing_core/verification.h"

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "brenvald/common/error.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/signing_core/certificate_check.h"
#include "brenvald/common/logging.h"
#include "brenvald/common/text.h"
#include "brenvald/signing_core/signature_algorithm.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/trust.h"
#include "brenvald/signing_core/xml_document.h"
#include "brenvald/signing_core/xml_names.h"
#include "brenvald/windows_names/windows_names.h"

namespace brenvald {

namespace {

const char* const kNotSigned = "הקובץ אינו חתום בפורמט תקין";
const char* const kUnreadable = "הקובץ מכיל חתימה אך אינו ניתן לפענוח: ";
// "the file contains a document type declaration (DOCTYPE); these are not allowed in a signed document"
const char* const kDoctype = "הקובץ מכיל הגדרת סוג מסמך (DOCTYPE), ואלה אינן מותרות במסמך חתום";
const char* const kNoSignatures = "לא נמצאו חתימות בקובץ";
const char* const kInvalidSignatures = "נמצאו חתימות לא תקינות במסמך";
const char* const kAnalysisError = "שגיאה בניתוח החתימות: ";
const char* const kGeneralError = "שגיאה כללית באימות: ";
const char* const kInnerError = "שגיאה בפענוח חתימה פנימית: ";
// "a signature's RSA key has {bits} bits, too short to be safe (at least {min} are needed)"
const char* const kWeakKey1 = "למפתח ה-RSA של חתימה יש ";
const char* const kWeakKey2 = " סיביות, קצר מכדי להיות בטוח (נדרשות לפחות ";
const char* const kWeakKey3 = ")";
// "a signature uses an algorithm that is not supported: {uri}"
const char* const kUnsupportedAlgorithm = "חתימה משתמשת באלגוריתם שאינו נתמך: ";

bool has_algorithm(xmlNode* element, const char* algorithm) {
    return element && attribute_value(element, "Algorithm") == algorithm;
}

// The hash that a SignatureMethod or DigestMethod element names, when it is
// one verification accepts; else nothing, with the URI in `unsupported`.
std::optional<HashAlgorithm> named_hash(xmlNode* element,
                                        std::optional<HashAlgorithm> (*lookup)(std::string_view),
                                        std::string* unsupported) {
    if (!element) return std::nullopt;
    const std::string uri = attribute_value(element, "Algorithm");
    std::optional<HashAlgorithm> hash = lookup(uri);
    if (!hash && unsupported) *unsupported = uri.empty() ? std::string("(none)") : uri;
    return hash;
}

struct IdUse {
    int count = 0;
    xmlNode* first = nullptr;  // the first element whose plain Id it is
};

// How many elements carry each identifier, as Id or as xml:id, and which
// element is found by it: one walk for all the signatures of a document.
std::map<std::string, IdUse> count_ids(xmlNode* root) {
    std::map<std::string, IdUse> counts;
    for (xmlNode* n = root; n; n = next_node(n, root)) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr* a = n->properties; a; a = a->next) {
            bool plain_id = !a->ns && xmlStrEqual(a->name, BAD_CAST "Id");
            bool xml_id = a->ns && xmlStrEqual(a->name, BAD_CAST "id") &&
                          xmlStrEqual(a->ns->href, BAD_CAST kXmlNamespace);
            if (!plain_id && !xml_id) continue;
            xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
            if (v) {
                IdUse& use = counts[reinterpret_cast<const char*>(v)];
                ++use.count;
                if (plain_id && !use.first) use.first = n;
            }
            xmlFree(v);
        }
    }
    return counts;
}

// Raised where the payload's text is needed but was only hashed as it was
// read (an odd document): verification then reads the file whole. No
// std::exception, so that nothing on the way takes it for a failure.
struct NeedsWholeDocument {};

bool is_within(const xmlNode* node, const xmlNode* ancestor) {
    for (const xmlNode* n = node; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

// What the signatures of one document are checked against.
struct DocumentFacts {
    xmlNode* root = nullptr;
    const HashedRun* hashed = nullptr;  // the payload, when only its digest was kept
    xmlNode* payload_info = nullptr;  // the format SignedInfo holding the first Data
    std::map<std::string, IdUse> ids;
    // Digests of referenced elements, by element, the subtree left out and
    // the hash: parallel signatures over one payload hash it once.
    mutable std::map<std::tuple<xmlNode*, xmlNode*, HashAlgorithm>, Bytes> digests;
    // Decoded certificates by their base64 text.
    mutable std::map<std::string, std::shared_ptr<X509>> certificates;

    const Bytes& digest_of(xmlNode* target, xmlNode* exclude, HashAlgorithm hash) const {
        // Leaving out what lies outside the element leaves out nothing.
        if (exclude && !is_within(exclude, target)) exclude = nullptr;
        if (covers_hashed(target, exclude)) {
            // The payload read in passing was hashed with SHA-1 only.
            if (target != hashed->element || exclude || hash != HashAlgorithm::Sha1)
                throw NeedsWholeDocument();
            return hashed->digest;
        }
        auto key = std::make_tuple(target, exclude, hash);
        auto found = digests.find(key);
        if (found == digests.end())
            found = digests.emplace(key, canonical_hash(target, exclude, hash)).first;
        return found->second;
    }
    // Whether the canonical form of `element` without `exclude` holds the
    // payload that was only hashed.
    bool covers_hashed(xmlNode* element, xmlNode* exclude = nullptr) const {
        return hashed && hashed->text && is_within(hashed->text, element) &&
               !(exclude && is_within(hashed->text, exclude));
    }
};

DocumentFacts facts_of(xmlNode* root, const HashedRun* hashed = nullptr) {
    DocumentFacts f;
    f.root = root;
    f.hashed = hashed;
    xmlNode* data = find_element(root, kFormatNamespace, kDataElement);
    for (xmlNode* a = data ? data->parent : nullptr; a && a->type == XML_ELEMENT_NODE;
         a = a->parent) {
        if (is_element(a, kFormatNamespace, kSignedInfoElement)) {
            f.payload_info = a;
            break;
        }
    }
    f.ids = count_ids(root);
    return f;
}

// The certificate in the X509Data; null when there is none or it is not one
// DER certificate. Parallel signatures of one signer share one decoding.
std::shared_ptr<X509> certificate_of(xmlNode* x509_data, const DocumentFacts& facts) {
    xmlNode* c = first_below(x509_data, kDsigNamespace, kX509CertificateElement);
    if (!c) return nullptr;
    std::string text = element_text(c);
    auto known = facts.certificates.find(text);
    if (known != facts.certificates.end()) return known->second;
    // Decoding a certificate and its key costs more than the rest of checking
    // a small document, and the documents of one run mostly share their
    // signers: the last few decoded are kept, by their exact text.
    static std::mutex mutex;
    static std::deque<std::pair<std::string, std::shared_ptr<X509>>> recent;
    constexpr std::size_t kRecent = 16;
    std::shared_ptr<X509> cert;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [t, decoded] : recent)
            if (t == text) cert = decoded;
    }
    if (!cert) {
        try {
            cert = d2i<X509Ptr>(d2i_X509, base64_decode(text));  // no trailing octets
            if (cert) X509_get0_pubkey(cert.get());  // decoded now, not on two threads at once
        } catch (const std::exception&) {
            cert.reset();  // not base64
        }
        if (cert) {
            std::lock_guard<std::mutex> lock(mutex);
            recent.emplace_front(text, cert);
            if (recent.size() > kRecent) recent.pop_back();
        }
    }
    facts.certificates.emplace(std::move(text), cert);
    return cert;
}

// XML-DSig core validation of one signature as the system writes them: one
// reference, to the format SignedInfo that holds the payload, under an Id no
// other element carries, with only the algorithms of signature_algorithm.h
// (signature method and digest method each RSA-SHA1/SHA-1 or
// RSA-SHA256/SHA-256). Null when it holds, else the failure's name
// (SignerEntry::failure); an algorithm of any other name leaves its URI in
// `unsupported`.
const char* signature_failure(xmlNode* signature, X509* cert, const DocumentFacts& facts,
                              std::string* unsupported) {
    const char* const malformed = kFailureMalformed;
    if (!cert) return kFailureCertificateUnreadable;
    if (!facts.payload_info) return malformed;
    xmlNode* signed_info = only_child(signature, kDsigNamespace, kSignedInfoElement);
    if (!signed_info) return malformed;
    xmlNode* c14n = only_child(signed_info, kDsigNamespace, kCanonicalizationMethodElement);
    if (!c14n) return malformed;
    if (!has_algorithm(c14n, kC14nAlgorithm)) {
        if (unsupported) *unsupported = attribute_value(c14n, "Algorithm");
        return kFailureUnsupportedAlgorithm;
    }
    xmlNode* method = only_child(signed_info, kDsigNamespace, kSignatureMethodElement);
    if (!method) return malformed;
    const std::optional<HashAlgorithm> signature_hash =
        named_hash(method, hash_of_signature_method, unsupported);
    if (!signature_hash) return kFailureUnsupportedAlgorithm;
    xmlNode* reference = only_child(signed_info, kDsigNamespace, kReferenceElement);
    if (!reference) return malformed;

    std::string uri = attribute_value(reference, "URI");
    if (uri.size() < 2 || uri[0] != '#') return malformed;
    std::string id = uri.substr(1);
    auto use = facts.ids.find(id);
    if (use == facts.ids.end() || use->second.count != 1) return malformed;
    xmlNode* target = use->second.first;
    if (!target || target != facts.payload_info) return malformed;

    bool enveloped = false;
    std::vector<xmlNode*> transform_lists =
        child_elements(reference, kDsigNamespace, kTransformsElement);
    if (transform_lists.size() > 1) return malformed;
    if (!transform_lists.empty()) {
        for (xmlNode* t = transform_lists[0]->children; t; t = t->next) {
            if (t->type != XML_ELEMENT_NODE) continue;
            if (!is_element(t, kDsigNamespace, kTransformElement)) return malformed;
            if (!has_algorithm(t, kEnvelopedAlgorithm)) {
                if (unsupported) *unsupported = attribute_value(t, "Algorithm");
                return kFailureUnsupportedAlgorithm;
            }
            enveloped = true;
        }
    }
    xmlNode* digest_method = only_child(reference, kDsigNamespace, kDigestMethodElement);
    if (!digest_method) return malformed;
    const std::optional<HashAlgorithm> digest_hash =
        named_hash(digest_method, hash_of_digest_method, unsupported);
    if (!digest_hash) return kFailureUnsupportedAlgorithm;
    xmlNode* digest_value = only_child(reference, kDsigNamespace, kDigestValueElement);
    if (!digest_value) return malformed;
    Bytes expected = base64_decode(element_text(digest_value));
    if (facts.digest_of(target, enveloped ? signature : nullptr, *digest_hash) != expected)
        return kFailureContentChanged;

    xmlNode* value = only_child(signature, kDsigNamespace, kSignatureValueElement);
    if (!value) return malformed;
    Bytes signature_octets = base64_decode(element_text(value));
    if (signature_octets.empty()) return malformed;
    if (facts.covers_hashed(signed_info)) throw NeedsWholeDocument();
    return rsa_signature_verifies(cert, canonicalize_element(signed_info), signature_octets,
                                  *signature_hash)
               ? nullptr
               : kFailureSignatureMismatch;
}

SubjectNames names_from(const std::vector<NamePart>& parts) {
    SubjectNames names;
    bool from_o = false;
    for (const NamePart& p : parts) {
        if (p.first == "CN") {
            names.name = p.second;
        } else if (p.first == "O") {
            names.organization = p.second;
            from_o = true;
        } else if (p.first == "OU" && !from_o && names.organization == kUnknown) {
            names.organization = p.second;
        }
    }
    return names;
}

// One signer entry for every signature, whatever its KeyInfo holds: names
// from the certificate that the signature is checked with, so that a
// rewritten X509SubjectName cannot put another name on a valid signature. A
// signature without a certificate, or whose certificate is not its key, is
// listed as not valid rather than left out, so that it cannot go unseen.
SignerEntry signer_entry(xmlNode* signature, const DocumentFacts& facts, bool local_name_fallback,
                         int* weak_key_bits = nullptr, std::string* unsupported = nullptr) {
    SignerEntry entry;
    xmlNode* x509_data = first_below(signature, kDsigNamespace, kX509DataElement);
    if (!x509_data && local_name_fallback)
        x509_data = first_below_by_local_name(signature, kX509DataElement);
    xmlNode* subject_element =
        x509_data ? first_below(x509_data, kDsigNamespace, kX509SubjectNameElement) : nullptr;
    if (!subject_element && x509_data && local_name_fallback)
        subject_element = first_below_by_local_name(x509_data, kX509SubjectNameElement);
    // An empty subject name is no claim, as a missing one is.
    const std::string subject_text = subject_element ? element_text(subject_element) : "";
    const bool names_a_subject = !trim(subject_text).empty();

    std::shared_ptr<X509> cert = x509_data ? certificate_of(x509_data, facts) : nullptr;
    SubjectNames names;
    if (cert) {
        std::vector<NamePart> parts;
        for (const RelativeName& rdn : windows_name_parts(X509_get_subject_name(cert.get())))
            parts.insert(parts.end(), rdn.begin(), rdn.end());
        names = names_from(parts);
    } else if (names_a_subject) {
        names = parse_certificate_subject(subject_text);
    }
    entry.signer = names.name;
    entry.organization = names.organization;
    if (names_a_subject)
        entry.subject = subject_text;
    else if (cert)
        entry.subject = windows_distinguished_name(X509_get_subject_name(cert.get()));

    const char* failure = nullptr;
    // A key this short is factored cheaply: anybody can make the signature.
    const int bits = rsa_key_bits(cert.get());
    if (bits > 0 && bits < kMinimumValidRsaBits) {
        if (weak_key_bits) *weak_key_bits = bits;
        failure = kFailureWeakKey;
    } else {
        try {
            failure = signature_failure(signature, cert.get(), facts, unsupported);
        } catch (const std::exception&) {
            failure = kFailureMalformed;  // anything that cannot be decoded is no valid signature
        }
    }
    // The written subject must name the certificate's subject, if it names one.
    if (!failure && names_a_subject &&
        !same_distinguished_name(subject_text, X509_get_subject_name(cert.get())))
        failure = kFailureSubjectMismatch;
    // A signature's Id is one element's, as a referenced Id is: two signatures
    // under one Id cannot be told apart by a verifier that finds them by it.
    if (!failure && xmlHasProp(signature, BAD_CAST "Id")) {
        auto use = facts.ids.find(attribute_value(signature, "Id"));
        if (use != facts.ids.end() && use->second.count != 1) failure = kFailureMalformed;
    }
    const bool valid = !failure;
    entry.valid = valid;
    if (failure) entry.failure = failure;
    if (valid) entry.certificate = std::move(cert);
    return entry;
}

// The embedded earlier document of a signature on top: the payload itself,
// that is the first format Data of the format SignedInfo that the signatures
// reference, when it is marked as XML and its decoded content holds
// "xmldigsig". A Data anywhere else (in an Object of a signature, say) is no
// level: the outer signatures do not cover it, and extracting does not give it.
std::optional<Bytes> embedded_document(const std::vector<xmlNode*>& signatures,
                                       const DocumentFacts& facts) {
    xmlNode* info = facts.payload_info;
    if (!info) return std::nullopt;
    const std::string id = attribute_value(info, "Id");
    bool referenced = false;
    for (xmlNode* signature : signatures) {
        xmlNode* signed_info = first_below(signature, kDsigNamespace, kSignedInfoElement);
        for (xmlNode* reference : child_elements(signed_info, kDsigNamespace, kReferenceElement))
            referenced =
                referenced || (!id.empty() && attribute_value(reference, "URI") == "#" + id);
    }
    xmlNode* data = find_element(info, kFormatNamespace, kDataElement);
    if (!referenced || !data || attribute_value(data, "MimeType") != "application/xml")
        return std::nullopt;
    if (facts.covers_hashed(data)) throw NeedsWholeDocument();
    try {
        std::string storage;
        Bytes decoded = base64_decode(element_text_view(data, storage));
        if (as_text(decoded).find("xmldigsig") != std::string_view::npos) return decoded;
    } catch (const std::exception&) {
        // text that is not base64 does not count
    }
    return std::nullopt;
}

void list_inner_signatures(const Bytes& embedded, VerificationResult& result) {
    std::size_t outer = result.signature_info.size();
    try {
        XmlDocPtr doc = parse_xml(as_text(embedded), false);
        xmlNode* root = xmlDocGetRootElement(doc.get());
        DocumentFacts facts = facts_of(root);
        std::vector<xmlNode*> signatures = elements_below(root, kDsigNamespace, kSignatureElement);
        for (std::size_t j = 0; j < signatures.size(); ++j) {
            SignerEntry entry = signer_entry(signatures[j], facts, false);
            entry.index = static_cast<int>(outer + j + 1);
            entry.level = 1;
            entry.is_inner = true;
            result.signature_info.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        root_logger().error(std::string(kInnerError) + e.what());
    }
}

// Steps after loading: signatures, type, entries, verdict, inner entries.
void analyse(xmlNode* root, const HashedRun* hashed, VerificationResult& result) {
    std::vector<xmlNode*> signatures = elements_below(root, kDsigNamespace, kSignatureElement);
    if (signatures.empty()) {
        result.error = kNoSignatures;
        return;
    }
    for (xmlNode* s : signatures) {
        SignatureRecord record;
        if (xmlHasProp(s, BAD_CAST "Id")) record.id = attribute_value(s, "Id");
        result.signatures.push_back(record);
    }
    DocumentFacts facts = facts_of(root, hashed);
    std::optional<Bytes> embedded = embedded_document(signatures, facts);
    if (embedded)
        result.signature_type = "on_top";
    else if (signatures.size() > 1)
        result.signature_type = "parallel";

    int weak_key_bits = 0;
    std::string unsupported;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        SignerEntry entry = signer_entry(signatures[i], facts, true, &weak_key_bits, &unsupported);
        entry.index = static_cast<int>(i + 1);
        entry.level = (embedded && i == 0) ? 2 : 1;
        result.signature_info.push_back(std::move(entry));
    }
    bool all_valid = !result.signature_info.empty();
    for (const SignerEntry& e : result.signature_info) all_valid = all_valid && e.valid;
    result.valid = all_valid;
    if (!all_valid && weak_key_bits > 0)
        result.error = std::string(kInvalidSignatures) + ": " + kWeakKey1 +
                       std::to_string(weak_key_bits) + kWeakKey2 +
                       std::to_string(kMinimumValidRsaBits) + kWeakKey3;
    else if (!all_valid && !unsupported.empty())
        result.error = std::string(kInvalidSignatures) + ": " + kUnsupportedAlgorithm + unsupported;
    else if (!all_valid)
        result.error = kInvalidSignatures;

    if (embedded) list_inner_signatures(*embedded, result);
}

// Every valid entry, outer and inner, gets the verdict for the certificate
// that verified it; the others keep "not_checked".
void add_trust_verdicts(VerificationResult& result) {
    for (SignerEntry& e : result.signature_info) {
        if (!e.valid) continue;
        TrustVerdict v = check_signer_trust(e.certificate.get());
        e.trust = std::move(v.trust);
        e.trust_detail = std::move(v.detail);
        e.chain = std::move(v.chain);
        e.trust_reason = std::move(v.reason);
        e.trust_reason_subject = std::move(v.reason_subject);
        e.trust_reason_time = v.reason_time;
    }
}

VerificationResult general_failure(const std::string& what) {
    VerificationResult fresh;
    fresh.error = kGeneralError + what;
    return fresh;
}

VerificationResult verify_loaded(bool recognised, const std::function<LoadedSignedXml()>& load) {
    VerificationResult result;
    result.is_signed = recognised;
    if (!recognised) {
        result.error = kNotSigned;
        return result;
    }
    LoadedSignedXml loaded;
    try {
        loaded = load();  // its text stays in loaded.file_data
    } catch (const std::exception& e) {
        result.error = error_code_of(e) == ErrorCode::DoctypeNotAllowed
                           ? std::string(kDoctype)
                           : kUnreadable + std::string(e.what());
        return result;
    }
    try {
        analyse(loaded.root, &loaded.hashed_payload, result);
    } catch (const std::exception& e) {
        result.error = kAnalysisError + std::string(e.what());
        if (DEBUG_MODE.load()) engine_logger().debug(diagnostic_trace(e, "verify_signed_document"));
    }
    return result;
}

}  // namespace

SubjectNames parse_certificate_subject(const std::optional<std::string>& subject_text) {
    std::vector<NamePart> parts;
    if (!subject_text) return {};
    std::string_view rest = *subject_text;
    while (true) {
        std::size_t comma = rest.find(',');
        std::string part = trim(rest.substr(0, comma));
        std::size_t eq = part.find('=');
        if (eq != std::string::npos)
            parts.emplace_back(trim(std::string_view(part).substr(0, eq)),
                               trim(std::string_view(part).substr(eq + 1)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names_from(parts);
}

nlohmann::ordered_json to_json(const VerificationResult& r) {
    nlohmann::ordered_json j;
    j["valid"] = r.valid;
    j["is_signed"] = r.is_signed;
    j["signatures"] = nlohmann::ordered_json::array();
    for (const SignatureRecord& s : r.signatures) {
        nlohmann::ordered_json one = nlohmann::ordered_json::object();
        if (s.id) one["id"] = *s.id;
        j["signatures"].push_back(one);
    }
    if (r.error) j["error"] = *r.error;
    j["signature_info"] = nlohmann::ordered_json::array();
    for (const SignerEntry& e : r.signature_info) {
        nlohmann::ordered_json one;
        one["index"] = e.index;
        one["signer"] = e.signer;
        one["organization"] = e.organization;
        one["valid"] = e.valid;
        one["subject"] = e.subject;
        one["level"] = e.level;
        if (e.is_inner) one["is_inner"] = true;
        one["trust"] = e.trust;
        one["trust_detail"] = e.trust_detail;
        one["chain"] = e.chain;
        j["signature_info"].push_back(one);
    }
    j["signature_type"] = r.signature_type;
    return j;
}

std::optional<Bytes> inner_signed_document(xmlNode* root) {
    return embedded_document(elements_below(root, kDsigNamespace, kSignatureElement),
                             facts_of(root));
}

VerificationResult verify_signed_document(const std::string& file_path,
                                          const VerifyOptions& options) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(file_path), &std::fclose);
    if (f) return verify_signed_document(f.get(), file_path, options);
    try {
        // Not a file to read: is_signed_document says why in the log.
        VerificationResult result = verify_loaded(is_signed_document(file_path), [&file_path] {
            return load_signed_for_checking(file_path);
        });
        if (options.check_trust) add_trust_verdicts(result);
        return result;
    } catch (const std::exception& e) {
        return general_failure(e.what());
    } catch (...) {
        return general_failure("unknown error");
    }
}

VerificationResult verify_signed_document(std::FILE* file, const std::string& file_path,
                                          const VerifyOptions& options) {
    try {
        bool recognised = is_signed_document(file, file_path);
        VerificationResult result;
        try {
            result = verify_loaded(recognised, [file, &file_path] {
                return load_signed_for_checking(file, file_path);
            });
        } catch (const NeedsWholeDocument&) {
            engine_logger().debug("Reading the whole document to check it: " + file_path);
            result = verify_loaded(recognised, [file, &file_path] {
                return load_signed_for_checking(file, file_path, Reading::Whole);
            });
        }
        if (options.check_trust) add_trust_verdicts(result);
        return result;
    } catch (const std::exception& e) {
        return general_failure(e.what());
    } catch (...) {
        return general_failure("unknown error");
    }
}

VerificationResult verify_signed_octets(const Bytes& octets, const std::string& name,
                                        const VerifyOptions& options) {
    try {
        bool recognised = looks_like_signed_document(as_text(octets));
        VerificationResult result = verify_loaded(
            recognised, [&octets, &name] { return load_signed_for_checking(name, octets); });
        if (options.check_trust) add_trust_verdicts(result);
        return result;
    } catch (const std::exception& e) {
        return general_failure(e.what());
    } catch (...) {
        return general_failure("unknown error");
    }
}

}  // namespace brenvald
