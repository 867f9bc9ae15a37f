#pragma once
// The console's `sign` command.

#include <iosfwd>
#include <string>
#include <vector>

#include "brenvald/common/certificate_info.h"

namespace brenvald {

// Where a certificate stands today, from the certificate the record carries.
enum class CertificateValidity { Valid, Expired, NotYetValid, Unknown };
CertificateValidity certificate_validity_now(const CertificateInfo& record);

// `args` are the arguments after "sign".
int command_sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace brenvald
