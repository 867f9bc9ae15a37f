#pragma once
// Certificates made on the spot, for tests that need a store with particular
// contents: a chosen subject, a validity window (to make expired ones), with
// or without a private key, as .pem or .p12.
//
//   TestCertOptions o;
//   o.subject = {{"C", "IL"}, {"O", "Example Org"}, {"CN", "Doe, John"}};
//   StoreCertificate c = make_test_certificate(o);
//   write_to_store(c, dir, "signer", /*as_p12=*/true, /*with_key=*/true);

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/cert_maker.h"

namespace brenvald {

struct TestCertOptions {
    // In encoded order, the most general part first. Types are Windows short
    // names (CN, O, OU, S, E, ...), OpenSSL names (ST, emailAddress) or dotted
    // OIDs; a type written with a leading '+' ("+SERIALNUMBER") joins the
    // part before it (a multi-valued part).
    std::vector<std::pair<std::string, std::string>> subject{{"CN", "Brenvald Test Signer"}};
    // Empty: the subject (self-issued).
    std::vector<std::pair<std::string, std::string>> issuer;
    // The certificate (with its key) that issues this one: its subject becomes
    // the issuer, its key signs, and an authority key identifier points at it.
    // Null: signed with the certificate's own key.
    const StoreCertificate* issued_by = nullptr;
    // A CA certificate: basic constraints CA:TRUE (with pathlen when >= 0) and
    // the keyCertSign and cRLSign key usages instead of the signing ones.
    bool ca = false;
    int path_length = -1;
    // Replaces the key usage extension, in OpenSSL's syntax
    // ("critical,keyEncipherment"); empty keeps the default.
    std::string key_usage;
    // The validity window relative to now; both in the past makes it expired.
    std::chrono::seconds not_before = std::chrono::hours(-1);
    std::chrono::seconds not_after = std::chrono::hours(24 * 365);
    // Hexadecimal magnitude of a positive serial; empty: a random one.
    std::string serial_hex;
    // An EC P-256 key instead of RSA, for a certificate the signer cannot use.
    bool ec_key = false;
    int rsa_bits = 2048;
    // An Enhanced Key Usage extension listing these usages (dotted OIDs or
    // OpenSSL short names); none when empty.
    std::vector<std::string> extended_key_usages;
    // Further extensions exactly as given, even when their value is not what
    // the OID calls for: the OID and the DER octets of the value.
    struct RawExtension {
        std::string oid;
        std::string der;
        bool critical = false;
    };
    std::vector<RawExtension> raw_extensions;
};

// The certificate with its private key; `file` is empty.
StoreCertificate make_test_certificate(const TestCertOptions& options = {});

// A revocation list in the name of `issuer` naming the serials of `revoked`,
// issued an hour ago and due again in `next_update` (negative: overdue),
// signed (SHA-256) with the issuer's key or with `signing_key` when given; PEM.
std::string make_test_crl(const StoreCertificate& issuer,
                          const std::vector<const StoreCertificate*>& revoked,
                          std::chrono::seconds next_update = std::chrono::hours(24 * 30),
                          EVP_PKEY* signing_key = nullptr);

// The certificate alone, and its private key alone, PEM.
std::string certificate_pem(const StoreCertificate& cert);
std::string private_key_pem(const StoreCertificate& cert);

}  // namespace brenvald
