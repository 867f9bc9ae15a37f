#pragma once
// Every XML name of the signed-document format and of its signatures, defined
// once for the code that writes documents and the code that checks them.

namespace brenvald {

// The format's prefix and namespace, fixed by the outside format; recognition
// relies on the word "xmldigsig" in the namespace name.
inline constexpr const char* kFormatPrefix = "sdoc";
inline constexpr const char* kFormatNamespace = "urn:brenvald:xmldigsig:signed-document:1.0";
inline constexpr const char* kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The algorithms of the signatures the system writes and accepts
// (signature_algorithm.h pairs them).
inline constexpr const char* kC14nAlgorithm = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr const char* kRsaSha1Algorithm = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr const char* kEnvelopedAlgorithm =
    "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr const char* kSha1Algorithm = "http://www.w3.org/2000/09/xmldsig#sha1";
inline constexpr const char* kRsaSha256Algorithm =
    "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* kSha256Algorithm = "http://www.w3.org/2001/04/xmlenc#sha256";

}  // namespace brenvald
