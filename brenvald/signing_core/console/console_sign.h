#pragma once
// What the console's `sign` command shares with the others.

#include "brenvald/common/certificate_info.h"

namespace brenvald {

// Where a certificate stands today, from the certificate the record carries.
enum class CertificateValidity { Valid, Expired, NotYetValid, Unknown };
CertificateValidity certificate_validity_now(const CertificateInfo& record);

}  // namespace brenvald
