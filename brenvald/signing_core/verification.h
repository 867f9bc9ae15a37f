#pragma once
// Checking signed documents: the kind of signing, every signer, and XML-DSig
// core validation of each signature. Verification never raises; its verdict
// and any error (in Hebrew) are in the record it returns.

#include <cstdio>
#include <libxml/tree.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenvald/signing_core/encoding.h"

struct x509_st;  // OpenSSL's X509

namespace brenvald {

inline constexpr const char* kUnknown = "לא ידוע";

// Why a signature is not valid (SignerEntry::failure): the payload differs
// from what was signed; the signature value was not made by the key of its
// certificate; there is no certificate, or it cannot be decoded; the
// signature's structure or algorithms are not those of a signed document;
// its RSA key is too short; its X509SubjectName names another subject.
inline constexpr const char* kFailureContentChanged = "content_changed";
inline constexpr const char* kFailureSignatureMismatch = "signature_mismatch";
inline constexpr const char* kFailureCertificateUnreadable = "certificate_unreadable";
inline constexpr const char* kFailureMalformed = "malformed";
// A canonicalisation, transform, signature or digest method not accepted
// (signature_algorithm.h lists the methods).
inline constexpr const char* kFailureUnsupportedAlgorithm = "unsupported_algorithm";
inline constexpr const char* kFailureWeakKey = "weak_key";
inline constexpr const char* kFailureSubjectMismatch = "subject_mismatch";

struct SignerEntry {
    int index = 0;  // from 1; inner entries continue after the outer ones
    std::string signer = kUnknown;
    std::string organization = kUnknown;
    bool valid = false;
    // The text of X509SubjectName; without one (or an empty one), the
    // certificate's subject as Windows writes it.
    std::string subject = kUnknown;
    int level = 1;                   // 2 for the signature on top
    bool is_inner = false;           // a signature inside the embedded document
    // Whether the certificate comes from an authority this installation
    // trusts: "trusted", "expired", "revoked", "untrusted", or "not_checked"
    // for a signature that is not valid. `valid` never depends on it.
    std::string trust = "not_checked";
    std::string trust_detail;        // a short English reason
    std::vector<std::string> chain;  // subjects from the signer up to the anchor, as found
    // The reason's name, the certificate and the moment it names
    // (TrustVerdict::reason in signing_core/trust.h), for readers that word it.
    std::string trust_reason;
    std::string trust_reason_subject;
    std::optional<long long> trust_reason_time;
    // Empty when valid; else one of the kFailure names above.
    std::string failure;
    // The certificate that verified the signature; null when it is not valid.
    std::shared_ptr<x509_st> certificate;
};

struct SignatureRecord {
    std::optional<std::string> id;
};

struct VerificationResult {
    bool valid = false;
    bool is_signed = false;
    std::vector<SignatureRecord> signatures;
    std::optional<std::string> error;
    std::vector<SignerEntry> signature_info;
    std::string signature_type = "single";  // "single", "parallel" or "on_top"
};

// The record with its keys in order (absent keys left out).
nlohmann::ordered_json to_json(const VerificationResult& result);

struct VerifyOptions {
    // Give every valid signer entry its trust verdict (signing_core/trust.h).
    bool check_trust = true;
};

VerificationResult verify_signed_document(const std::string& file_path,
                                          const VerifyOptions& options = {});
// The same for a file already open, which it reads from its start as often
// as it needs and never opens again; `file_path` names it.
VerificationResult verify_signed_document(std::FILE* file, const std::string& file_path,
                                          const VerifyOptions& options = {});

// The same for a document held in memory (`name` appears only in log lines):
// recognition by the first 2000 octets, loading, analysis.
VerificationResult verify_signed_octets(const Bytes& octets, const std::string& name = "",
                                        const VerifyOptions& options = {});

// The earlier signed document that a signature on top covers, decoded: the
// payload itself (the first format `Data`, in the format `SignedInfo` that the
// signatures reference) when it is marked "application/xml" and its content
// holds "xmldigsig". Nothing for any other document, whatever its payload
// looks like. `root` is the root of a loaded signed document. Verification
// calls a document with one "on_top"; `extract` unwraps exactly these levels.
std::optional<Bytes> inner_signed_document(xmlNode* root);

struct SubjectNames {
    std::string name = kUnknown;
    std::string organization = kUnknown;
};

// CN gives the name, O the organisation, OU the organisation while there is no
// O; the text is split at every comma, without quoting.
SubjectNames parse_certificate_subject(const std::optional<std::string>& subject_text);

}  // namespace brenvald
