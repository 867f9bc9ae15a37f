#pragma once
// Who stands behind a signer's certificate. A valid signature proves only that
// the certificate in the document made it; the trust verdict says whether that
// certificate chains to an authority this installation trusts and may sign.
// OpenSSL builds and checks the chain against the trust folder and the
// system's CA folder; on Windows without a trust folder the system's chain
// engine decides with the user's and the machine's stores. Nothing is fetched
// from the network.

#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brenvald/common/openssl_ptr.h"

namespace brenvald {

// The verdicts, as the records carry them.
inline constexpr const char* kTrustTrusted = "trusted";
inline constexpr const char* kTrustExpired = "expired";
inline constexpr const char* kTrustRevoked = "revoked";
inline constexpr const char* kTrustUntrusted = "untrusted";
inline constexpr const char* kTrustNotChecked = "not_checked";

struct TrustVerdict {
    std::string trust = kTrustNotChecked;
    std::string detail;              // a short English reason
    std::vector<std::string> chain;  // subjects from the signer up, as far as found
    // The reason's stable name, for readers that word it themselves:
    // "chains_to", "self_signed", "unknown_issuer", "chain_invalid",
    // "key_usage", "extended_key_usage", "short_key", "expired",
    // "not_yet_valid", "revoked", "check_failed"; empty when there is none.
    // With it the certificate it names and, for a validity period, the moment
    // that ended or begins it (seconds since 1970, UTC).
    std::string reason;
    std::string reason_subject;
    std::optional<long long> reason_time;
};

struct TrustSettings {
    // anchors/, intermediates/ and crls/ of the installation; empty: none.
    std::filesystem::path trust_folder;
    // A folder of CA certificates under hashed names; empty: none.
    std::filesystem::path system_ca_dir;
    // Windows: the system's chain engine and stores decide (no trust folder).
    bool system_stores = false;

    bool operator==(const TrustSettings& o) const {
        return trust_folder == o.trust_folder && system_ca_dir == o.system_ca_dir &&
               system_stores == o.system_stores;
    }
    bool operator!=(const TrustSettings& o) const { return !(*this == o); }
};

// The settings for a program in `program_dir`: the trust folder from the
// `trust_store` key of its deployment.json (relative to `program_dir`),
// replaced by a non-empty BRENVALD_TRUST_STORE; the CA folder /etc/ssl/certs,
// replaced by BRENVALD_SYSTEM_CA_DIR ("none" for no folder). On Windows there is
// no CA folder, and without a trust folder the system's stores decide. A
// deployment file that cannot be read is logged and gives no trust folder.
TrustSettings trust_settings(const std::filesystem::path& program_dir);

// The certificates and revocation lists of one set of settings, read once.
class TrustStore {
  public:
    explicit TrustStore(const TrustSettings& settings);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // The verdict for a certificate whose signature has verified. Safe to call
    // from several threads at once. The verdict for the same certificate is
    // kept for a minute: a run's documents mostly share their signers.
    TrustVerdict check(X509* certificate) const;

    std::size_t anchor_count() const { return anchors_; }
    std::size_t intermediate_count() const { return intermediates_count_; }
    std::size_t crl_count() const { return crls_; }

  private:
    TrustVerdict compute(X509* certificate) const;
    TrustVerdict check_with_openssl(X509* certificate) const;
    TrustSettings settings_;
    X509StorePtr store_;
    X509OwningStackPtr intermediates_;
    std::vector<X509CrlPtr> crl_list_;
    struct Remembered {
        TrustVerdict verdict;
        std::chrono::steady_clock::time_point when;
    };
    mutable std::mutex mutex_;
    mutable std::map<std::string, Remembered> remembered_;  // by SHA-256 of the certificate
    std::size_t anchors_ = 0, intermediates_count_ = 0, crls_ = 0;
};

// The process's store: built at the first check from the settings of the
// running program and kept for every later signer; built again only when the
// environment names other settings.
std::shared_ptr<const TrustStore> process_trust_store();

// The verdict through the process's store; any failure is "untrusted".
TrustVerdict check_signer_trust(X509* certificate);

// How many stores this process has built.
int trust_store_builds();

}  // namespace brenvald
