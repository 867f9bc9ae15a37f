#pragma once
// Distinguished names written the way Windows writes them (X509Certificate2
// Subject and Issuer), so that what the stand-in prints and what the engine
// stores match what a Windows machine would show for the same certificate.

#include <openssl/x509.h>

#include <string>

namespace brenvald {

// Most specific part first, ", " between parts, " + " inside a multi-valued
// part, Windows short names (S for stateOrProvinceName, E for emailAddress,
// OID.n.n.n for names Windows does not know), and a value in double quotes,
// with inner quotes doubled, when it holds a character that would otherwise
// end or split it.
std::string windows_distinguished_name(const X509_NAME* name);

// The short name Windows uses for an attribute type, e.g. "S" or "OID.1.2.3".
std::string windows_attribute_name(const ASN1_OBJECT* type);

// The attribute type for a Windows short name such as "S"; NID_undef when
// Windows has no short name of that spelling.
int windows_attribute_nid(const std::string& short_name);

}  // namespace brenvald
