/*
 * Runs OpenSSL's chain verification on Qt's certificates, with the given bundle as the only source
 * of trust. Each certificate crosses over as DER: the bundle fills the store, the first of the
 * chain is the one judged, and the rest are untrusted helpers for building a path. Every failure
 * returns a sentence, and only a completed verification returns the empty string.
 */
#include "brenvald/remote/tls_chain_check.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QHostAddress>
#include <memory>

namespace brenvald {
namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr to_x509(const QSslCertificate& c) {
    const QByteArray der = c.toDer();
    // d2i_X509 moves the pointer it is given, so it gets this copy; it returns null for bytes it
    // cannot parse.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, der.size()));
}

}  // namespace

std::string check_chain_against_bundle(const QList<QSslCertificate>& chain,
                                       const QList<QSslCertificate>& bundle, const QString& host) {
    if (chain.isEmpty()) return "the server sent no certificate";
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    if (!store || !untrusted || !ctx) return "out of memory checking the server's certificate";
    int anchors = 0;
    for (const QSslCertificate& c : bundle) {
        X509Ptr x = to_x509(c);
        // The store takes its own reference, so x may be freed at the end of each round.
        // Unreadable certificates are skipped, not fatal.
        if (x && X509_STORE_add_cert(store.get(), x.get()) == 1) ++anchors;
    }
    if (anchors == 0) return "the CA bundle holds no usable certificate";
    X509Ptr leaf = to_x509(chain.front());
    if (!leaf) return "the server's certificate cannot be read";
    for (int i = 1; i < chain.size(); ++i) {
        X509Ptr x = to_x509(chain[i]);
        // The stack takes over the pointer without adding a reference, so x lets go only after a
        // successful push; otherwise it would be freed twice or leaked.
        if (x && sk_X509_push(untrusted.get(), x.get()) > 0) x.release();
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return "out of memory checking the server's certificate";
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // Any certificate of the bundle is an anchor, an intermediate too.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    const QByteArray name = host.toUtf8();
    const bool set = QHostAddress(host).isNull()
                         ? X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size()) == 1
                         : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    if (!set) return "the host name " + name.toStdString() + " cannot be checked";
    if (X509_verify_cert(ctx.get()) == 1) return {};
    return std::string("the server's certificate does not chain to the CA bundle: ") +
           X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

}  // namespace brenvald
