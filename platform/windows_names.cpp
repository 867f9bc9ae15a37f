/*
 * Writes X.509 names held by OpenSSL in the text form Windows uses, and maps the short attribute
 * names back to OpenSSL's numeric ids. One constant table serves both directions. For a full name,
 * each entry becomes name=value through windows_attribute_name and value_text, entries of one set
 * are joined, and the parts are written in reverse order.
 */
#include "windows_names.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <vector>

namespace brenvald {

namespace {

struct KnownName {
    int nid;
    const char* windows;
};

// Both lookups take the first match, so each id and each name must appear once for the mapping to
// work both ways.
const KnownName kKnownNames[] = {
    {NID_commonName, "CN"},
    {NID_organizationalUnitName, "OU"},
    {NID_organizationName, "O"},
    {NID_localityName, "L"},
    {NID_stateOrProvinceName, "S"},
    {NID_countryName, "C"},
    {NID_pkcs9_emailAddress, "E"},
    {NID_streetAddress, "STREET"},
    {NID_title, "T"},
    {NID_givenName, "G"},
    {NID_initials, "I"},
    {NID_surname, "SN"},
    {NID_serialNumber, "SERIALNUMBER"},
    {NID_domainComponent, "DC"},
    {NID_postalCode, "PostalCode"},
    {NID_description, "Description"},
    {NID_telephoneNumber, "Phone"},
};

bool needs_quotes(const std::string& v) {
    // Must come first, since front() and back() are undefined on an empty string.
    if (v.empty()) return false;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (is_space(v.front()) || is_space(v.back())) return true;
    return v.find_first_of(",+=\"\n<>#;") != std::string::npos;
}

std::string hex_of(const unsigned char* p, int n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xF];
    }
    return out;
}

// The value as UTF-8 text; a value that is not a string type at all is shown
// as '#' and the hexadecimal of its encoding, as Windows does.
std::string value_text(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n >= 0) {
        // Copied by length before the buffer, which OpenSSL allocated, is released with
        // OPENSSL_free.
        std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
        OPENSSL_free(utf8);
        if (!needs_quotes(text)) return text;
        std::string quoted = "\"";
        for (char c : text) {
            // An inner quote is doubled: a"b comes out as "a""b".
            if (c == '"') quoted += '"';
            quoted += c;
        }
        return quoted + "\"";
    }
    return "#" + hex_of(ASN1_STRING_get0_data(value), ASN1_STRING_length(value));
}

}  // namespace

std::string windows_attribute_name(const ASN1_OBJECT* type) {
    int nid = OBJ_obj2nid(type);
    for (const KnownName& k : kKnownNames) {
        if (nid != NID_undef && k.nid == nid) return k.windows;
    }
    char buf[256];
    int n = OBJ_obj2txt(buf, sizeof buf, type, 1);
    // OBJ_obj2txt returns the full length needed, so a number too long for the buffer yields a
    // bare "OID." and not a cut-off number.
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return "OID.";
    return std::string("OID.") + buf;
}

// The match is exact and case-sensitive: "cn" gives NID_undef, and so does the "OID." form.
int windows_attribute_nid(const std::string& short_name) {
    for (const KnownName& k : kKnownNames) {
        if (short_name == k.windows) return k.nid;
    }
    return NID_undef;
}

std::string windows_distinguished_name(const X509_NAME* name) {
    if (!name) return {};
    // Entries are kept in encoded order with the index of the part each
    // belongs to; parts are then written from the last to the first.
    std::vector<std::string> parts;
    int last_set = -1;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        std::string item = windows_attribute_name(X509_NAME_ENTRY_get_object(e)) + "=" +
                           value_text(X509_NAME_ENTRY_get_data(e));
        int set = X509_NAME_ENTRY_set(e);
        // Neighbouring entries with the same set index form one multi-valued part, joined with " +
        // " in their encoded order.
        if (!parts.empty() && set == last_set)
            parts.back() += " + " + item;
        else
            parts.push_back(item);
        last_set = set;
    }
    std::string out;
    // Entries encoded as C=DE, O=X, CN=a come out as "CN=a, O=X, C=DE".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += ", ";
        out += *it;
    }
    return out;
}

}  // namespace brenvald
