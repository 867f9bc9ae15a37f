#pragma once
// One HTTPS POST of a JSON body: in the background, told by a callback, or
// waited for on the calling thread.

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

class QNetworkProxy;
class QNetworkReply;

namespace brenvald {

struct HttpsRequestSettings {
    std::string ca_bundle;           // PEM file of the only CAs trusted; empty: the system's
    // The whole request, from its start to the answer's last octet, however
    // slowly the octets come.
    int deadline_ms = 30000;
    qint64 max_answer_bytes = 5 * 1024 * 1024;  // a larger answer is refused
};

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// POSTs `body` as application/json with the given Authorization header, on
// the thread that makes it, without blocking it. The server's certificate and
// host name are always verified; redirects are not followed; the system's
// proxy settings apply (Windows' own; https_proxy and no_proxy elsewhere).
// `done` is called once, from the event loop, with the answer (any HTTP
// status) or, when there is none, an empty answer and the reason: no
// connection, a TLS failure naming its errors (or the protocol version the
// server offers, when it offers only one that is refused), a proxy that
// demands credentials, the deadline passed, an answer over the size limit.
class HttpsPost : public QObject {
    Q_OBJECT

  public:
    using Done = std::function<void(const HttpAnswer& answer, const std::string& error)>;

    // Raises std::runtime_error when the request cannot be made at all (a CA
    // bundle without certificates).
    HttpsPost(const QUrl& url, const QByteArray& authorization, const QByteArray& body,
              const HttpsRequestSettings& settings, Done done, QObject* parent = nullptr);
    ~HttpsPost() override;

    bool finished() const { return finished_; }

  private:
    void fail(const std::string& error);
    void on_finished();
    // The proxy the system's settings give for `url`, or none.
    static QNetworkProxy proxy_for(const QUrl& url);
    // What a proxy's 407 means here.
    static std::string proxy_demand(const QNetworkProxy& proxy);

    HttpsRequestSettings settings_;
    Done done_;
    QUrl url_;
    QElapsedTimer started_;
    QNetworkAccessManager nam_;
    std::unique_ptr<QNetworkReply> reply_;
    QTimer deadline_;
    bool connected_ = false;
    bool finished_ = false;
    std::string failure_;
    QStringList tls_errors_;
    QList<QSslCertificate> bundle_;  // the deployment's CAs, when it names a bundle
    QString host_;
};

// The same POST, waited for: returns the answer or raises std::runtime_error
// with the reason. User input stays queued while it waits.
HttpAnswer post_json(const QUrl& url, const QByteArray& authorization, const QByteArray& body,
                     const HttpsRequestSettings& settings);

}  // namespace brenvald
