#include "tests/support/test_certificates.h"

#include <openssl/x509v3.h>

#include <stdexcept>

namespace brenvald {

namespace {

[[noreturn]] void fail(const std::string& what) {
    fail_with_openssl_error(what);
}

void add_raw_extension(X509* x, const TestCertOptions::RawExtension& raw) {
    ASN1_OBJECT* obj = OBJ_txt2obj(raw.oid.c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    X509_EXTENSION* ext = nullptr;
    if (obj && value &&
        ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(raw.der.data()),
                              static_cast<int>(raw.der.size())) == 1)
        ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, raw.critical ? 1 : 0, value);
    ASN1_OBJECT_free(obj);
    ASN1_OCTET_STRING_free(value);
    if (!ext) fail("Cannot make extension " + raw.oid);
    int ok = X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    if (ok != 1) fail("Cannot add extension " + raw.oid);
}

}  // namespace

StoreCertificate make_test_certificate(const TestCertOptions& o) {
    EvpPkeyPtr key(o.ec_key ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                            : EVP_RSA_gen(static_cast<unsigned int>(o.rsa_bits)));
    if (!key) fail("Cannot generate a key");
    X509Ptr x = new_signing_certificate(key.get(), o.subject, o.issuer, o.not_before, o.not_after,
                                        o.serial_hex);
    if (!o.extended_key_usages.empty()) {
        std::string list;
        for (const std::string& usage : o.extended_key_usages)
            list += (list.empty() ? "" : ",") + usage;
        add_certificate_extension(x.get(), NID_ext_key_usage, list.c_str());
    }
    for (const TestCertOptions::RawExtension& raw : o.raw_extensions)
        add_raw_extension(x.get(), raw);
    sign_certificate(x.get(), key.get());
    StoreCertificate c;
    c.cert = std::move(x);
    c.key = std::move(key);
    return c;
}

}  // namespace brenvald
