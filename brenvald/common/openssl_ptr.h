#pragma once
// Owning pointers for the OpenSSL objects that the engine and the stand-in
// keep (for the libraries that link OpenSSL).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace brenvald {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

}  // namespace brenvald
