#include "brenvald/remote/https_request.h"

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <algorithm>
#include <stdexcept>

#include "brenvald/remote/tls_chain_check.h"

namespace brenvald {
namespace {

// The platform's proxies for each request: Windows' settings, or https_proxy
// and no_proxy from the environment.
class SystemProxies : public QNetworkProxyFactory {
  public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

const char* protocol_name(QSsl::SslProtocol p) {
    switch (p) {
        case QSsl::TlsV1_0:
            return "TLS 1.0";
        case QSsl::TlsV1_1:
            return "TLS 1.1";
        case QSsl::TlsV1_2:
            return "TLS 1.2";
        case QSsl::TlsV1_3:
            return "TLS 1.3";
        default:
            return nullptr;
    }
}

// Why a handshake failed without a certificate error: a second handshake,
// through the same proxy, that accepts every version the TLS library knows
// and checks nothing, only to learn which version the server speaks; or, when
// it fails too, the library's own reason. Nothing is sent over it. Bounded by
// `ms`, since the event loop waits meanwhile.
std::string handshake_failure_reason(const QUrl& url, const QNetworkProxy& proxy, int ms) {
    QSslSocket probe;
    probe.setProxy(proxy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    ssl.setProtocol(QSsl::AnyProtocol);
    // OpenSSL's own settings (other TLS back ends pass over them): the oldest
    // versions too, which the system's settings and security level hide.
    ssl.setBackendConfigurationOption("MinProtocol", QByteArray("TLSv1"));
    ssl.setBackendConfigurationOption("CipherString", QByteArray("DEFAULT:@SECLEVEL=0"));
    probe.setSslConfiguration(ssl);
    probe.connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    if (probe.waitForEncrypted(ms)) {
        const QSsl::SslProtocol version = probe.sessionProtocol();
        probe.abort();
        if (version != QSsl::TlsV1_2 && version != QSsl::TlsV1_3) {
            const char* name = protocol_name(version);
            return std::string("the server offers only ") + (name ? name : "an old TLS version") +
                   ", which this program refuses (it needs TLS 1.2 or later)";
        }
        return {};
    }
    return probe.errorString().toStdString();
}

}  // namespace

HttpsPost::HttpsPost(const QUrl& url, const QByteArray& authorization, const QByteArray& body,
                     const HttpsRequestSettings& settings, Done done, QObject* parent)
    : QObject(parent), settings_(settings), done_(std::move(done)) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!settings_.ca_bundle.empty()) {
        bundle_ = QSslCertificate::fromPath(QString::fromStdString(settings_.ca_bundle), QSsl::Pem,
                                            QSslCertificate::PatternSyntax::FixedString);
        if (bundle_.isEmpty())
            throw std::runtime_error("the CA bundle " + settings_.ca_bundle +
                                     " holds no certificate");
        ssl.setCaCertificates(bundle_);
    }
    host_ = url.host();

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(ssl);

    url_ = url;
    nam_.setProxyFactory(new SystemProxies);  // owned by the manager
    // No credentials are configured for a proxy: its demand for them ends the
    // request at once, and says so, instead of a vaguer failure later.
    connect(&nam_, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [this](const QNetworkProxy& proxy, QAuthenticator*) {
                const std::string demand = proxy_demand(proxy);
                QTimer::singleShot(0, this, [this, demand] { fail(demand); });
            });
    reply_.reset(nam_.post(request, body));
    started_.start();

    // One deadline from the start, never restarted: an answer dripped an
    // octet at a time ends at the same moment as one that never comes.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        const std::string after = " after " + std::to_string(settings_.deadline_ms) + " ms";
        fail(connected_ ? "timed out waiting for the answer" + after
                        : "timed out connecting" + after);
    });
    // With a bundle the server must chain to it, and to it alone: checked
    // here too, since Windows' TLS takes no authorities from the program
    // (it reports the bundle's root as unknown, and would accept one of the
    // system's).
    connect(reply_.get(), &QNetworkReply::encrypted, this, [this] {
        connected_ = true;
        if (bundle_.isEmpty()) return;
        const std::string why = check_chain_against_bundle(
            reply_->sslConfiguration().peerCertificateChain(), bundle_, host_);
        if (!why.empty()) fail(why);
    });
    connect(reply_.get(), &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) {
                if (received > settings_.max_answer_bytes || total > settings_.max_answer_bytes)
                    fail("the answer is larger than " +
                         std::to_string(settings_.max_answer_bytes) + " bytes");
            });
    connect(reply_.get(), &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > settings_.max_answer_bytes)
            fail("the answer is larger than " + std::to_string(settings_.max_answer_bytes) +
                 " bytes");
    });
    connect(reply_.get(), &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        if (!bundle_.isEmpty() &&
            check_chain_against_bundle(reply_->sslConfiguration().peerCertificateChain(),
                                       bundle_, host_)
                .empty()) {
            reply_->ignoreSslErrors(errors);
            return;
        }
        for (const QSslError& e : errors) tls_errors_ << e.errorString();
    });
    connect(reply_.get(), &QNetworkReply::finished, this, &HttpsPost::on_finished);
    deadline_.start(settings_.deadline_ms);
}

HttpsPost::~HttpsPost() {
    if (reply_ && !reply_->isFinished()) {
        // Disconnected first, because abort emits finished at once and would run the callback from
        // a half-destroyed object.
        reply_->disconnect(this);
        reply_->abort();
    }
}

void HttpsPost::fail(const std::string& error) {
    if (finished_) return;
    // Must be set before the abort, since on_finished reads it during that call.
    failure_ = error;
    reply_->abort();  // finishes the reply, and so calls on_finished
}

void HttpsPost::on_finished() {
    if (finished_) return;
    finished_ = true;
    deadline_.stop();
    HttpAnswer answer;
    std::string error = failure_;
    if (error.empty()) {
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            answer = {status.toInt(), reply_->readAll()};
        } else if (reply_->error() == QNetworkReply::ProxyAuthenticationRequiredError) {
            error = proxy_demand(proxy_for(url_));
        } else {
            error = reply_->errorString().toStdString();
            // "SSL handshake failed" alone does not say what to mend.
            if (!tls_errors_.isEmpty()) {
                error += ": " + tls_errors_.join(QStringLiteral("; ")).toStdString();
            } else if (reply_->error() == QNetworkReply::SslHandshakeFailedError) {
                const int left = settings_.deadline_ms - static_cast<int>(started_.elapsed());
                const std::string why =
                    handshake_failure_reason(url_, proxy_for(url_), std::clamp(left, 0, 5000));
                if (!why.empty()) error += ": " + why;
            }
        }
    }
    Done done = std::move(done_);
    if (done) done(answer, error);
}

QNetworkProxy HttpsPost::proxy_for(const QUrl& url) {
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    return proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
}

std::string HttpsPost::proxy_demand(const QNetworkProxy& proxy) {
    std::string where = "the proxy";
    if (proxy.type() != QNetworkProxy::NoProxy && !proxy.hostName().isEmpty())
        where += " " + proxy.hostName().toStdString() + ":" + std::to_string(proxy.port());
    return where +
           " demands credentials (407 Proxy Authentication Required), and none are set";
}

// The local loop leaves user input queued, so no window reacts while the
// request runs; start-up waits this way before any window exists.
HttpAnswer post_json(const QUrl& url, const QByteArray& authorization, const QByteArray& body,
                     const HttpsRequestSettings& settings) {
    // The loop and the results are declared before the request, so they outlive it and the
    // references in its callback stay valid.
    QEventLoop loop;
    HttpAnswer answer;
    std::string error;
    bool done = false;
    HttpsPost post(url, authorization, body, settings,
                   [&](const HttpAnswer& a, const std::string& e) {
                       answer = a;
                       error = e;
                       done = true;
                       loop.quit();
                   });
    // Had the request already ended, quit would have had no running loop to stop, and exec would
    // then wait for an end that is past.
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop can also be ended from outside, as when the application quits; the destructor of
    // post then aborts the request.
    if (!done) throw std::runtime_error("the request was interrupted");
    // Thrown here and not in the callback, which Qt calls from its signal handling, where
    // exceptions must not pass.
    if (!error.empty()) throw std::runtime_error(error);
    return answer;
}

}  // namespace brenvald
