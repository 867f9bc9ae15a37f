#pragma once
// Making a certificate and writing it into the store: what `demo-cert` needs,
// and the building blocks that the tests' own certificate maker adds to.

#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/cert_store.h"

namespace brenvald {

// Name parts in encoded order, the most general first. Types are Windows short
// names (CN, O, OU, S, E, ...), OpenSSL names (ST, emailAddress) or dotted
// OIDs; a type written with a leading '+' ("+SERIALNUMBER") joins the part
// before it (a multi-valued part).
using NameSpec = std::vector<std::pair<std::string, std::string>>;

// A version-3 end-entity certificate over `key`, valid from now + not_before
// to now + not_after, with basic constraints CA:FALSE, the digitalSignature and
// nonRepudiation key usages and a subject key identifier; not signed yet. An
// empty issuer is the subject; an empty serial a random positive one.
X509Ptr new_signing_certificate(EVP_PKEY* key, const NameSpec& subject, const NameSpec& issuer,
                                std::chrono::seconds not_before, std::chrono::seconds not_after,
                                const std::string& serial_hex = {});

// One extension from OpenSSL's configuration syntax ("critical,CA:FALSE").
void add_certificate_extension(X509* cert, int nid, const char* value);

// Signs with SHA-256 and `key`.
void sign_certificate(X509* cert, EVP_PKEY* key);

// Throws with OpenSSL's first queued error appended.
[[noreturn]] void fail_with_openssl_error(const std::string& what);

// Writes DIR/NAME.p12 (PKCS#12, empty password) or DIR/NAME.pem, with the
// private key when `with_key`, creating DIR (mode 0700) if missing; the file
// is mode 0600. Returns the file.
std::filesystem::path write_to_store(const StoreCertificate& cert, const std::filesystem::path& dir,
                                     const std::string& name, bool as_p12, bool with_key);

// Writes the certificate alone into the Root store of the store in
// `store_dir` (root_store_dir(store_dir)/NAME.pem), which makes it a trusted
// root of the valid-only search. Returns the file.
std::filesystem::path write_to_root_store(const StoreCertificate& cert,
                                          const std::filesystem::path& store_dir,
                                          const std::string& name);

// A self-signed RSA-2048 certificate with its key, valid for a year from now
// (`root_file`, when given, gets its copy in Root),
// written into the store (created with mode 0700 if missing) as
// brenvald-demo-XXXXXXXX.pem with mode 0600, and into its Root store under the
// same name, as a user would trust a certificate of their own (Windows takes
// a self-signed certificate in Root as a trusted chain); its common name
// carries the time it was made. For trying the program out only.
StoreCertificate create_demo_certificate(const std::filesystem::path& store_dir,
                                         std::filesystem::path* root_file = nullptr);

}  // namespace brenvald
