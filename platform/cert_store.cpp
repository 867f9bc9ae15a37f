#include "platform/cert_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "brenvald/windows_names/windows_names.h"
#include "brenvald/common/clock.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#include "brenvald/common/files.h"
#include "brenvald/common/text.h"

namespace brenvald {

namespace {

std::string upper_hex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xF];
    }
    return out;
}

std::time_t asn1_to_time(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) throw std::runtime_error("Unreadable certificate time");
#ifdef _WIN32
    return _mkgmtime(&tm);
#else
    return timegm(&tm);
#endif
}

// Never asks: a key under a passphrase counts as no key.
int no_passphrase(char*, int, int, void*) {
    return 0;
}

// What is wrong with a store file, for the line that says why it is skipped
// or used without its key.
struct FileVerdict {
    std::string skipped;   // set: the file gives no certificate
    std::string key_note;  // set: the certificate is used without its key
};

bool key_under_passphrase(const std::string& pem) {
    return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

std::unique_ptr<StoreCertificate> load_pem(const std::string& bytes, FileVerdict& verdict) {
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr));
    if (!cert) {
        verdict.skipped = bytes.find("-----BEGIN CERTIFICATE-----") == std::string::npos
                              ? "it holds no PEM certificate"
                              : "its certificate cannot be decoded";
        return nullptr;
    }
    bio.reset(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
    if (!key && key_under_passphrase(bytes))
        verdict.key_note = "its private key is under a passphrase, which the store cannot ask for";
    // A key that does not belong to the certificate would sign in its name
    // with the wrong key; the certificate is taken as having none.
    if (key && X509_check_private_key(cert.get(), key.get()) != 1) {
        key.reset();
        verdict.key_note = "its private key does not belong to its certificate";
    }
    auto out = std::make_unique<StoreCertificate>();
    out->cert = std::move(cert);
    out->key = std::move(key);
    return out;
}

bool parse_p12(PKCS12* p12, X509Ptr& cert, EvpPkeyPtr& key) {
    EVP_PKEY* k = nullptr;
    X509* c = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (PKCS12_parse(p12, "", &k, &c, &ca) != 1) return false;
    // A file with a certificate and no key lists it among the others.
    if (!c && ca && sk_X509_num(ca) > 0) c = sk_X509_shift(ca);
    sk_X509_pop_free(ca, X509_free);
    cert.reset(c);
    key.reset(k);
    return cert != nullptr;
}

std::unique_ptr<StoreCertificate> load_p12(const std::string& bytes, FileVerdict& verdict) {
    const auto held = d2i<OpenSslPtr<PKCS12, PKCS12_free>>(d2i_PKCS12, bytes, TrailingOctets::Allowed);
    PKCS12* p12 = held.get();
    if (!p12) {
        verdict.skipped = "it is not a PKCS#12 file";
        return nullptr;
    }
    X509Ptr cert;
    EvpPkeyPtr key;
    bool ok = parse_p12(p12, cert, key);
    if (!ok) {
        // Files from older tools use RC2 or 3DES-with-SHA1, which only the
        // legacy provider has. Keeping the fallback loaded keeps the default
        // provider available too.
        struct LegacyProvider {
            OSSL_PROVIDER* p = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
            ~LegacyProvider() {
                if (p) OSSL_PROVIDER_unload(p);
            }
        };
        static LegacyProvider legacy;
        ERR_clear_error();
        ok = parse_p12(p12, cert, key);
    }
    if (!ok) {
        // Windows exports with a password unless told otherwise; that is the
        // usual reason, and the integrity check tells it apart.
        bool password = PKCS12_mac_present(p12) && PKCS12_verify_mac(p12, "", 0) != 1 &&
                        PKCS12_verify_mac(p12, nullptr, 0) != 1;
        verdict.skipped = password ? "it is protected by a password (the store reads PKCS#12 "
                                     "files with an empty password)"
                                   : "its content cannot be decoded";
    }
    if (!ok) return nullptr;
    if (key && X509_check_private_key(cert.get(), key.get()) != 1) {
        key.reset();
        verdict.key_note = "its private key does not belong to its certificate";
    }
    auto out = std::make_unique<StoreCertificate>();
    out->cert = std::move(cert);
    out->key = std::move(key);
    return out;
}

}  // namespace

std::string StoreCertificate::der() const {
    unsigned char* buf = nullptr;
    int n = i2d_X509(cert.get(), &buf);
    OpenSslBuffer held(buf);
    if (n <= 0) throw std::runtime_error("Cannot encode certificate");
    return std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

std::string StoreCertificate::thumbprint() const {
    // Hashed from the encoding rather than taken from OpenSSL's cache, which
    // can be stale for a certificate signed after it was filled.
    std::string d = der();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(d.data(), d.size(), md, &len, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("Cannot hash certificate");
    return upper_hex(md, len);
}

std::string StoreCertificate::subject() const {
    return windows_distinguished_name(X509_get_subject_name(cert.get()));
}

std::string StoreCertificate::issuer() const {
    return windows_distinguished_name(X509_get_issuer_name(cert.get()));
}

std::string StoreCertificate::serial_number() const {
    // The content octets of the INTEGER, a leading 00 included, as Windows
    // shows them.
    unsigned char* buf = nullptr;
    int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &buf);
    OpenSslBuffer held(buf);
    if (n < 2) throw std::runtime_error("Cannot encode serial number");
    int header = 2;
    if (buf[1] & 0x80) header += buf[1] & 0x7F;
    return header < n ? upper_hex(buf + header, static_cast<std::size_t>(n - header))
                      : std::string();
}

std::time_t StoreCertificate::not_before() const {
    return asn1_to_time(X509_get0_notBefore(cert.get()));
}

std::time_t StoreCertificate::not_after() const {
    return asn1_to_time(X509_get0_notAfter(cert.get()));
}

bool StoreCertificate::is_valid_at(std::time_t now) const {
    return not_before() <= now && now <= not_after();
}

#ifdef _WIN32
fs::path cert_store_dir() {
    // Read wide: a profile or store folder may have a Hebrew name.
    if (std::string store = env_utf8("BRENVALD_CERT_STORE"); !store.empty()) return utf8_path(store);
    if (std::string data = env_utf8("XDG_DATA_HOME"); !data.empty())
        return utf8_path(data) / "brenvald" / "certstore";
    std::string home = env_utf8("HOME");
    if (home.empty()) home = env_utf8("USERPROFILE");
    if (home.empty()) throw std::runtime_error("Cannot find the home folder for the store");
    return utf8_path(home) / ".local" / "share" / "brenvald" / "certstore";
}
#else
fs::path cert_store_dir() {
    const char* store = std::getenv("BRENVALD_CERT_STORE");
    if (store && *store) return fs::path(store);
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data) return fs::path(data) / "brenvald" / "certstore";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        if (pw) home = pw->pw_dir;
    }
    if (!home || !*home) throw std::runtime_error("Cannot find the home folder for the store");
    return fs::path(home) / ".local" / "share" / "brenvald" / "certstore";
}
#endif

fs::path root_store_dir(const fs::path& store_dir) {
    return store_dir / "root";
}

fs::path ca_store_dir(const fs::path& store_dir) {
    return store_dir / "ca";
}

std::unique_ptr<StoreCertificate> load_certificate_file(const fs::path& file,
                                                        std::vector<StoreProblem>* problems) {
    std::string ext = ascii_lower(file.extension().string());
    if (ext != ".pem" && ext != ".p12" && ext != ".pfx") return nullptr;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return nullptr;
    FileVerdict verdict;
    std::unique_ptr<StoreCertificate> cert;
    std::string bytes;
    errno = 0;
    if (!read_whole_file(file.u8string(), bytes)) {
        verdict.skipped =
            std::string("it cannot be read: ") + (errno ? std::strerror(errno) : "read error");
    } else {
        cert = ext == ".pem" ? load_pem(bytes, verdict) : load_p12(bytes, verdict);
    }
    ERR_clear_error();
    if (cert) cert->file = file;
    if (problems) {
        if (!verdict.skipped.empty()) problems->push_back({file, verdict.skipped, true});
        if (!verdict.key_note.empty()) problems->push_back({file, verdict.key_note, false});
    }
    return cert;
}

std::vector<StoreCertificate> load_store(const fs::path& dir, std::vector<StoreProblem>* problems) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        files.push_back(it->path());
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    std::vector<StoreCertificate> store;
    for (const fs::path& f : files) {
        if (auto c = load_certificate_file(f, problems)) store.push_back(std::move(*c));
    }
    return store;
}

namespace {

// The bytes of valid UTF-8 as they are, any other byte as '?': a file name
// need not be UTF-8, and the line goes where only UTF-8 is taken.
std::string printable_utf8(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;  // the length of the sequence this byte starts
        if (b < 0x80)
            n = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            n = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            n = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            n = 4;
        bool ok = n > 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n > 2) {
            // No overlong forms, surrogates or code points beyond U+10FFFF.
            const auto c = static_cast<unsigned char>(s[i + 1]);
            ok = !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c >= 0xA0) &&
                 !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c >= 0x90);
        }
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        out.append(s, i, n);
        i += n;
    }
    return out;
}

}  // namespace

std::string StoreProblem::text() const {
    return "The certificate file " + printable_utf8(file.u8string()) +
           (skipped ? " is skipped: " : " is used without a private key: ") + reason + ".";
}

ChainStores load_chain_stores(const fs::path& store_dir, std::vector<StoreProblem>* problems) {
    ChainStores out;
    out.root = load_store(root_store_dir(store_dir), problems);
    out.ca = load_store(ca_store_dir(store_dir), problems);
#ifndef _WIN32
    out.system_roots = true;
#endif
    return out;
}

namespace {

// A chain from `cert` through `others` to one of `roots`, and to the system's
// trusted authorities too when `system_roots`; `error` gets the reason when
// there is none.
bool chain_builds(const StoreCertificate& cert, const std::vector<StoreCertificate>& personal,
                  const ChainStores& chain, bool system_roots, std::time_t now, int& error) {
    X509StorePtr trusted_held(X509_STORE_new());
    X509StackPtr others_held(sk_X509_new_null());
    X509StoreCtxPtr ctx_held(X509_STORE_CTX_new());
    X509_STORE* trusted = trusted_held.get();
    STACK_OF(X509)* others = others_held.get();
    X509_STORE_CTX* ctx = ctx_held.get();
    bool ok = trusted && others && ctx;
    for (const StoreCertificate& r : chain.root)
        ok = ok && X509_STORE_add_cert(trusted, r.cert.get()) == 1;
    if (ok && system_roots) X509_STORE_set_default_paths(trusted);
    // Borrowed: the stack is freed without its certificates.
    for (const auto* list : {&personal, &chain.ca})
        for (const StoreCertificate& c : *list) ok = ok && sk_X509_push(others, c.cert.get()) > 0;
    ok = ok && X509_STORE_CTX_init(ctx, trusted, cert.cert.get(), others) == 1;
    error = X509_V_OK;
    if (ok) {
        X509_STORE_CTX_set_time(ctx, 0, now);
        ok = X509_verify_cert(ctx) == 1;
        if (!ok) error = X509_STORE_CTX_get_error(ctx);
    }
    ERR_clear_error();
    return ok;
}

// The chain ended at a certificate whose issuer the stores lack: the one case
// in which the system's authorities can make a difference.
bool issuer_missing(int error) {
    return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
           error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
           error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

}  // namespace

bool chain_is_trusted(const StoreCertificate& cert, const std::vector<StoreCertificate>& personal,
                      const ChainStores& chain, std::time_t now) {
    // The system's bundle takes longer to read than the rest of a run: it is
    // read only when the store's own certificates end without an anchor.
    int error = X509_V_OK;
    if (chain_builds(cert, personal, chain, false, now, error)) return true;
    return chain.system_roots && issuer_missing(error) &&
           chain_builds(cert, personal, chain, true, now, error);
}

const StoreCertificate* find_by_thumbprint(const std::vector<StoreCertificate>& store,
                                           std::string_view thumbprint,
                                           const ChainStores* valid_only) {
    std::time_t now = std::time(nullptr);
    for (const StoreCertificate& c : store) {
        if (equal_ignoring_ascii_case(c.thumbprint(), thumbprint) &&
            (!valid_only || chain_is_trusted(c, store, *valid_only, now)))
            return &c;
    }
    return nullptr;
}

std::string base64_line(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string windows_local_time(std::time_t t) {
    const std::tm tm = local_time(t);
    int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, hour12, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

CertificateInfo certificate_record(const StoreCertificate& c) {
    // .NET's GetPublicKey: the content of the subjectPublicKey bit string,
    // for RSA the DER RSAPublicKey.
    const ASN1_BIT_STRING* key_bits = X509_get0_pubkey_bitstr(c.cert.get());
    std::string der = c.der();
    CertificateInfo r = CertificateInfo::object();
    r["success"] = true;
    r["error"] = "";
    r["subject"] = c.subject();
    r["issuer"] = c.issuer();
    r["thumbprint"] = c.thumbprint();
    r["serialNumber"] = c.serial_number();
    r["validFrom"] = windows_local_time(c.not_before());
    r["validTo"] = windows_local_time(c.not_after());
    r["pinVerified"] = true;
    r["publicKey"] = key_bits ? base64_line(ASN1_STRING_get0_data(key_bits),
                                            static_cast<std::size_t>(ASN1_STRING_length(key_bits)))
                              : std::string();
    r["signatureData"] = "";
    r["certificate"] = base64_line(der);
    return r;
}

}  // namespace brenvald
