#include "platform/cert_selection.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "brenvald/common/openssl_ptr.h"
#include "brenvald/common/text.h"

namespace brenvald {

namespace {

struct FriendlyName {
    const char* oid;
    const char* name;
};

// The names Windows gives the OIDs that certificates of this kind carry.
const FriendlyName kFriendlyNames[] = {
    {"2.5.29.14", "Subject Key Identifier"},
    {"2.5.29.15", "Key Usage"},
    {"2.5.29.17", "Subject Alternative Name"},
    {"2.5.29.18", "Issuer Alternative Name"},
    {"2.5.29.19", "Basic Constraints"},
    {"2.5.29.31", "CRL Distribution Points"},
    {"2.5.29.32", "Certificate Policies"},
    {"2.5.29.35", "Authority Key Identifier"},
    {"2.5.29.37", "Enhanced Key Usage"},
    {"1.3.6.1.5.5.7.1.1", "Authority Information Access"},
    {"1.3.6.1.5.5.7.3.1", "Server Authentication"},
    {"1.3.6.1.5.5.7.3.2", "Client Authentication"},
    {"1.3.6.1.5.5.7.3.3", "Code Signing"},
    {"1.3.6.1.5.5.7.3.4", "Secure Email"},
    {"1.3.6.1.5.5.7.3.8", "Time Stamping"},
    {"1.3.6.1.5.5.7.3.9", "OCSP Signing"},
    {"1.3.6.1.4.1.311.10.3.4", "Encrypting File System"},
    {"1.3.6.1.4.1.311.10.3.12", "Document Signing"},
    {"1.3.6.1.4.1.311.20.2", "Certificate Template Name"},
    {"1.3.6.1.4.1.311.20.2.2", "Smart Card Logon"},
    {"1.3.6.1.4.1.311.21.7", "Certificate Template Information"},
    {"1.3.6.1.4.1.311.21.10", "Application Policies"},
    {"1.2.840.113549.1.9.15", "SMIME Capabilities"},
    {"2.16.840.1.113730.1.1", "Netscape Cert Type"},
};

const char* const kSmartCardLogonOid = "1.3.6.1.4.1.311.20.2.2";
// By OID: the friendly name is translated on Windows in other languages.
const char* const kEnhancedKeyUsageOid = "2.5.29.37";


std::string dotted(const ASN1_OBJECT* obj) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        throw std::runtime_error("Cannot read an object identifier");
    return buf;
}

std::string extension_name(const X509_EXTENSION* ext) {
    return oid_friendly_name(dotted(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext))));
}

// The usages of an Enhanced Key Usage extension, decoded as .NET decodes them
// when EnhancedKeyUsages is read.
std::vector<std::string> enhanced_key_usages(const X509_EXTENSION* ext) {
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
    const unsigned char* p = ASN1_STRING_get0_data(value);
    long len = ASN1_STRING_length(value);
    const auto eku = d2i<OpenSslPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>(
        d2i_EXTENDED_KEY_USAGE, p, len > 0 ? static_cast<std::size_t>(len) : 0);
    if (!eku) {
        bool sequence = len > 0 && ASN1_STRING_get0_data(value)[0] == 0x30;
        throw std::runtime_error(std::string("Exception getting \"EnhancedKeyUsages\": \"") +
                                 (sequence ? "ASN1 corrupted data." : "ASN1 bad tag value met.") +
                                 "\"");
    }
    std::vector<std::string> usages;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i)
        usages.push_back(dotted(sk_ASN1_OBJECT_value(eku.get(), i)));
    return usages;
}

bool named_for_smart_cards(const X509* cert) {
    // Trouble reading an extension here is no match, as in the script.
    try {
        for (int i = 0; i < X509_get_ext_count(cert); ++i) {
            const X509_EXTENSION* ext = X509_get_ext(cert, i);
            if (ext && like_contains(extension_name(ext), "Smart Card")) return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

bool lists_smart_card_logon(const X509* cert) {
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        const X509_EXTENSION* ext = X509_get_ext(cert, i);
        if (!ext || dotted(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext))) !=
                        kEnhancedKeyUsageOid)
            continue;
        // PowerShell passes over a property whose getter throws: the script's
        // `$eku.EnhancedKeyUsages` of a list that does not decode is $null,
        // no usage at all, and the walk goes on.
        std::vector<std::string> usages;
        try {
            usages = enhanced_key_usages(ext);
        } catch (const std::runtime_error&) {
            continue;
        }
        for (const std::string& usage : usages) {
            if (equal_ignoring_ascii_case(oid_friendly_name(usage), "Smart Card Logon") ||
                usage == kSmartCardLogonOid)
                return true;
        }
    }
    return false;
}

void append_json_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == '\'') {
            // Windows PowerShell's serializer also keeps these out of HTML and script.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void append_json(std::string& out, const nlohmann::ordered_json& v, int depth) {
    const std::string inner(static_cast<std::size_t>(4 * (depth + 1)), ' ');
    const std::string outer(static_cast<std::size_t>(4 * depth), ' ');
    if (v.is_object()) {
        out += "{\n";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ",\n";
            first = false;
            out += inner;
            append_json_string(out, it.key());
            out += ":  ";
            append_json(out, it.value(), depth + 1);
        }
        out += "\n" + outer + "}";
    } else if (v.is_array()) {
        out += "[\n";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ",\n";
            out += inner;
            append_json(out, v[i], depth + 1);
        }
        out += "\n" + outer + "]";
    } else if (v.is_string()) {
        append_json_string(out, v.get<std::string>());
    } else {
        out += v.dump();
    }
}

}  // namespace

std::string oid_friendly_name(std::string_view oid) {
    for (const FriendlyName& f : kFriendlyNames)
        if (oid == f.oid) return f.name;
    return {};
}

bool like_contains(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (equal_ignoring_ascii_case(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

bool is_smart_card_certificate(const StoreCertificate& cert) {
    const X509* x = cert.cert.get();
    if (named_for_smart_cards(x)) return true;
    const std::string subject = cert.subject(), issuer = cert.issuer();
    for (const char* mark : {"Smart Card", "PersonalID"}) {
        if (like_contains(subject, mark) || like_contains(issuer, mark)) return true;
    }
    return lists_smart_card_logon(x);
}

SelectionCandidates selection_candidates(const std::vector<StoreCertificate>& store) {
    SelectionCandidates out;
    // A certificate whose key lies on a token is a smart-card certificate
    // whatever its names say: the card is the proof.
    for (const StoreCertificate& c : store) {
        if (c.has_private_key() && (c.on_token() || is_smart_card_certificate(c)))
            out.certificates.push_back(&c);
    }
    if (out.certificates.empty()) {
        out.fallback = true;
        for (const StoreCertificate& c : store)
            if (c.has_private_key()) out.certificates.push_back(&c);
    }
    return out;
}

std::optional<std::size_t> preset_choice(std::string_view setting,
                                         const std::vector<const StoreCertificate*>& candidates) {
    if (equal_ignoring_ascii_case(setting, "cancel")) return std::nullopt;
    if (equal_ignoring_ascii_case(setting, "first"))
        return candidates.empty() ? std::nullopt : std::optional<std::size_t>(0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (equal_ignoring_ascii_case(candidates[i]->thumbprint(), setting)) return i;
    }
    return std::nullopt;
}

CertificateInfo refusal_record(const std::string& error) {
    return CertificateInfo{{"success", false}, {"error", error},      {"subject", ""},
                           {"issuer", ""},     {"thumbprint", ""},    {"serialNumber", ""},
                           {"validFrom", ""},  {"validTo", ""},       {"pinVerified", false},
                           {"publicKey", ""},  {"signatureData", ""}, {"certificate", ""}};
}

CertificateInfo exception_record(const std::string& message) {
    return CertificateInfo{{"success", false}, {"error", message}};
}

std::string convert_to_json(const nlohmann::ordered_json& value) {
    std::string out;
    append_json(out, value, 0);
    return out;
}

}  // namespace brenvald
