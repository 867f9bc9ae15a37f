#pragma once
// Choosing the certificate to sign with, and finding certificates in the
// store, through generated PowerShell scripts that report one JSON block.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brenvald/common/certificate_info.h"

namespace brenvald {

inline constexpr const char* kCertificateSelectorScript = "CertificateSelector.ps1";
inline constexpr const char* kCertificateLookupScript = "CertificateLookup.ps1";

// Writes the selection script into a new file of the per-user temporary
// folder under a unique form of "CertificateSelector.ps1" (unique_file_name)
// and returns it; the caller removes it.
std::filesystem::path create_powershell_script();

// Shows the platform's certificate chooser over the smart-card certificates
// (all certificates with a private key when there are none). No record when
// the script did not run to its end or its output was unreadable; never raises.
std::optional<CertificateInfo> run_powershell_certificate_selector();

// The certificates the chooser would offer, or with a thumbprint the store's
// certificate of that thumbprint, as records, without a dialog. Raises with a
// clear message when the script fails.
std::vector<CertificateInfo> find_store_certificates(const std::string& thumbprint = "");

// The lookup script's text with `thumbprint` (empty: every certificate the
// chooser would offer) inserted as a literal.
std::string build_certificate_lookup_script(const std::string& thumbprint);

}  // namespace brenvald
