#include "certificate_selector.h"

#include <stdexcept>

namespace brenvald {

std::filesystem::path create_powershell_script() {
    throw std::runtime_error("Certificate selection is not built yet");
}

std::optional<CertificateInfo> run_powershell_certificate_selector() { return std::nullopt; }

std::vector<CertificateInfo> find_store_certificates(const std::string&) {
    throw std::runtime_error("Certificate lookup is not built yet");
}

}  // namespace brenvald
