#pragma once
// Smart cards through a PKCS#11 module, loaded with dlopen and driven through
// the plain PKCS#11 C API (p11-kit's header). The certificates of every token
// the module sees join the user's store; signing logs in once per signer run.
//
// The C API rather than libp11: the signer must choose the mechanism
// (CKM_SHA1_RSA_PKCS or CKM_SHA256_RSA_PKCS, else CKM_RSA_PKCS over a DigestInfo), log in on the PIN
// pad with a null PIN, and tell CKR_PIN_INCORRECT from CKR_PIN_LOCKED and a
// removed card, which libp11 folds into OpenSSL errors; and only a header is
// needed at build time, the module comes from the user at run time.

#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cert_store.h"

namespace brenvald {

// $BRENVALD_PKCS11_MODULE ("none" turns tokens off), else p11-kit's proxy
// module when it is installed, else none (empty).
std::string pkcs11_module_path();

// The certificates of every token in the module, each with its TokenKeyRef.
// A module that cannot be loaded contributes nothing.
std::vector<StoreCertificate> load_token_certificates(const std::string& module);

// The file store of cert_store_dir() followed by the certificates of the
// tokens of pkcs11_module_path(). What cannot be used (a damaged file, a
// module that does not load) is told on standard error, one line each.
std::vector<StoreCertificate> load_user_store();

inline constexpr const char* kKeyNotOnTokenError =
    "Private key not available: the key of this certificate is not on the smart card.";

// A failure the card or its module reported, with the message the user sees.
struct TokenError : std::runtime_error {
    using std::runtime_error::runtime_error;
    TokenError(const std::string& message, std::optional<int> tries_left)
        : std::runtime_error(message), pin_tries_left(tries_left) {}
    // After a wrong PIN, the tries the card has left when it says so: its
    // CKF_USER_PIN_FINAL_TRY flag is one (CKF_USER_PIN_COUNT_LOW gives no number).
    std::optional<int> pin_tries_left;
};

// Asks for the PIN of the token with this label: the PIN, or nothing when the
// user cancelled.
using PinDialog = std::function<std::optional<std::string>(const std::string& token_label)>;

// One session and one login on the token holding a certificate's key.
class TokenSigner {
  public:
    // Opens the session and logs in. The PIN comes from $BRENVALD_PIN_ASKPASS
    // when set, else the reader's PIN pad when the token has a protected
    // authentication path, else `dialog` (null: no way to ask, an error).
    // `digest_here` hashes on the host and has the token only pad and sign,
    // as for a token without CKM_SHA1_RSA_PKCS.
    TokenSigner(const TokenKeyRef& ref, const PinDialog& dialog, bool digest_here = false);
    ~TokenSigner();
    TokenSigner(const TokenSigner&) = delete;
    TokenSigner& operator=(const TokenSigner&) = delete;

    // RSASSA-PKCS1-v1_5 of `data` with `md` (SHA-1 or SHA-256), made by the token.
    std::string sign_pkcs1(const std::string& data, const EVP_MD* md);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The first line the askpass program writes, run without arguments.
std::string run_askpass(const std::string& program);

}  // namespace brenvald
