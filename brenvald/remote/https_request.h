#pragma once
// One HTTPS POST of a JSON body, waited for on the calling thread.

#include <QByteArray>
#include <QUrl>
#include <string>

namespace brenvald {

struct HttpsRequestSettings {
    std::string ca_bundle;           // PEM file of the only CAs trusted; empty: the system's
    int connect_timeout_ms = 30000;  // until the TLS session stands
    int read_timeout_ms = 30000;     // each wait for data after that
};

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// POSTs `body` as application/json with the given Authorization header. The
// server's certificate and host name are always verified; redirects are not
// followed. Any answer with an HTTP status is returned; everything else (no
// connection, TLS failure, time-out) raises std::runtime_error.
HttpAnswer post_json(const QUrl& url, const QByteArray& authorization, const QByteArray& body,
                     const HttpsRequestSettings& settings);

}  // namespace brenvald
