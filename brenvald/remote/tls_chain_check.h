#pragma once
// The server's certificate checked against the deployment's CA bundle by
// OpenSSL, whatever TLS the platform's Qt uses: Windows' own (Schannel)
// trusts only the system's roots and takes no authorities from the program,
// so the bundle would otherwise count for nothing there.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <string>

namespace brenvald {

// Whether `chain` (the server's certificate first, then what the handshake
// sent with it) leads to one of the bundle's certificates (a root or an
// intermediate), each certificate
// valid now, the first fit for a TLS server and issued to `host` (a name or
// an IP address). Empty when it holds, else the reason, in English.
std::string check_chain_against_bundle(const QList<QSslCertificate>& chain,
                                       const QList<QSslCertificate>& bundle, const QString& host);

}  // namespace brenvald
