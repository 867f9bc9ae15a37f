// The trust verdict by the system's chain engine: the user's and the
// machine's stores, revocation from what the system has at hand.
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <optional>
#include <string>
#include <vector>

#include "brenvald/common/openssl_ptr.h"
#include "brenvald/signing_core/trust_detail.h"

namespace brenvald {

namespace {
// Asks the Windows chain engine whether a certificate is trusted and turns its answer into a
// TrustVerdict. The OpenSSL certificate is encoded to DER and handed to the system, and the
// elements of the chain that comes back are decoded into OpenSSL form again, so that subjects and
// validity dates are read with the same helpers as elsewhere. The engine's error bits then decide
// in a fixed order: revocation first, then the other faults, which this table words, and otherwise
// trust. A crossed validity period is kept apart and passed to finish_verdict with the chain.
const struct {
    DWORD flag;
    const char* text;
} kChainFaults[] = {
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "the root is not trusted"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, "no chain to a trusted root"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a certificate's signature is not valid"},
    {CERT_TRUST_IS_CYCLIC, "the chain is cyclic"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "basic constraints are violated"},
    {CERT_TRUST_INVALID_EXTENSION, "a certificate has an invalid extension"},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "policy constraints are violated"},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "name constraints are violated"},
    {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, "a critical extension is not supported"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "the certificate is not valid for this usage"},
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, "the certificate is explicitly distrusted"},
};

// d2i_X509 moves the pointer it is given, so a local copy is passed and the context stays as it
// was. The result is null when OpenSSL cannot parse the octets.
X509Ptr x509_of(PCCERT_CONTEXT c) {
    const unsigned char* p = c->pbCertEncoded;
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded)));
}

}  // namespace

namespace trust_detail {

TrustVerdict check_with_system_stores(X509* certificate) {
    TrustVerdict v;
    // Untrusted is the starting value, so the early returns below need to set only the detail and
    // the reason.
    v.trust = kTrustUntrusted;
    // With a null output i2d_X509 only returns the length; the second call fills the buffer and
    // moves `out` past its end, which is why der.data() is used afterwards.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        v.detail = "the certificate cannot be encoded";
        v.reason = "check_failed";
        return v;
    }
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                       der.data(), static_cast<DWORD>(der.size()));
    if (!leaf) {
        v.detail =
            "the system cannot read the certificate (error " + std::to_string(GetLastError()) + ")";
        v.reason = "check_failed";
        return v;
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // Revocation from what the system has at hand only, and nothing fetched:
    // no issuer download, no root update.
    const DWORD flags =
        CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY |
        CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
    // The null engine and null time mean the current user's default engine and the present moment.
    // No additional store is passed, so issuers come from what the system itself holds.
    PCCERT_CHAIN_CONTEXT context = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, nullptr, &para, flags, nullptr,
                                 &context) ||
        !context) {
        v.detail = "the system cannot build a chain (error " + std::to_string(GetLastError()) + ")";
        v.reason = "check_failed";
        CertFreeCertificateContext(leaf);
        return v;
    }

    // `owned` keeps the certificates alive, while `chain`, `validity` and `revoked` only point
    // into them. Moving an X509Ptr into the vector leaves the X509 at its address.
    std::vector<X509Ptr> owned;
    std::vector<X509*> chain;
    std::optional<ValidityFault> validity;
    X509* revoked = nullptr;
    if (context->cChain > 0) {
        const CERT_SIMPLE_CHAIN* simple = context->rgpChain[0];
        for (DWORD i = 0; i < simple->cElement; ++i) {
            const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
            X509Ptr x = x509_of(element->pCertContext);
            // The list ends at the first element OpenSSL cannot parse, so `chain` has no gaps but
            // may be shorter than the system's.
            if (!x) break;
            const DWORD status = element->TrustStatus.dwErrorStatus;
            if ((status & CERT_TRUST_IS_NOT_TIME_VALID) && !validity) {
                // Which end of the period was crossed.
                validity =
                    ValidityFault{x.get(), X509_cmp_current_time(X509_get0_notBefore(x.get())) > 0};
            }
            // Elements run from the leaf towards the root, so the one nearest the leaf is named.
            if ((status & CERT_TRUST_IS_REVOKED) && !revoked) revoked = x.get();
            chain.push_back(x.get());
            owned.push_back(std::move(x));
        }
    }
    for (X509* x : chain) v.chain.push_back(chain_subject(x));

    // Revocation the system could not learn offline is no list at hand.
    const DWORD status =
        context->TrustStatus.dwErrorStatus &
        ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                            CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_NOT_TIME_NESTED);
    if (status & CERT_TRUST_IS_REVOKED) {
        v.trust = kTrustRevoked;
        v.detail = (revoked ? chain_subject(revoked) : chain_subject(certificate)) +
                   ", revoked according to the system's revocation information";
        v.reason = "revoked";
        v.reason_subject = revoked ? chain_subject(revoked) : chain_subject(certificate);
    } else if (status & ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_VALID)) {
        std::string reasons;
        // Texts join in table order: status 0x28 gives "the root is not trusted; a certificate's
        // signature is not valid".
        for (const auto& f : kChainFaults)
            if (status & f.flag) reasons += (reasons.empty() ? "" : "; ") + std::string(f.text);
        // A bit without a row still gets a text: 0x2000 alone gives "status 8192".
        if (reasons.empty())
            reasons = "the chain is not valid (status " + std::to_string(status) + ")";
        v.detail = reasons;
        v.reason = (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
                       ? (chain.size() == 1 ? "self_signed" : "unknown_issuer")
                       : "chain_invalid";
        v.reason_subject = chain.empty() ? chain_subject(certificate) : chain_subject(chain.back());
    } else {
        // Also reached when the time bit is the only one left; `validity` carries that fault on to
        // finish_verdict.
        v.trust = kTrustTrusted;
        v.detail = chain.empty() ? std::string() : "chains to " + chain_subject(chain.back());
        if (!chain.empty()) {
            v.reason = "chains_to";
            v.reason_subject = chain_subject(chain.back());
        }
    }
    // Must run while `owned` is in scope, as both `chain` and `validity` hold plain pointers into
    // it.
    TrustVerdict result = finish_verdict(v, chain, validity);
    CertFreeCertificateChain(context);
    CertFreeCertificateContext(leaf);
    return result;
}

}  // namespace trust_detail

}  // namespace brenvald
