#pragma once
// The current user's certificate store off Windows: a folder in which each
// certificate is one file, NAME.p12 / NAME.pfx (PKCS#12, empty password) or
// NAME.pem (a certificate, and its private key when the file holds one).
// Files are taken in the order of their names; a file that cannot be read as
// a certificate is passed over, and the reader is told why. Two folders inside
// it are the stores a certificate's chain is built from, as .NET keeps
// x509stores/root beside x509stores/my: `root` (the certificates the user
// trusts) and `ca` (intermediate authorities), with files of the same kinds.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "brenvald/common/certificate_info.h"
#include "brenvald/common/openssl_ptr.h"

namespace brenvald {

// Where a token certificate's key lies: the PKCS#11 module, the token, and
// the CKA_ID the certificate shares with its key.
struct TokenKeyRef {
    std::string module;
    std::string token_label;
    std::string token_serial;
    std::string id;
    // The token shows a key object with this CKA_ID, or hides its keys until
    // login (CKF_LOGIN_REQUIRED), so that the key may be there.
    bool key_present = false;
};

struct StoreCertificate {
    X509Ptr cert;
    EvpPkeyPtr key;                            // null when the store holds no private key for it
    std::shared_ptr<const TokenKeyRef> token;  // set for a certificate on a token
    std::filesystem::path file;

    // Upper-case hexadecimal SHA-1 of the DER encoding.
    std::string thumbprint() const;
    std::string subject() const;
    std::string issuer() const;
    // The octets of the serial number as encoded, upper-case hexadecimal.
    std::string serial_number() const;
    std::time_t not_before() const;
    std::time_t not_after() const;
    // notBefore <= now <= notAfter.
    bool is_valid_at(std::time_t now) const;
    bool is_valid_now() const { return is_valid_at(std::time(nullptr)); }
    bool has_private_key() const { return key != nullptr || (token && token->key_present); }
    bool on_token() const { return token != nullptr; }
    std::string der() const;
};

// $BRENVALD_CERT_STORE, else $XDG_DATA_HOME/brenvald/certstore, else
// ~/.local/share/brenvald/certstore.
std::filesystem::path cert_store_dir();

// The Root and CA stores of the personal store in `store_dir`.
std::filesystem::path root_store_dir(const std::filesystem::path& store_dir);
std::filesystem::path ca_store_dir(const std::filesystem::path& store_dir);

// A store file that gives no certificate, or a certificate without the key
// the file holds, and why.
struct StoreProblem {
    std::filesystem::path file;
    std::string reason;
    bool skipped = true;  // false: the certificate is used, without a key
    // One sentence naming the file, for the user.
    std::string text() const;
};

// Every certificate in the folder, in store order; the files that are passed
// over, or whose key is not used, go to `problems`. A missing folder is an
// empty store.
std::vector<StoreCertificate> load_store(const std::filesystem::path& dir,
                                         std::vector<StoreProblem>* problems = nullptr);

// One store file; null when it is not a certificate file we can read. Files
// of other kinds are no problem; a .pem, .p12 or .pfx that fails is.
std::unique_ptr<StoreCertificate> load_certificate_file(
    const std::filesystem::path& file, std::vector<StoreProblem>* problems = nullptr);

// What a chain is built from besides the personal store.
struct ChainStores {
    std::vector<StoreCertificate> root;  // trusted
    std::vector<StoreCertificate> ca;    // may issue, trusted only through Root
    // The system's trusted authorities too (OpenSSL's default locations,
    // SSL_CERT_FILE and SSL_CERT_DIR), as .NET on Linux takes them.
    bool system_roots = false;
};

// The Root and CA stores of the personal store in `store_dir`; missing
// folders are empty stores.
ChainStores load_chain_stores(const std::filesystem::path& store_dir,
                              std::vector<StoreProblem>* problems = nullptr);

// Whether `cert`'s chain, its issuers taken from `personal` and the chain
// stores, ends in a certificate of Root, every signature checking and every
// certificate valid at `now`. Revocation is not asked, as Windows and .NET do
// not ask it for a valid-only search.
bool chain_is_trusted(const StoreCertificate& cert, const std::vector<StoreCertificate>& personal,
                      const ChainStores& chain, std::time_t now);

// The first certificate in store order with this thumbprint (compared without
// regard to case); null when there is none. With `valid_only` only one whose
// chain is trusted now counts, as X509Certificate2Collection.Find(...,
// validOnly: true) keeps.
const StoreCertificate* find_by_thumbprint(const std::vector<StoreCertificate>& store,
                                           std::string_view thumbprint,
                                           const ChainStores* valid_only = nullptr);

// The record the certificate-selection script writes for a certificate.
CertificateInfo certificate_record(const StoreCertificate& cert);

// Local time as Windows PowerShell writes a DateTime: "M/d/yyyy h:mm:ss AM".
std::string windows_local_time(std::time_t t);

// Base64, standard alphabet, one line.
std::string base64_line(const unsigned char* data, std::size_t size);
inline std::string base64_line(std::string_view s) {
    return base64_line(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

}  // namespace brenvald
