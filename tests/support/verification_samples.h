#pragma once
// Verification records made by hand, for the dialog tests and pictures.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brenvald/signing_core/verification.h"

namespace brenvald::testing {

inline SignerEntry signer(int index, const std::string& name, const std::string& organization,
                          bool valid, const std::string& subject, int level = 1,
                          bool is_inner = false) {
    SignerEntry e;
    e.index = index;
    e.signer = name;
    e.organization = organization;
    e.valid = valid;
    e.subject = subject;
    e.level = level;
    e.is_inner = is_inner;
    return e;
}

// The entry with a trust verdict, its reason and its chain.
inline SignerEntry with_trust(SignerEntry e, const std::string& trust,
                              const std::string& detail = {}, std::vector<std::string> chain = {}) {
    e.trust = trust;
    e.trust_detail = detail;
    e.chain = std::move(chain);
    return e;
}

// The entry with the name of its trust reason and the certificate it names.
inline SignerEntry with_reason(SignerEntry e, const std::string& reason,
                               const std::string& subject) {
    e.trust_reason = reason;
    e.trust_reason_subject = subject;
    return e;
}

// The entry with the name of the failure that makes it not valid.
inline SignerEntry with_failure(SignerEntry e, const std::string& failure) {
    e.failure = failure;
    return e;
}

inline VerificationResult result(bool is_signed, bool valid, std::optional<std::string> error,
                                 std::vector<SignerEntry> entries,
                                 const std::string& type = "single") {
    VerificationResult r;
    r.is_signed = is_signed;
    r.valid = valid;
    r.error = std::move(error);
    r.signature_info = std::move(entries);
    // Keeps one default-made signature for each entry, so two signers give two. The size is taken
    // from signature_info because entries has already been moved from.
    r.signatures.resize(r.signature_info.size());
    r.signature_type = type;
    return r;
}

}  // namespace brenvald::testing
