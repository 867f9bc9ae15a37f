/*
 * Decides whether a signer's certificate can be relied on, and puts the answer into a TrustVerdict
 * with a text, a stable reason name and the subject it concerns. A TrustStore reads its anchors,
 * intermediates and revocation lists once in its constructor. After that, check() answers from a
 * one-minute memory or calls compute(), which picks the Windows engine or OpenSSL. During an
 * OpenSSL run a callback lets date faults pass and records them in Gathered, and finish() then
 * lowers a trusted verdict if the signing policy or a date stands against it. The X509 pointers in
 * the chain and in ValidityFault are borrowed from the verification context, so finish() has to
 * run while that context lives. process_trust_store() shares one store behind a mutex and replaces
 * it when the settings differ.
 */
#include "brenvald/signing_core/trust.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "brenvald/common/deployment_file.h"
#include "brenvald/common/error.h"
#include "brenvald/common/files.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/common/text.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/trust_detail.h"
#include "brenvald/windows_names/windows_names.h"


namespace fs = std::filesystem;

namespace brenvald {

namespace {

// A key below this may still make a valid signature (kMinimumValidRsaBits),
// but is too weak to stand for a person's signature that others rely on.
constexpr int kMinimumTrustedRsaBits = 2048;
constexpr std::size_t kRememberedVerdicts = 4096;
const char* const kNoSigningTime =
    "the time of signing cannot be shown (the document carries no proven signing time)";

// Atomic because trust_store_builds() reads it without taking the mutex that process_trust_store()
// holds while it builds.
std::atomic<int> g_builds{0};

std::string subject_of(const X509* cert) {
    return cert ? windows_distinguished_name(X509_get_subject_name(cert)) : std::string();
}

std::string issuer_of(const X509* cert) {
    return cert ? windows_distinguished_name(X509_get_issuer_name(cert)) : std::string();
}

// "2026-01-31 23:59:59 UTC"
std::string time_text(const ASN1_TIME* t) {
    std::tm tm{};
    // The null test has to come first: OpenSSL takes a null time to mean the current time, so a
    // missing date would otherwise be shown as today's.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return "an unreadable date";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// Seconds since 1970 (UTC); nothing for a date that cannot be read.
std::optional<long long> epoch_seconds(const ASN1_TIME* t) {
    // A time of 0 seconds is 1970-01-01 00:00:00 UTC, the starting point from which the difference
    // below is measured.
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> epoch(ASN1_TIME_set(nullptr, 0),
                                                                ASN1_TIME_free);
    int days = 0, seconds = 0;
    // ASN1_TIME_diff also reads a null time as the current time, hence the tests before the call.
    // It splits the distance into whole days and remaining seconds of the same sign, so dates
    // before 1970 come out negative.
    if (!t || !epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), t) != 1) return std::nullopt;
    // Widened before multiplying so that far dates do not overflow an int. For 1970-01-02 00:00:10
    // the difference is 1 day and 10 seconds, which gives 86410.
    return static_cast<long long>(days) * 86400 + seconds;
}

// The order of the chain is kept, signer first. A null chain gives an empty list.
std::vector<std::string> subjects(const STACK_OF(X509) * chain) {
    std::vector<std::string> out;
    for (int i = 0; chain && i < sk_X509_num(chain); ++i)
        out.push_back(subject_of(sk_X509_value(chain, i)));
    return out;
}

// ---- Reading the trust folder ----------------------------------------------------

bool has_suffix(const fs::path& p, std::initializer_list<const char*> suffixes) {
    const std::string name = p.filename().u8string();
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&name](const char* s) { return ends_with_ascii_ci(name, s); });
}

// The regular files of `dir` with one of the suffixes, by name, so that the
// log reads the same on every run.
std::vector<fs::path> files_of(const fs::path& dir, std::initializer_list<const char*> suffixes) {
    // A folder that is missing or cannot be opened gives an empty list without a log entry, so
    // each of the three subfolders of the trust folder is optional. An error while stepping
    // through the folder ends the loop and keeps the files found so far.
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps a failed type query on one entry from ending the loop, which
        // stops as soon as `ec` is set.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && has_suffix(it->path(), suffixes))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool read_text(const fs::path& file, std::string& content) {
    if (read_whole_file(file.u8string(), content)) return true;
    engine_logger().warning("Trust store: cannot read " + file.u8string());
    return false;
}

// Every certificate of a PEM file (one or more blocks) or of a DER file.
std::vector<X509Ptr> certificates_in(const fs::path& file) {
    std::vector<X509Ptr> out;
    std::string content;
    if (!read_text(file, content)) return out;
    // The content decides between PEM and DER, not the file's suffix, so a .cer or .crt file may
    // hold either. Text in front of the first PEM block does no harm.
    if (content.find("-----BEGIN") != std::string::npos) {
        // The BIO reads straight from `content` without copying it, so `content` must stay
        // unchanged and outlive it.
        BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        while (bio) {
            X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
            // Null means the end of the file or a block that cannot be parsed. Either way reading
            // stops and the certificates before it are kept.
            if (!x) break;
            out.emplace_back(x);
        }
    } else {
        // A DER file yields one certificate at most; a file with several has to be PEM.
        if (X509Ptr x = d2i<X509Ptr>(d2i_X509, content, TrailingOctets::Allowed))
            out.push_back(std::move(x));
    }
    ERR_clear_error();  // the end of the PEM blocks is queued as an error
    if (out.empty()) engine_logger().warning("Trust store: no certificate in " + file.u8string());
    return out;
}

// Works like certificates_in(), with the same choice between PEM and DER and the same stop at the
// first block that fails, but for revocation lists.
std::vector<X509CrlPtr> crls_in(const fs::path& file) {
    std::vector<X509CrlPtr> out;
    std::string content;
    if (!read_text(file, content)) return out;
    if (content.find("-----BEGIN") != std::string::npos) {
        BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        while (bio) {
            X509CrlPtr c(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
            if (!c) break;
            out.push_back(std::move(c));
        }
    } else {
        if (X509CrlPtr c = d2i<X509CrlPtr>(d2i_X509_CRL, content, TrailingOctets::Allowed))
            out.push_back(std::move(c));
    }
    ERR_clear_error();
    if (out.empty())
        engine_logger().warning("Trust store: no revocation list in " + file.u8string());
    return out;
}

// ---- Checks of our own beside the chain -------------------------------------------

// The extended key usages that allow signing a document: any usage, secure
// e-mail (the usage of most personal signing certificates and cards), and the
// document-signing purposes of RFC 9336, Microsoft and Adobe.
const char* const kDocumentSigningUsages[] = {
    "2.5.29.37.0",              // anyExtendedKeyUsage
    "1.3.6.1.5.5.7.3.4",        // emailProtection
    "1.3.6.1.5.5.7.3.36",       // id-kp-documentSigning
    "1.3.6.1.4.1.311.10.3.12",  // Microsoft Document Signing
    "1.2.840.113583.1.1.5",     // Adobe Authentic Documents Trust
};

// Gives the dotted number when `numeric` is set, which is the form compared with
// kDocumentSigningUsages. Otherwise it gives OpenSSL's name for the object, or the dotted number
// if it has none, for use in messages.
std::string object_text(const ASN1_OBJECT* object, bool numeric) {
    char buf[128];
    // The result is the full length of the text even when the buffer was too small, so it is
    // capped below at what the buffer holds: a text of 200 characters is cut to 127, leaving out
    // the closing zero.
    int n = OBJ_obj2txt(buf, sizeof buf, object, numeric ? 1 : 0);
    return n > 0 ? std::string(buf,
                               std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1))
                 : std::string("?");
}

// What stands against a chain, in English and by its reason's name.
struct Fault {
    std::string detail;
    std::string reason;
    std::string subject;
    // Only the detail tells a fault from no fault, so every Fault that reports something must fill
    // it in.
    bool empty() const { return detail.empty(); }
};

// A certificate without the extension may be used for anything; one with it
// only for what it lists. Empty when signing documents is among them.
std::string extended_usage_fault(X509* leaf) {
    // X509_get_ext_d2i reports through this value why it returned null, which is the only way to
    // tell an absent extension from a broken one.
    int crit = 0;
    OpenSslPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> held(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(leaf, NID_ext_key_usage, &crit, nullptr)));
    EXTENDED_KEY_USAGE* usages = held.get();
    if (!usages) {
        // -1: no such extension; anything else: it is there and unreadable.
        return crit == -1 ? std::string() : "the certificate's extended key usage cannot be read";
    }
    std::string listed;
    bool allows = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
        const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages, i);
        const std::string oid = object_text(usage, true);
        // One accepted usage is enough. The loop still goes through the rest because `listed` must
        // name them all if none is accepted.
        for (const char* accepted : kDocumentSigningUsages) allows = allows || oid == accepted;
        listed += (listed.empty() ? "" : ", ") + object_text(usage, false);
    }
    if (allows) return {};
    return "the certificate's extended key usage does not allow signing documents (it allows " +
           (listed.empty() ? std::string("nothing") : listed) + ")";
}

// The signer's key usage and extended key usage must allow signing, and no
// key below the anchor may be an RSA key too short to stand for a person's
// signature. Empty when fine.
Fault signing_policy_fault(const std::vector<X509*>& chain) {
    // finish() calls this for trusted verdicts only, but such a verdict may come with no
    // certificates. Without this test front() on an empty vector would be undefined behaviour.
    if (chain.empty()) return {"no certificate", "check_failed", {}};
    X509* leaf = chain.front();
    // X509_get_key_usage gives every bit when the extension is absent.
    const uint32_t usage = X509_get_key_usage(leaf);
    // Either bit is enough, so a certificate marked only nonRepudiation passes as well as one
    // marked only digitalSignature.
    if (!(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
        return {"the certificate's key usage does not allow signing (neither digitalSignature "
                "nor nonRepudiation)",
                "key_usage", subject_of(leaf)};
    std::string usage_fault = extended_usage_fault(leaf);
    if (!usage_fault.empty()) return {usage_fault, "extended_key_usage", subject_of(leaf)};
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // With three certificates, indexes 0 and 1 are measured and index 2, the anchor, is left
        // out. With a single certificate index 0 is still measured, because `i > 0` fails: a
        // signer that is its own anchor does not escape the length rule.
        if (i > 0 && i + 1 == chain.size()) break;  // the anchor's own key is its keeper's matter
        EVP_PKEY* key = X509_get0_pubkey(chain[i]);
        // The length limit is meant for RSA alone. An elliptic-curve key of 256 bits would fall
        // far below 2048 without being weak, so the key's type is tested first.
        if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
            EVP_PKEY_get_bits(key) < kMinimumTrustedRsaBits)
            return {"an RSA key of " + std::to_string(EVP_PKEY_get_bits(key)) + " bits (at least " +
                        std::to_string(kMinimumTrustedRsaBits) +
                        " are required): " + subject_of(chain[i]),
                    "short_key", subject_of(chain[i])};
    }
    return {};
}

using trust_detail::ValidityFault;

// The text states the one date that matters, the start for a certificate not yet valid and the end
// for an expired one, and adds why that date counts against the signature.
std::string validity_detail(const ValidityFault& f) {
    std::string what = f.not_yet_valid
                           ? "not valid before " + time_text(X509_get0_notBefore(f.cert))
                           : "expired on " + time_text(X509_get0_notAfter(f.cert));
    return what + ": " + subject_of(f.cert) + "; " + kNoSigningTime;
}

// What one verification gathers while OpenSSL goes on past the faults that do
// not decide the verdict.
struct Gathered {
    // Borrowed from the TrustStore's crl_list_. The callback needs them only to name the list that
    // revokes.
    const std::vector<X509CrlPtr>* crls = nullptr;  // the lists at hand
    std::optional<ValidityFault> validity;
    bool revoked = false;
    std::string revocation;
    std::string revoked_subject;
};

std::string revocation_detail(X509* cert, const std::vector<X509CrlPtr>* crls);

// OpenSSL calls this for each step of the check. Returning 1 on a fault lets the check go on and
// possibly succeed, so a fault passed over here is lost unless it is written to Gathered.
// Returning 0 ends the check, and X509_verify_cert then fails with that error.
int keep_going_callback(int ok, X509_STORE_CTX* ctx) {
    if (ok) return ok;
    auto* gathered = static_cast<Gathered*>(X509_STORE_CTX_get_app_data(ctx));
    switch (X509_STORE_CTX_get_error(ctx)) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            // Only the first date fault is kept, so the verdict names one certificate even when
            // several are out of date. Going on afterwards lets a revocation or a bad signature
            // found later outrank the date.
            if (gathered && !gathered->validity)
                gathered->validity =
                    ValidityFault{X509_STORE_CTX_get_current_cert(ctx),
                                  X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CERT_NOT_YET_VALID};
            return 1;
        // Only a list at hand can revoke; none for a certificate is no fault,
        // and an old list, or one meant for another part of the issuer's
        // certificates, still names what the issuer revoked (serials are the
        // issuer's own). Its signature is still checked: a list its issuer
        // did not sign stops the check.
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_DIFFERENT_CRL_SCOPE:
            return 1;
        case X509_V_ERR_CERT_REVOKED:
            if (gathered) {
                // The wording is built here, while the context still points at the revoked
                // certificate; check_with_openssl() only copies it into the verdict.
                gathered->revoked = true;
                gathered->revocation =
                    revocation_detail(X509_STORE_CTX_get_current_cert(ctx), gathered->crls);
                gathered->revoked_subject = subject_of(X509_STORE_CTX_get_current_cert(ctx));
            }
            return 0;
        default:
            return 0;
    }
}

// Turns an OpenSSL error into a text and one of the stable reason names. It must run before the
// context is freed, since it reads the current certificate and the partial chain from it.
Fault openssl_failure(int error, X509_STORE_CTX* ctx, const STACK_OF(X509) * chain) {
    std::string text = X509_verify_cert_error_string(error);
    // The last certificate that OpenSSL could place. When the chain breaks off there, its issuer
    // is the one that was not found, so that name is the one reported. It stays null for an empty
    // chain, and the names then come out empty.
    X509* top =
        chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, sk_X509_num(chain) - 1) : nullptr;
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            return {text + " (issuer " + issuer_of(top) + ")", "unknown_issuer", issuer_of(top)};
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return {text + ", not a trust anchor", "self_signed", subject_of(top)};
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return {text + ": " + subject_of(top), "self_signed", subject_of(top)};
        // Other errors are reported against the certificate OpenSSL was looking at, or without a
        // subject if there is none.
        default:
            if (X509* at = X509_STORE_CTX_get_current_cert(ctx))
                return {text + ": " + subject_of(at), "chain_invalid", subject_of(at)};
            return {text, "chain_invalid", {}};
    }
}

// The revoked certificate, the list that names it and since when.
std::string revocation_detail(X509* cert, const std::vector<X509CrlPtr>* crls) {
    std::string text = subject_of(cert);
    if (!crls) return text + ", on a revocation list at hand";
    for (const X509CrlPtr& held : *crls) {
        X509_CRL* crl = held.get();
        X509_REVOKED* entry = nullptr;
        // The issuer is compared first because serial numbers are unique only within one issuer;
        // another issuer's list could hold the same number. The lookup returns 2, not 1, for an
        // entry that takes a certificate off the list again, and that entry is skipped too.
        if (!cert || X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0 ||
            X509_CRL_get0_by_cert(crl, &entry, cert) != 1 || !entry)
            continue;
        return text + ", on the revocation list of " +
               windows_distinguished_name(X509_CRL_get_issuer(crl)) + " since " +
               time_text(X509_REVOKED_get0_revocationDate(entry));
    }
    // Reached when no held list matches by issuer name and entry. The certificate is still
    // reported as revoked, only without the list's name and date.
    return text + ", on a revocation list at hand";
}

// The verdict once the chain is known: revoked before untrusted before the
// signer's own policy before expired.
TrustVerdict finish(TrustVerdict v, const std::vector<X509*>& chain,
                    const std::optional<ValidityFault>& validity) {
    // This function can only lower a verdict. One that is already revoked or untrusted keeps its
    // own reason, even if a date fault was recorded on the way.
    if (v.trust != kTrustTrusted) return v;
    // The policy is tested before the date, so a signer with an expired certificate and a 1024-bit
    // RSA key is reported as untrusted with "short_key", not as expired.
    Fault fault = signing_policy_fault(chain);
    if (!fault.empty()) {
        v.trust = kTrustUntrusted;
        v.detail = fault.detail;
        v.reason = fault.reason;
        v.reason_subject = fault.subject;
    } else if (validity) {
        v.trust = kTrustExpired;
        v.detail = validity_detail(*validity);
        v.reason = validity->not_yet_valid ? "not_yet_valid" : "expired";
        v.reason_subject = subject_of(validity->cert);
        // The same boundary that validity_detail() puts into words, here as a number. It stays
        // unset if the date cannot be read.
        v.reason_time = epoch_seconds(validity->not_yet_valid ? X509_get0_notBefore(validity->cert)
                                                              : X509_get0_notAfter(validity->cert));
    }
    return v;
}

}  // namespace

namespace trust_detail {
std::string chain_subject(const X509* cert) {
    return subject_of(cert);
}
TrustVerdict finish_verdict(TrustVerdict v, const std::vector<X509*>& chain,
                            const std::optional<ValidityFault>& validity) {
    return finish(std::move(v), chain, validity);
}
}  // namespace trust_detail

namespace {


std::string env_value(const char* name) {
    return env_utf8(name);
}

// An empty path means no trust folder. That is the result when there is no deployment file, when
// the setting is empty and when reading throws, so a broken file does not stop the program.
fs::path deployment_trust_folder(const fs::path& program_dir) {
    const fs::path file = program_dir / "deployment.json";
    try {
        if (const std::optional<nlohmann::json> doc = read_deployment_file(program_dir)) {
            const std::string folder = deployment_string(*doc, "trust_store", file);
            if (folder.empty()) return {};
            fs::path p = utf8_path(folder);
            return p.is_relative() ? program_dir / p : p;
        }
    } catch (const std::exception& e) {
        engine_logger().warning(std::string("Cannot read the deployment settings: ") + e.what());
    }
    return {};
}

TrustSettings with_environment(fs::path trust_folder) {
    TrustSettings s;
    // An empty variable counts as unset here, so it cannot be used to switch off the folder named
    // in the deployment file.
    if (std::string v = env_value("BRENVALD_TRUST_STORE"); !v.empty()) trust_folder = utf8_path(v);
    s.trust_folder = std::move(trust_folder);
#ifdef _WIN32
    // Decided after the environment has been applied, so a folder given only through the variable
    // also turns the system's stores off.
    s.system_stores = s.trust_folder.empty();
#else
    s.system_ca_dir = "/etc/ssl/certs";
#endif
    // Three cases: unset or empty leaves the default from above, "none" clears the folder, and any
    // other value replaces it.
    if (std::getenv("BRENVALD_SYSTEM_CA_DIR")) {
        const std::string dir = env_utf8("BRENVALD_SYSTEM_CA_DIR");
        if (dir == "none")
            s.system_ca_dir.clear();
        else if (!dir.empty())
            s.system_ca_dir = utf8_path(dir);
    }
    return s;
}

}  // namespace

TrustSettings trust_settings(const fs::path& program_dir) {
    return with_environment(deployment_trust_folder(program_dir));
}

// Files that cannot be read or parsed are logged and left out, so a store may end up with fewer
// anchors than files, or with none. Only a failure to allocate the OpenSSL containers throws.
TrustStore::TrustStore(const TrustSettings& settings) : settings_(settings) {
    // Counted before anything can throw, so a failed build is included.
    ++g_builds;
    // Returning here leaves store_ and intermediates_ null and all counts at zero.
    if (settings_.system_stores) {
        engine_logger().debug("Trust: the system's certificate stores decide");
        return;
    }
    store_.reset(X509_STORE_new());
    intermediates_.reset(sk_X509_new_null());
    if (!store_ || !intermediates_) {
        throw Error(ErrorCode::General, "Cannot make a certificate store");
    }
    std::error_code ec;
    // The overload with an error code is used so that a folder that cannot be queried is skipped
    // instead of throwing.
    if (!settings_.system_ca_dir.empty() && fs::is_directory(settings_.system_ca_dir, ec)) {
        // Looked up by hashed name when a chain needs it, then kept in the store.
        if (X509_STORE_load_path(store_.get(), settings_.system_ca_dir.string().c_str()) != 1)
            engine_logger().warning("Trust store: cannot use the CA folder " +
                                    settings_.system_ca_dir.u8string());
        ERR_clear_error();
    }
    const fs::path& folder = settings_.trust_folder;
    if (!folder.empty() && !fs::is_directory(folder, ec))
        engine_logger().warning("Trust store: the trust folder " + folder.u8string() +
                                " does not exist");
    if (!folder.empty()) {
        for (const fs::path& f : files_of(folder / "anchors", {".pem", ".crt", ".cer"}))
            for (X509Ptr& x : certificates_in(f)) {
                // The store takes its own reference, so `x` still frees the one it holds.
                // Certificates added here can end a chain as trusted.
                if (X509_STORE_add_cert(store_.get(), x.get()) == 1) ++anchors_;
                ERR_clear_error();  // the same anchor twice is no fault
            }
        for (const fs::path& f : files_of(folder / "intermediates", {".pem", ".crt", ".cer"}))
            for (X509Ptr& x : certificates_in(f))
                if (sk_X509_push(intermediates_.get(), x.get()) > 0) {
                    // The push takes over the pointer without adding a reference, so ownership is
                    // given up only after it succeeds. Releasing earlier would leak the
                    // certificate on failure, and not releasing would free it twice.
                    x.release();
                    ++intermediates_count_;
                }
        for (const fs::path& f : files_of(folder / "crls", {".pem", ".crl"}))
            for (X509CrlPtr& crl : crls_in(f)) {
                // The store holds its own reference for checking, and the one moved into crl_list_
                // below serves revocation_detail(). Both refer to the same list.
                if (X509_STORE_add_crl(store_.get(), crl.get()) == 1) {
                    ++crls_;
                    crl_list_.push_back(std::move(crl));  // kept to name the list that revokes
                }
                ERR_clear_error();
            }
    }
    engine_logger().debug("Trust store: " + std::to_string(anchors_) + " anchors, " +
                          std::to_string(intermediates_count_) + " intermediates, " +
                          std::to_string(crls_) + " revocation lists from " +
                          (folder.empty() ? std::string("no trust folder") : folder.u8string()) +
                          "; CA folder " +
                          (settings_.system_ca_dir.empty() ? std::string("none")
                                                           : settings_.system_ca_dir.u8string()));
}

TrustStore::~TrustStore() = default;

TrustVerdict TrustStore::check(X509* certificate) const {
    if (!certificate) {
        TrustVerdict v;
        v.trust = kTrustUntrusted;
        v.detail = "no certificate";
        v.reason = "check_failed";
        return v;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Without a digest there is no key to remember the verdict under, so it is worked out without
    // being kept.
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return compute(certificate);
    const std::string key(reinterpret_cast<const char*>(digest), length);
    // Taken before the chain is checked, so the minute runs from the start of the work and a slow
    // check does not make a verdict last longer.
    const auto now = std::chrono::steady_clock::now();
    {
        // The lock covers only the lookup and, further down, the insertion. Chain checks run
        // outside it, so threads do not wait for each other's; two threads may then work out the
        // same certificate at once, and the later one simply overwrites the entry.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = remembered_.find(key);
        // Validity is judged at a moment; a minute later it is judged again.
        if (it != remembered_.end() && now - it->second.when < std::chrono::minutes(1))
            return it->second.verdict;
    }
    TrustVerdict v = compute(certificate);
    std::lock_guard<std::mutex> lock(mutex_);
    // Old entries are not removed one by one. Once 4096 are held, the whole memory is emptied
    // before the next insertion, which bounds its size and costs only repeated checks.
    if (remembered_.size() >= kRememberedVerdicts) remembered_.clear();
    remembered_[key] = Remembered{v, now};
    return v;
}

TrustVerdict TrustStore::compute(X509* certificate) const {
#ifdef _WIN32
    if (settings_.system_stores) return trust_detail::check_with_system_stores(certificate);
#endif
    return check_with_openssl(certificate);
}

TrustVerdict TrustStore::check_with_openssl(X509* certificate) const {
    TrustVerdict v;
    // Starts from untrusted, so a path that sets nothing else cannot come out as trusted.
    v.trust = kTrustUntrusted;
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    // store_ is null if the constructor returned early for the system's stores. That case ends
    // here as "check_failed" rather than in a call with a null store.
    if (!ctx || !store_ ||
        X509_STORE_CTX_init(ctx.get(), store_.get(), certificate, intermediates_.get()) != 1) {
        ERR_clear_error();
        v.detail = "the chain check cannot start";
        v.reason = "check_failed";
        return v;
    }
    Gathered gathered;
    gathered.crls = &crl_list_;
    // The callback finds `gathered` through this pointer, so it must be set before
    // X509_verify_cert runs, and `gathered` must outlive that call.
    X509_STORE_CTX_set_app_data(ctx.get(), &gathered);
    X509_STORE_CTX_set_verify_cb(ctx.get(), keep_going_callback);
    // The first flag turns on checking for the signer, and the second, which works only together
    // with it, extends it to the whole chain. Certificates without a list then raise an error that
    // keep_going_callback() passes over.
    if (crls_ > 0)
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()),
                                    X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    const int ok = X509_verify_cert(ctx.get());
    // Borrowed from the context, as are the pointers copied into `certs`. After a failure it holds
    // the part of the chain that was built, so the verdict can still list it.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    v.chain = subjects(chain);
    std::vector<X509*> certs;
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) certs.push_back(sk_X509_value(chain, i));
    // Tested against 1 because X509_verify_cert can also return a negative value. A result of 1
    // does not rule out a date fault, since the callback lets those pass; finish() below takes
    // them into account.
    if (ok == 1) {
        v.trust = kTrustTrusted;
        v.detail = certs.empty() ? std::string() : "chains to " + subject_of(certs.back());
        if (!certs.empty()) {
            v.reason = "chains_to";
            v.reason_subject = subject_of(certs.back());
        }
    } else {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        if (error == X509_V_ERR_CERT_REVOKED || gathered.revoked) {
            v.trust = kTrustRevoked;
            v.detail = gathered.revocation;
            v.reason = "revoked";
            v.reason_subject = gathered.revoked_subject;
        } else {
            Fault f = openssl_failure(error, ctx.get(), chain);
            v.detail = f.detail;
            v.reason = f.reason;
            v.reason_subject = f.subject;
        }
    }
    // Clears what the check left in this thread's OpenSSL error queue, so that later calls do not
    // take it for an error of their own.
    ERR_clear_error();
    return finish(std::move(v), certs, gathered.validity);
}

std::shared_ptr<const TrustStore> process_trust_store() {
    static std::mutex mutex;
    static std::optional<fs::path> deployed;  // deployment.json is read once
    static std::shared_ptr<const TrustStore> store;
    static TrustSettings built_for;
    // Held during a build as well, so threads that arrive together at the first check wait for one
    // store instead of each reading the folder.
    std::lock_guard<std::mutex> lock(mutex);
    if (!deployed) deployed = deployment_trust_folder(program_directory());
    // The environment is read at every call, unlike the deployment file, so a changed variable
    // takes effect at the next check. Changed files inside an unchanged folder do not, because
    // only the settings are compared.
    TrustSettings wanted = with_environment(*deployed);
    if (!store || wanted != built_for) {
        // Replacing the pointer does not disturb a check under way, because its caller holds a
        // share of the old store. If the constructor throws, `store` and `built_for` keep their
        // values and the next call tries again. A new store also starts with no remembered
        // verdicts.
        store = std::make_shared<const TrustStore>(wanted);
        built_for = std::move(wanted);
    }
    return store;
}

TrustVerdict check_signer_trust(X509* certificate) {
    try {
        // The returned pointer lives until the end of this statement and so keeps the store alive
        // throughout the check, even if another thread replaces it meanwhile.
        return process_trust_store()->check(certificate);
    } catch (const std::exception& e) {
        TrustVerdict v;
        v.trust = kTrustUntrusted;
        v.detail = std::string("the trust store cannot be used: ") + e.what();
        v.reason = "check_failed";
        return v;
    }
}

int trust_store_builds() {
    return g_builds.load();
}

}  // namespace brenvald
