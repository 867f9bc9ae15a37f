#include "remote/https_request.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>
#include <stdexcept>

namespace brenvald {

// A blocking POST, as the client's callers expect. The local loop leaves user
// input queued, so no dialog or window reacts while the request runs. A
// deployment CA bundle replaces the system's CAs.
HttpAnswer post_json(const QUrl& url, const QByteArray& authorization, const QByteArray& body,
                     const HttpsRequestSettings& settings) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!settings.ca_bundle.empty()) {
        const auto cas =
            QSslCertificate::fromPath(QString::fromStdString(settings.ca_bundle), QSsl::Pem,
                                      QSslCertificate::PatternSyntax::FixedString);
        if (cas.isEmpty())
            throw std::runtime_error("the CA bundle " + settings.ca_bundle +
                                     " holds no certificate");
        ssl.setCaCertificates(cas);
    }

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(ssl);

    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(nam.post(request, body));

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool connected = false;
    std::string timed_out;
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        timed_out = connected ? "timed out waiting for data" : "timed out connecting";
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::encrypted, [&] {
        connected = true;
        deadline.start(settings.read_timeout_ms);
    });
    auto data_moved = [&] {
        if (connected) deadline.start(settings.read_timeout_ms);
    };
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, data_moved);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, data_moved);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, data_moved);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(settings.connect_timeout_ms);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    if (!timed_out.empty()) throw std::runtime_error(timed_out);
    if (!reply->isFinished()) {
        reply->abort();
        throw std::runtime_error("the request was interrupted");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) throw std::runtime_error(reply->errorString().toStdString());
    return {status.toInt(), reply->readAll()};
}

}  // namespace brenvald
