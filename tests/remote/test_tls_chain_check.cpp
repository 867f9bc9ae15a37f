// The check of a server's chain against the deployment's CA bundle, which the
// client makes itself because Windows' TLS takes no authorities from it.
// Certificates made by the openssl command.

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <string>

#include "brenvald/remote/tls_chain_check.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Makes a small certificate hierarchy in a temporary folder with one shell command, loads the PEM
// files through Qt, and runs check_chain_against_bundle over a table of cases. Each case pairs the
// certificates sent, the server's own first, with a CA bundle and the host asked for. An empty
// answer means the chain holds; otherwise the answer must contain the expected reason. Loading a
// missing file gives an empty list rather than an error, so the command must succeed before the
// table is built.
QList<QSslCertificate> pem(const fs::path& file) {
    // FixedString takes the path literally, so characters in the folder's name are not read as a
    // wildcard pattern.
    return QSslCertificate::fromPath(QString::fromStdString(file.string()), QSsl::Pem,
                                     QSslCertificate::PatternSyntax::FixedString);
}

// srv.pem, expired.pem and client.pem are signed by the same intermediate from one request, so a
// rejection comes from what differs: an end date one day back (-days -1) or the clientAuth usage.
// client.pem names only the DNS host, so its case asks by name.
TEST(TlsChainCheck, TheServerMustChainToTheBundleForItsHostAndBeValid) {
    TempDir dir("brenvald-tls");
    const std::string d = shell_quote(dir.path().string());
    // A root, an intermediate under it, servers under the intermediate; another root.
    const std::string cmd =
        "cd " + d + " && set -e"
        " && printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n' > ca.cnf"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:config.example.org\\nextendedKeyUsage=serverAuth\\n' > srv.cnf"
        " && printf 'subjectAltName=DNS:config.example.org\\nextendedKeyUsage=clientAuth\\n' > cli.cnf"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout root.key"
        "    -out root.pem -days 2 -subj /CN=Root -addext basicConstraints=critical,CA:TRUE 2>/dev/null"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key"
        "    -out other.pem -days 2 -subj /CN=Other -addext basicConstraints=critical,CA:TRUE 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout mid.key"
        "    -out mid.csr -subj /CN=Mid 2>/dev/null"
        " && openssl x509 -req -in mid.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2"
        "    -extfile ca.cnf -out mid.pem 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key"
        "    -out srv.csr -subj /CN=server 2>/dev/null"
        " && openssl x509 -req -in srv.csr -CA mid.pem -CAkey mid.key -CAcreateserial -days 2"
        "    -extfile srv.cnf -out srv.pem 2>/dev/null"
        " && openssl x509 -req -in srv.csr -CA mid.pem -CAkey mid.key -CAcreateserial -days -1"
        "    -extfile srv.cnf -out expired.pem 2>/dev/null"
        " && openssl x509 -req -in srv.csr -CA mid.pem -CAkey mid.key -CAcreateserial -days 2"
        "    -extfile cli.cnf -out client.pem 2>/dev/null";
    std::string out;
    // The steps are joined by &&, so one failing step makes the status nonzero and the test stops
    // here.
    ASSERT_EQ(run_command(cmd, &out), 0) << out;
    const fs::path p = dir.path();
    const auto mid = pem(p / "mid.pem");
    struct Case {
        const char* name;
        // With srv.pem sent alone, a bundle of mid.pem holds although it is no root, while a
        // bundle of root.pem fails because nothing supplies the link between them.
        QList<QSslCertificate> chain, bundle;
        const char* host;
        const char* reason;  // nullptr: it holds
    } cases[] = {
        {"to the bundle's root, by IP", pem(p / "srv.pem") + mid, pem(p / "root.pem"), "127.0.0.1", nullptr},
        {"to the bundle's root, by name", pem(p / "srv.pem") + mid, pem(p / "root.pem"),
         "config.example.org", nullptr},
        {"the intermediate alone in the bundle", pem(p / "srv.pem"), mid, "127.0.0.1", nullptr},
        {"another authority", pem(p / "srv.pem") + mid, pem(p / "other.pem"), "127.0.0.1",
         "unable to get local issuer certificate"},
        {"the intermediate not sent", pem(p / "srv.pem"), pem(p / "root.pem"), "127.0.0.1",
         "unable to get local issuer certificate"},
        {"another host", pem(p / "srv.pem") + mid, pem(p / "root.pem"), "127.0.0.2",
         "IP address mismatch"},
        {"another name", pem(p / "srv.pem") + mid, pem(p / "root.pem"), "evil.example.org",
         "hostname mismatch"},
        {"expired", pem(p / "expired.pem") + mid, pem(p / "root.pem"), "127.0.0.1",
         "certificate has expired"},
        {"not a server's", pem(p / "client.pem") + mid, pem(p / "root.pem"), "config.example.org",
         "unsuitable certificate purpose"},
        {"nothing sent", {}, pem(p / "root.pem"), "127.0.0.1", "the server sent no certificate"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string why = check_chain_against_bundle(k.chain, k.bundle, QString(k.host));
        // A null reason must be handled first, since find() may not be given a null pointer.
        if (!k.reason) {
            EXPECT_EQ(why, "");
        } else {
            // An empty answer contains no reason, so a chain wrongly accepted fails here too.
            EXPECT_NE(why.find(k.reason), std::string::npos) << why;
        }
    }
}

}  // namespace
