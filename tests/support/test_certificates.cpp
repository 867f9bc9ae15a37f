/*
 * Builds X.509 certificates and revocation lists in memory with OpenSSL and turns them, and
 * private keys, into PEM text. A certificate starts in new_signing_certificate, then has its
 * issuer and extensions adjusted, and is signed last because the signature covers those fields.
 * The result can serve as issued_by for another certificate or as the issuer of a revocation list,
 * so chains are made from the top down. Failed OpenSSL calls detected here end in fail, which does
 * not return.
 */
#include "tests/support/test_certificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace brenvald {

namespace {

[[noreturn]] void fail(const std::string& what) {
    fail_with_openssl_error(what);
}

void add_raw_extension(X509* x, const TestCertOptions::RawExtension& raw) {
    // The 1 accepts dotted OIDs only, so a name such as "keyUsage" yields null and ends in the
    // failure below.
    ASN1_OBJECT* obj = OBJ_txt2obj(raw.oid.c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    X509_EXTENSION* ext = nullptr;
    if (obj && value &&
        ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(raw.der.data()),
                              static_cast<int>(raw.der.size())) == 1)
        ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, raw.critical ? 1 : 0, value);
    // The extension holds its own copies of the OID and value, so both are freed here whether or
    // not it was made; the free functions accept null.
    ASN1_OBJECT_free(obj);
    ASN1_OCTET_STRING_free(value);
    if (!ext) fail("Cannot make extension " + raw.oid);
    int ok = X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    if (ok != 1) fail("Cannot add extension " + raw.oid);
}

// Does nothing when the extension is absent. X509_delete_ext only detaches it and hands it to the
// caller, hence the free.
void drop_extension(X509* x, int nid) {
    int at = X509_get_ext_by_NID(x, nid, -1);
    if (at >= 0) X509_EXTENSION_free(X509_delete_ext(x, at));
}

// The identifier is copied from the issuer's subject key identifier; with "always", an issuer
// lacking one makes this fail instead of leaving the identifier out.
void add_authority_key_id(X509* x, X509* issuer) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier,
                                              const_cast<char*>("keyid:always"));
    if (!ext) fail("Cannot make the authority key identifier");
    int ok = X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    if (ok != 1) fail("Cannot add the authority key identifier");
}

// The pointer refers to the BIO's own buffer, so the text is copied out while the BIO is still
// alive.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

StoreCertificate make_test_certificate(const TestCertOptions& o) {
    EvpPkeyPtr key(o.ec_key ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                            : EVP_RSA_gen(static_cast<unsigned int>(o.rsa_bits)));
    if (!key) fail("Cannot generate a key");
    X509Ptr x = new_signing_certificate(key.get(), o.subject, o.issuer, o.not_before, o.not_after,
                                        o.serial_hex);
    if (o.issued_by) {
        if (X509_set_issuer_name(x.get(), X509_get_subject_name(o.issued_by->cert.get())) != 1)
            fail("Cannot set the issuer");
        add_authority_key_id(x.get(), o.issued_by->cert.get());
    }
    if (o.ca) {
        // Both extensions are dropped before being added again, since a certificate must not carry
        // two of the same kind.
        drop_extension(x.get(), NID_basic_constraints);
        drop_extension(x.get(), NID_key_usage);
        std::string constraints = "critical,CA:TRUE";
        // A path_length of 0 gives "critical,CA:TRUE,pathlen:0", a CA that may issue end
        // certificates but no further CAs; -1 leaves the length unlimited.
        if (o.path_length >= 0) constraints += ",pathlen:" + std::to_string(o.path_length);
        add_certificate_extension(x.get(), NID_basic_constraints, constraints.c_str());
        add_certificate_extension(x.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Runs after the CA block, so an explicit key usage also replaces the CA's usages.
    if (!o.key_usage.empty()) {
        drop_extension(x.get(), NID_key_usage);
        add_certificate_extension(x.get(), NID_key_usage, o.key_usage.c_str());
    }
    if (!o.extended_key_usages.empty()) {
        std::string list;
        for (const std::string& usage : o.extended_key_usages)
            list += (list.empty() ? "" : ",") + usage;
        add_certificate_extension(x.get(), NID_ext_key_usage, list.c_str());
    }
    // Nothing is dropped first, so a raw extension can duplicate one already present.
    for (const TestCertOptions::RawExtension& raw : o.raw_extensions)
        add_raw_extension(x.get(), raw);
    sign_certificate(x.get(), o.issued_by ? o.issued_by->key.get() : key.get());
    StoreCertificate c;
    c.cert = std::move(x);
    c.key = std::move(key);
    return c;
}

std::string make_test_crl(const StoreCertificate& issuer,
                          const std::vector<const StoreCertificate*>& revoked,
                          std::chrono::seconds next_update, EVP_PKEY* signing_key) {
    std::unique_ptr<X509_CRL, void (*)(X509_CRL*)> crl(X509_CRL_new(), X509_CRL_free);
    // Version numbers are encoded from zero: 1 means a v2 list.
    if (!crl || X509_CRL_set_version(crl.get(), 1) != 1 ||
        X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.cert.get())) != 1)
        fail("Cannot make a revocation list");
    // With next_update at +30 days the minimum is -3600, so the list was issued an hour ago. At
    // -86400 it is -90000: issued 25 hours ago and due 24 hours ago, which keeps the issue time
    // before the due time.
    const std::time_t now = std::time(nullptr);
    // An overdue list was issued before it fell due.
    const std::time_t issued = now + std::min<long long>(-3600, next_update.count() - 3600);
    std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> last(ASN1_TIME_set(nullptr, issued),
                                                          ASN1_TIME_free);
    std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> next(
        ASN1_TIME_set(nullptr, now + next_update.count()), ASN1_TIME_free);
    if (!last || !next || X509_CRL_set1_lastUpdate(crl.get(), last.get()) != 1 ||
        X509_CRL_set1_nextUpdate(crl.get(), next.get()) != 1)
        fail("Cannot date the revocation list");
    // An entry holds only a serial, so it matters only for certificates that this issuer issued.
    for (const StoreCertificate* c : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        if (!entry ||
            X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(c->cert.get())) != 1 ||
            X509_REVOKED_set_revocationDate(entry, last.get()) != 1 ||
            X509_CRL_add0_revoked(crl.get(), entry) != 1) {
            // The list takes ownership of an entry only when adding it succeeds, so on failure it
            // is still freed here.
            X509_REVOKED_free(entry);
            fail("Cannot list a revoked certificate");
        }
    }
    // Sorts the entries by serial, before signing because the signature covers their order.
    X509_CRL_sort(crl.get());
    // Returns the signature's size, not 1, on success. A foreign signing_key gives a list that
    // names the issuer but does not verify with its key.
    if (X509_CRL_sign(crl.get(), signing_key ? signing_key : issuer.key.get(), EVP_sha256()) <= 0)
        fail("Cannot sign the revocation list");
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509_CRL(bio.get(), crl.get()) != 1)
        fail("Cannot encode the revocation list");
    return bio_text(bio.get());
}

std::string certificate_pem(const StoreCertificate& cert) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), cert.cert.get()) != 1)
        fail("Cannot encode the certificate");
    return bio_text(bio.get());
}

std::string private_key_pem(const StoreCertificate& cert) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // A certificate held without its key is refused. The null cipher writes the key unencrypted,
    // so no passphrase is needed to read it.
    if (!bio || !cert.key ||
        PEM_write_bio_PrivateKey(bio.get(), cert.key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1)
        fail("Cannot encode the private key");
    return bio_text(bio.get());
}

}  // namespace brenvald
