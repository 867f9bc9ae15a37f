/*
 * Decodes the certificate of a signature, reads its RSA key and verifies signatures with it, and
 * tests a certificate record before use. The three small functions answer failure by value (null,
 * 0 or false), while check_certificate_record builds on the first two and throws. Its tests run
 * from decoding to key size, thumbprint and subject, and all throw the same error code, so only
 * the message tells which one failed first.
 */
#include "brenvald/signing_core/certificate_check.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "brenvald/common/error.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/common/text.h"
#include "brenvald/windows_names/windows_names.h"

namespace brenvald {

X509Ptr decode_certificate(std::string_view base64) {
    Bytes der;
    try {
        der = base64_decode(base64);
    } catch (const std::exception&) {
        // Bad base64 ends as null, as bad DER does, so a caller has one failure to test for.
        return nullptr;
    }
    return d2i<X509Ptr>(d2i_X509, der);  // the certificate alone, no trailing octets
}

int rsa_key_bits(X509* cert) {
    // The key is borrowed from the certificate: it is not freed here and must not outlive it.
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    // An RSA-PSS key has a type id of its own in OpenSSL, so it counts as not RSA here.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
    return EVP_PKEY_get_bits(key);
}

bool rsa_signature_verifies(X509* cert, std::string_view data, const Bytes& signature,
                            HashAlgorithm hash) {
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
    MdCtxPtr md(EVP_MD_CTX_new());
    // Set by EVP_DigestVerifyInit and owned by md, so it is not freed separately and the padding
    // can be set only after that call.
    EVP_PKEY_CTX* pctx = nullptr;
    if (!md || EVP_DigestVerifyInit(md.get(), &pctx, evp_md(hash), nullptr, key) != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
    // OpenSSL answers 1 for a match, and 0 or a negative number otherwise; comparing with 1 keeps
    // an error from passing as true.
    return EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

void check_certificate_record(const CertificateInfo& cert_info) {
    const std::string certificate = cert_text(cert_info, "certificate");
    if (certificate.empty()) throw Error(ErrorCode::CertificateRecordInvalid, "The certificate record has no certificate");
    X509Ptr cert = decode_certificate(certificate);
    if (!cert)
        throw Error(ErrorCode::CertificateRecordInvalid,
            "The certificate of the certificate record is not a base64 DER X.509 certificate");
    const int bits = rsa_key_bits(cert.get());
    // Tested apart from the minimum, so that another kind of key is not reported as an RSA key of
    // 0 bits.
    if (bits == 0)
        throw Error(ErrorCode::CertificateRecordInvalid, "The certificate of the certificate record has no RSA key");
    if (bits < kMinimumValidRsaBits)
        throw Error(ErrorCode::CertificateRecordInvalid, "The RSA key of the certificate record has " +
                                 std::to_string(bits) + " bits; at least " +
                                 std::to_string(kMinimumValidRsaBits) + " are needed");

    // The thumbprint finds the key; a certificate that is not the one it
    // names would go into every signature beside another certificate's key.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert.get(), EVP_sha1(), digest, &len) != 1)
        throw Error(ErrorCode::CertificateRecordInvalid, "Cannot take the thumbprint of the certificate");
    // Both sides are lowered, so a record may write its thumbprint in either case: "AB12" and
    // "ab12" are equal here.
    if (ascii_lower(cert_text(cert_info, "thumbprint")) != ascii_lower(to_upper_hex(digest, len)))
        throw Error(ErrorCode::CertificateRecordInvalid,
            "The thumbprint of the certificate record is not that of its certificate");

    // A subject of nothing but blanks, tabs or line ends counts as absent and is not compared.
    const std::string subject = cert_text(cert_info, "subject");
    if (subject.find_first_not_of(" \t\r\n") != std::string::npos &&
        !same_distinguished_name(subject, X509_get_subject_name(cert.get())))
        throw Error(ErrorCode::CertificateRecordInvalid, "The subject of the certificate record (" + subject +
                                 ") does not name its certificate");
}

}  // namespace brenvald
