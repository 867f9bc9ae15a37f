/*
 * Builds X.509 signing certificates with OpenSSL and writes them to store directories as PEM or
 * PKCS#12 files. A certificate is first assembled unsigned, so that a caller can still add
 * extensions, then signed, then encoded in memory and written to a file. The demo certificate runs
 * that whole path and is stored twice: with its key in the store, and without it in the root
 * store. Failures leave as exceptions, and the owning pointers release the OpenSSL objects on the
 * way out.
 */
#include "platform/cert_maker.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "brenvald/common/clock.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/windows_names/windows_names.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace brenvald {

// Takes the oldest entry of the thread's error queue, usually the root cause, and clears the rest,
// so that a later failure does not report a stale one. With an empty queue the message is `what`
// alone.
[[noreturn]] void fail_with_openssl_error(const std::string& what) {
    unsigned long e = ERR_get_error();
    char buf[256] = "";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error(what + (e ? std::string(": ") + buf : std::string()));
}

namespace {

[[noreturn]] void fail(const std::string& what) {
    fail_with_openssl_error(what);
}

// The Windows short name is tried first, then OpenSSL's own names and dotted numbers: "OID.1.2.3"
// is looked up as "1.2.3". The caller may free either result, since ASN1_OBJECT_free leaves the
// built-in objects of OBJ_nid2obj alone.
ASN1_OBJECT* attribute_type(const std::string& field) {
    int nid = windows_attribute_nid(field);
    if (nid != NID_undef) return OBJ_nid2obj(nid);
    std::string text = field.rfind("OID.", 0) == 0 ? field.substr(4) : field;
    ASN1_OBJECT* obj = OBJ_txt2obj(text.c_str(), 0);
    if (!obj) fail("Unknown name attribute " + field);
    return obj;
}

// Appends the parts in the order given. A leading "+" puts a part into the relative name before
// it: {"O", "A"}, {"+CN", "B"} gives one relative name with two attributes, while "CN" without the
// sign would start a second.
void fill_name(X509_NAME* name, const std::vector<std::pair<std::string, std::string>>& parts) {
    for (const auto& [spelled, value] : parts) {
        bool joins = !spelled.empty() && spelled[0] == '+';
        std::string field = joins ? spelled.substr(1) : spelled;
        OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free> type(attribute_type(field));
        int ok = X509_NAME_add_entry_by_OBJ(name, type.get(), MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(value.data()),
                                            static_cast<int>(value.size()), -1, joins ? -1 : 0);
        if (ok != 1) fail("Cannot add " + field + " to a name");
    }
}

// An empty `hex` asks for a random serial; otherwise the text is read as a hexadecimal number.
void set_serial(X509* x, const std::string& hex) {
    BIGNUM* bn = nullptr;
    if (hex.empty()) {
        unsigned char bytes[16];
        if (RAND_bytes(bytes, sizeof bytes) != 1) fail("No random serial");
        // The first octet ends up between 0x01 and 0x7F: 0xFF becomes 0x7F and 0x80 becomes 0x01.
        // A set top bit would need an extra zero octet in DER, and a zero octet would shorten the
        // number.
        bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x01);  // positive, 16 octets
        bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    } else if (BN_hex2bn(&bn, hex.c_str()) == 0) {
        fail("Bad serial " + hex);  // nothing was allocated
    }
    // Owned before the check below, so the number is freed even when that throws.
    OpenSslPtr<BIGNUM, BN_free> held(bn);
    if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x))) fail("Cannot set serial");
}

// Copies the octets, because `data` points into the BIO's own buffer and dies with it.
std::string bio_contents(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

void write_private(const fs::path& path, const std::string& content) {
#ifdef _WIN32
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    if (!f) throw std::runtime_error("Cannot write " + path.u8string());
#else
    // The mode applies from creation, so a new file is never readable by others, and O_NOFOLLOW
    // refuses a symbolic link as the last path component.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot create " + path.string());
    // An existing file keeps its mode through O_TRUNC; a key file must not.
    bool ok = fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    // write may take only part of the content, so `done` moves on by what was accepted. An
    // interrupted call is repeated; a result of zero ends the loop as a failure.
    while (ok && done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Kept now because close can overwrite errno.
    int saved = errno;
    if (close(fd) != 0) ok = false;
    if (!ok)
        throw std::system_error(saved, std::generic_category(), "Cannot write " + path.string());
#endif
}

// Only the last directory gets mode 0700; missing parents get the default mode, and an existing
// directory is left as it is.
void ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path());
#ifdef _WIN32
    fs::create_directory(dir);
#else
    // EEXIST is accepted because another process may create the directory after the check above.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "Cannot create " + dir.string());
#endif
}

}  // namespace

void add_certificate_extension(X509* x, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject, so values such as "hash" are computed
    // from `x` itself.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509ExtensionPtr ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    if (!ext) fail(std::string("Cannot make extension ") + value);
    // X509_add_ext stores a copy, so `ext` still frees its own.
    if (X509_add_ext(x, ext.get(), -1) != 1) fail("Cannot add extension");
}

// Returns the certificate unsigned. The validity limits are offsets from now, so 0 and 31536000
// seconds mean one year from this moment. An empty issuer repeats the subject, as a self-signed
// certificate needs.
X509Ptr new_signing_certificate(EVP_PKEY* key, const NameSpec& subject, const NameSpec& issuer,
                                std::chrono::seconds not_before, std::chrono::seconds not_after,
                                const std::string& serial_hex) {
    X509Ptr x(X509_new());
    if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) fail("Cannot make a certificate");
    set_serial(x.get(), serial_hex);
    std::time_t now = std::time(nullptr);
    if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), now + not_before.count()) ||
        !ASN1_TIME_set(X509_getm_notAfter(x.get()), now + not_after.count()))
        fail("Cannot set the validity");
    fill_name(X509_get_subject_name(x.get()), subject);
    fill_name(X509_get_issuer_name(x.get()), issuer.empty() ? subject : issuer);
    // Must come before the subject key identifier, which is a hash of this key.
    if (X509_set_pubkey(x.get(), key) != 1) fail("Cannot set the public key");
    add_certificate_extension(x.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_certificate_extension(x.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation");
    add_certificate_extension(x.get(), NID_subject_key_identifier, "hash");
    return x;
}

// Comes after every change to the certificate, since the signature covers its extensions too.
// X509_sign returns the signature's length, hence the test for a positive value.
void sign_certificate(X509* cert, EVP_PKEY* key) {
    if (X509_sign(cert, key, EVP_sha256()) <= 0) fail("Cannot sign the certificate");
}

// Encoding finishes in memory before the directory or file is touched, so a failed encoding leaves
// an existing file intact. `name` is the file's stem and, in PKCS#12, also the friendly name.
fs::path write_to_store(const StoreCertificate& cert, const fs::path& dir, const std::string& name,
                        bool as_p12, bool with_key) {
    EVP_PKEY* key = with_key ? cert.key.get() : nullptr;
    if (with_key && !key) throw std::runtime_error("The certificate has no private key to write");
    BioPtr bio(BIO_new(BIO_s_mem()));
    bool ok = bio != nullptr;
    if (as_p12) {
        OpenSslPtr<PKCS12, PKCS12_free> p12(
            ok ? PKCS12_create("", name.c_str(), key, cert.cert.get(), nullptr, 0, 0, 0, 0, 0)
               : nullptr);
        ok = p12 && i2d_PKCS12_bio(bio.get(), p12.get()) == 1;
    } else {
        ok = ok && PEM_write_bio_X509(bio.get(), cert.cert.get()) == 1;
        if (ok && key)
            ok = PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) ==
                 1;
    }
    if (!ok) fail("Cannot encode the certificate file");
    std::string content = bio_contents(bio.get());
    ensure_private_dir(dir);
    fs::path file = dir / (name + (as_p12 ? ".p12" : ".pem"));
    write_private(file, content);
    return file;
}

fs::path write_to_root_store(const StoreCertificate& cert, const fs::path& store_dir,
                             const std::string& name) {
    // Made first so that it is private itself, rather than created as an ordinary parent should
    // the root directory lie inside it.
    ensure_private_dir(store_dir);
    return write_to_store(cert, root_store_dir(store_dir), name, /*as_p12=*/false,
                          /*with_key=*/false);
}

namespace {

// "2026-12-21T05:40:01.123Z": two demo certificates, even of one second,
// have subjects of their own, so a signer's name tells them apart.
std::string creation_stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The remainder within the second: 1123 ms since the epoch gives 123, and 7 is later padded to
    // ".007Z".
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    const std::tm tm = utc_time(t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03ldZ", ms);
    return std::string(text) + millis;
}

}  // namespace

// `root_file` may be null; otherwise it receives the path of the copy in the root store.
StoreCertificate create_demo_certificate(const fs::path& store_dir, fs::path* root_file) {
    EvpPkeyPtr key(EVP_RSA_gen(2048));
    if (!key) fail("Cannot generate a key");
    X509Ptr x = new_signing_certificate(key.get(),
                                        {{"O", "Brenvald"},
                                         {"OU", "Test certificate - not for real signatures"},
                                         {"CN", "Brenvald Demo Signer " + creation_stamp()}},
                                        {}, std::chrono::seconds(0), std::chrono::hours(24 * 365));
    sign_certificate(x.get(), key.get());
    StoreCertificate c;
    c.cert = std::move(x);
    c.key = std::move(key);
    // The thumbprint is taken after signing, and both files share the name built from its first
    // eight characters.
    const std::string name = "brenvald-demo-" + c.thumbprint().substr(0, 8);
    c.file = write_to_store(c, store_dir, name, /*as_p12=*/false, /*with_key=*/true);
    try {
        fs::path trusted = write_to_root_store(c, store_dir, name);
        if (root_file) *root_file = trusted;
    } catch (...) {
        // Untrusted, it could not sign: no half-made demo certificate stays.
        std::error_code ec;
        // The error code keeps a failed removal from replacing the exception that is rethrown.
        fs::remove(c.file, ec);
        throw;
    }
    return c;
}

}  // namespace brenvald
