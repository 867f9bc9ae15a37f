#pragma once
// Distinguished names written the way Windows writes them (X509Certificate2
// Subject and Issuer), so that what the stand-in prints and what the engine
// stores match what a Windows machine would show for the same certificate.

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One part of a name: its attribute type as written and its value without
// quoting. A relative name is one or more parts joined by "+".
using NamePart = std::pair<std::string, std::string>;
using RelativeName = std::vector<NamePart>;

// The parts of a certificate name, most specific first, values as text.
std::vector<RelativeName> windows_name_parts(const X509_NAME* name);

// Reads a name in the Windows form (or RFC 4514's): parts separated by "," or
// ";", "+" inside a relative name, values in double quotes (a doubled quote
// inside) or with backslash escapes. Nothing when the text is not a name.
std::optional<std::vector<RelativeName>> parse_distinguished_name(std::string_view text);

// True when `text` names exactly `name`: the same relative names, most
// specific first (as Windows and RFC 4514 write them) or in the certificate's
// own order (as OpenSSL prints it); attribute types compared by what they
// denote, whatever their case (S and ST, E and emailAddress, cn and CN,
// OID.2.5.4.3 and CN); values compared exactly, as the certificate holds
// them. An empty text names nothing.
bool same_distinguished_name(std::string_view text, const X509_NAME* name);

}  // namespace brenvald
