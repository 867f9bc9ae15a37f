#pragma once
// Owning pointers for the OpenSSL objects that the engine and the stand-in
// keep (for the libraries that link OpenSSL): one holder that frees with the
// object's own OpenSSL function, and DER decoding straight into it.

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <string_view>

namespace brenvald {

// Frees with `Free` (X509_free, BIO_free, ...), whatever it returns.
template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};

// OpenSslPtr<X509, X509_free>: a unique_ptr that frees with X509_free.
template <typename T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<Free>>;

using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509CrlPtr = OpenSslPtr<X509_CRL, X509_CRL_free>;
using MdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;

// sk_X509_free and OPENSSL_free are macros, so these two have deleters of
// their own.
// A stack that borrows its certificates: freed without them.
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
// A stack that owns its certificates: freed with them.
struct X509OwningStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509OwningStackPtr = std::unique_ptr<STACK_OF(X509), X509OwningStackFree>;
// What OpenSSL allocated for us (i2d_X509's octets, ...).
struct OpenSslBufferFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
using OpenSslBuffer = std::unique_ptr<unsigned char, OpenSslBufferFree>;

// Whether octets may follow the DER object (a certificate file may end with
// a line break; a certificate record's octets are the certificate alone).
enum class TrailingOctets { Refused, Allowed };

// Decodes one DER object with OpenSSL's `decode` (d2i_X509, d2i_PKCS12, ...)
// into `Ptr`: empty when the octets are none, not such an object, or (when
// refused) more than one.
template <typename Ptr, typename Object>
Ptr d2i(Object* (*decode)(Object**, const unsigned char**, long), const void* data,
        std::size_t size, TrailingOctets trailing = TrailingOctets::Refused) {
    if (size == 0 || size > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    const auto* begin = static_cast<const unsigned char*>(data);
    const unsigned char* p = begin;
    Ptr out(decode(nullptr, &p, static_cast<long>(size)));
    if (out && trailing == TrailingOctets::Refused && p != begin + size) out.reset();
    return out;
}

template <typename Ptr, typename Object, typename Octets>
Ptr d2i(Object* (*decode)(Object**, const unsigned char**, long), const Octets& octets,
        TrailingOctets trailing = TrailingOctets::Refused) {
    return d2i<Ptr>(decode, octets.data(), octets.size(), trailing);
}

}  // namespace brenvald
