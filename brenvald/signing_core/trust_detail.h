#pragma once
// What trust.cpp shares with its Windows part (trust_win.cpp), the system's
// chain engine: the verdict's last steps are one for both engines.

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "brenvald/signing_core/trust.h"

namespace brenvald::trust_detail {

// A certificate of the chain outside its validity period now: the verdict
// "expired" with the date that ended (or has not begun) its validity.
struct ValidityFault {
    X509* cert = nullptr;
    bool not_yet_valid = false;
};

// A certificate's subject as the chain lists it.
std::string chain_subject(const X509* cert);

// The verdict once the chain is known: revoked before untrusted before the
// signer's own policy before expired.
TrustVerdict finish_verdict(TrustVerdict v, const std::vector<X509*>& chain,
                            const std::optional<ValidityFault>& validity);

#ifdef _WIN32
// The verdict of the system's chain engine for `certificate`.
TrustVerdict check_with_system_stores(X509* certificate);
#endif

}  // namespace brenvald::trust_detail
