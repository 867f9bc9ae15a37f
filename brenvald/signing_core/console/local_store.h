#pragma once
// The certificate store of our own that the PowerShell stand-in reads off
// Windows: a folder of certificate files, where `demo-cert` can put a test
// certificate and whose folder a user without certificates is pointed to.
// On Windows the store is the system's: there is none of this, and the
// console offers no `demo-cert`.

#include <iosfwd>
#include <string>

#include "brenvald/common/certificate_info.h"

namespace brenvald {

// Whether this build has such a store.
bool has_local_store();

// For a user with no certificate to sign with: which folder the store is read
// from, whether it is missing, and how to make a test certificate. Nothing on
// Windows.
void explain_empty_store(std::ostream& err);

struct DemoCertificate {
    CertificateInfo record;  // as the certificate selection would give it
    std::string store;       // the store folder, UTF-8
    std::string subject;
    std::string thumbprint;
    std::string key_file;  // the store's file that holds it with its private key, UTF-8
    std::string root_file;  // its copy in the store's Root, which makes it trusted, UTF-8
};

// A self-signed TEST certificate with its key, made and put into the store,
// and trusted there.
// Raises on failure, and on Windows always.
DemoCertificate make_demo_certificate();

}  // namespace brenvald
