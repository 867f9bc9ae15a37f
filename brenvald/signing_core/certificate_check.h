#pragma once
// The certificate of a signature: decoding it from a record or a document,
// checking an RSA-SHA1 signature with its key, and checking that a
// certificate record holds together before any key is reached.

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "brenvald/common/openssl_ptr.h"
#include "brenvald/common/certificate_info.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signature_algorithm.h"

namespace brenvald {

// RSA keys shorter than this are factored cheaply: anybody can make a
// signature with them, so none made with one is valid. (Trusting a signer
// asks for more: kMinimumTrustedRsaBits in trust.cpp.)
inline constexpr int kMinimumValidRsaBits = 1024;

// The certificate whose DER encoding `base64` holds; null when the text is not
// base64 of exactly one DER certificate.
X509Ptr decode_certificate(std::string_view base64);

// The size of the certificate's RSA key in bits; 0 when the key is not RSA.
int rsa_key_bits(X509* cert);

// RSASSA-PKCS1-v1_5 with `hash` over `data`, checked with the certificate's key.
bool rsa_signature_verifies(X509* cert, std::string_view data, const Bytes& signature,
                            HashAlgorithm hash);

// Raises, with a message that says what is wrong, unless the record's
// `certificate` is a base64 DER X.509 certificate with an RSA key of at least
// kMinimumValidRsaBits, its `thumbprint` is that certificate's, and its `subject`,
// when it has one, names that certificate's subject.
void check_certificate_record(const CertificateInfo& cert_info);

}  // namespace brenvald
