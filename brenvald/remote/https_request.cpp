#include "brenvald/remote/https_request.h"

#include <QEventLoop>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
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

    nam_.setProxyFactory(new SystemProxies);  // owned by the manager
    reply_.reset(nam_.post(request, body));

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
        reply_->disconnect(this);
        reply_->abort();
    }
}

void HttpsPost::fail(const std::string& error) {
    if (finished_) return;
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
        } else {
            error = reply_->errorString().toStdString();
            // "SSL handshake failed" alone does not say what to mend.
            if (!tls_errors_.isEmpty())
                error += ": " + tls_errors_.join(QStringLiteral("; ")).toStdString();
        }
    }
    Done done = std::move(done_);
    if (done) done(answer, error);
}

// The local loop leaves user input queued, so no window reacts while the
// request runs; start-up waits this way before any window exists.
HttpAnswer post_json(const QUrl& url, const QByteArray& authorization, const QByteArray& body,
                     const HttpsRequestSettings& settings) {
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
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done) throw std::runtime_error("the request was interrupted");
    if (!error.empty()) throw std::runtime_error(error);
    return answer;
}

}  // namespace brenvald
