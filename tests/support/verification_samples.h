/*
 * Builds verification records from plain values, with no file or certificate read. A signer entry
 * is made first, may pass through with_trust for its verdict and chain, and goes with others into
 * a result. Nothing is checked or derived between them, so the caller keeps the overall validity
 * and the entries in agreement.
 */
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
