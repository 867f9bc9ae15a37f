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

// The format's elements (in kFormatNamespace). SignedInfo is also the local
// name of a signature's SignedInfo (in kDsigNamespace): one name, two namespaces.
inline constexpr const char* kSignedRootElement = "SignedRoot";
inline constexpr const char* kSigningAppInfoElement = "SigningAppInfo";
inline constexpr const char* kApplicationNameElement = "ApplicationName";
inline constexpr const char* kApplicationVersionElement = "ApplicationVersion";
inline constexpr const char* kSignedObjectElement = "SignedObject";
inline constexpr const char* kSignedInfoElement = "SignedInfo";
inline constexpr const char* kDataElement = "Data";
inline constexpr const char* kOptionalDataParamsElement = "OptionalDataParams";
inline constexpr const char* kFileNameElement = "FileName";
inline constexpr const char* kContentCreationTimeElement = "ContentCreationTime";

// A signature's elements (in kDsigNamespace), beside kSignedInfoElement.
inline constexpr const char* kSignatureElement = "Signature";
inline constexpr const char* kCanonicalizationMethodElement = "CanonicalizationMethod";
inline constexpr const char* kSignatureMethodElement = "SignatureMethod";
inline constexpr const char* kReferenceElement = "Reference";
inline constexpr const char* kTransformsElement = "Transforms";
inline constexpr const char* kTransformElement = "Transform";
inline constexpr const char* kDigestMethodElement = "DigestMethod";
inline constexpr const char* kDigestValueElement = "DigestValue";
inline constexpr const char* kSignatureValueElement = "SignatureValue";
inline constexpr const char* kKeyInfoElement = "KeyInfo";
inline constexpr const char* kX509DataElement = "X509Data";
inline constexpr const char* kX509SubjectNameElement = "X509SubjectName";
inline constexpr const char* kX509CertificateElement = "X509Certificate";

}  // namespace brenvald
