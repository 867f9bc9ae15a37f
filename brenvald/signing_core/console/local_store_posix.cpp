/*
 * Ties the console to the certificate store folder on systems other than Windows: it explains an
 * unusable store to the user and makes test certificates in it.
 */
#include <filesystem>
#include <ostream>
#include <system_error>

#include "platform/cert_maker.h"
#include "platform/cert_store.h"
#include "brenvald/signing_core/console/local_store.h"

namespace brenvald {

bool has_local_store() { return true; }

void explain_empty_store(std::ostream& err) {
    std::filesystem::path dir;
    try {
        dir = cert_store_dir();
    } catch (const std::exception&) {
        return;  // no home folder: there is no store to point at
    }
    std::error_code ec;
    // With an error_code the check does not throw; a folder that cannot be examined is reported as
    // not existing.
    bool exists = std::filesystem::is_directory(dir, ec);
    err << "The certificate store " << dir.u8string()
        << (exists ? " holds no certificate with a private key." : " does not exist.") << "\n"
        << "`brenvald-sign demo-cert` makes a TEST certificate in it to try the program with.\n";
    err.flush();
}

DemoCertificate make_demo_certificate() {
    const std::filesystem::path store = cert_store_dir();
    std::filesystem::path root_file;
    StoreCertificate cert = create_demo_certificate(store, &root_file);
    // The values are matched to DemoCertificate's fields by position. The last five are all
    // strings, so a swapped pair would still compile.
    return {certificate_record(cert), store.u8string(), cert.subject(), cert.thumbprint(),
            cert.file.u8string(), root_file.u8string()};
}

}  // namespace brenvald
