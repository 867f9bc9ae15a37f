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

}  // namespace brenvald
