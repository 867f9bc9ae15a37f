/*
 * Turns the subject and issuer names of X.509 certificates into the text form Windows uses, and
 * decides whether such text names a given certificate's entity. Writing goes from the encoded
 * entries through the attribute table and the quoting rules to one string, or to a list of parts
 * with plain values. Comparing goes the other way: the text is parsed into parts of the same
 * shape, attribute types on both sides are reduced to common keys, and the two lists are matched.
 * No state is kept between calls, so the functions can be called in any order.
 */
#include "brenvald/windows_names/windows_names.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "brenvald/common/openssl_ptr.h"
#include "brenvald/common/text.h"

namespace brenvald {

namespace {

struct KnownName {
    int nid;
    const char* windows;
};

// Read in both directions, so each number and each label must stay unique. Labels are the Windows
// ones, which differ from OpenSSL's in places: a state is "S" here and "ST" there.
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

// Blanks matter only at the ends: Jane Doe stays bare, while Acme, Inc. is quoted for its comma.
// An empty value is left bare too.
bool needs_quotes(const std::string& v) {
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

// The value as UTF-8 text, unquoted; a value that is not a string type at all
// is '#' and the hexadecimal of its encoding, as Windows shows it.
std::string raw_value_text(const ASN1_STRING* value, bool* is_string = nullptr) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (is_string) *is_string = n >= 0;
    // The conversion allocates its result, so it is handed to an owner before either return. On
    // failure the pointer is still null.
    OpenSslBuffer held(utf8);
    if (n < 0) return "#" + hex_of(ASN1_STRING_get0_data(value), ASN1_STRING_length(value));
    return std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
}

// The value as Windows writes it, quoted where needed.
std::string value_text(const ASN1_STRING* value) {
    bool is_string = false;
    std::string text = raw_value_text(value, &is_string);
    // Only real strings may be quoted. The '#' that opens a hexadecimal value would itself call
    // for quotes, and the value would then read as ordinary text.
    if (is_string) {
        if (!needs_quotes(text)) return text;
        std::string quoted = "\"";
        for (char c : text) {
            // A quote inside is doubled, so a"b is written "a""b"; parse_distinguished_name undoes
            // this.
            if (c == '"') quoted += '"';
            quoted += c;
        }
        return quoted + "\"";
    }
    return text;
}

}  // namespace

std::string windows_attribute_name(const ASN1_OBJECT* type) {
    int nid = OBJ_obj2nid(type);
    for (const KnownName& k : kKnownNames) {
        if (nid != NID_undef && k.nid == nid) return k.windows;
    }
    char buf[256];
    // The final 1 asks for dotted numbers even where OpenSSL knows a name. The result is the full
    // length needed, so a value of 256 or more means the text was cut short, and a partial
    // identifier is not returned.
    int n = OBJ_obj2txt(buf, sizeof buf, type, 1);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return "OID.";
    return std::string("OID.") + buf;
}

// Exact, case-sensitive match: "CN" is found, "cn" gives NID_undef.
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
    // Set indexes start at 0, so -1 matches none of them. Encoded C=IL, then O=Acme with OU=Dev in
    // one set, then CN=Jane comes out as "CN=Jane, O=Acme + OU=Dev, C=IL".
    int last_set = -1;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        std::string item = windows_attribute_name(X509_NAME_ENTRY_get_object(e)) + "=" +
                           value_text(X509_NAME_ENTRY_get_data(e));
        int set = X509_NAME_ENTRY_set(e);
        if (!parts.empty() && set == last_set)
            parts.back() += " + " + item;
        else
            parts.push_back(item);
        last_set = set;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += ", ";
        out += *it;
    }
    return out;
}

// Same grouping and order as windows_distinguished_name, but values stay unquoted so they can be
// compared with parsed ones. A null name gives the same empty list as a name without entries.
std::vector<RelativeName> windows_name_parts(const X509_NAME* name) {
    std::vector<RelativeName> parts;
    if (!name) return parts;
    int last_set = -1;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        NamePart part{windows_attribute_name(X509_NAME_ENTRY_get_object(e)),
                      raw_value_text(X509_NAME_ENTRY_get_data(e))};
        int set = X509_NAME_ENTRY_set(e);
        if (!parts.empty() && set == last_set)
            parts.back().push_back(std::move(part));
        else
            parts.push_back({std::move(part)});
        last_set = set;
    }
    // Only the parts are reversed; attributes sharing a part keep their encoded order.
    std::reverse(parts.begin(), parts.end());
    return parts;
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// OpenSSL's name lookups can return null, which counts as no match.
bool same_ascii_words(const char* a, const std::string& b) {
    return a && equal_ignoring_ascii_case(a, b);
}

// The attribute types names are made of, whose short and long names are
// matched without regard to case ("cn", "commonName", "CN").
const int kNameAttributes[] = {
    NID_commonName,          NID_surname,          NID_serialNumber,
    NID_countryName,         NID_localityName,     NID_stateOrProvinceName,
    NID_streetAddress,       NID_organizationName, NID_organizationalUnitName,
    NID_title,               NID_description,      NID_postalCode,
    NID_telephoneNumber,     NID_name,             NID_givenName,
    NID_initials,            NID_generationQualifier, NID_dnQualifier,
    NID_pseudonym,           NID_domainComponent,  NID_userId,
    NID_pkcs9_emailAddress,  NID_organizationIdentifier,
};

// What an attribute type denotes: its object identifier where one is known.
// Types are compared without regard to case, as names are written.
std::string type_key(const std::string& type) {
    const std::string upper = ascii_upper(type);
    int nid = NID_undef;
    // The Windows labels come first, and every later step runs only while nothing has been found,
    // so a label in the table cannot be reinterpreted.
    for (const KnownName& k : kKnownNames)
        if (same_ascii_words(k.windows, type)) nid = k.nid;
    for (int n : kNameAttributes)
        if (nid == NID_undef && (same_ascii_words(OBJ_nid2sn(n), type) ||
                                 same_ascii_words(OBJ_nid2ln(n), type)))
            nid = n;
    if (nid == NID_undef && upper == "EMAIL") nid = NID_pkcs9_emailAddress;
    if (nid == NID_undef && upper.rfind("OID.", 0) == 0) nid = OBJ_txt2nid(type.substr(4).c_str());
    if (nid == NID_undef && !type.empty() && std::isdigit(static_cast<unsigned char>(type[0])))
        nid = OBJ_txt2nid(type.c_str());
    if (nid == NID_undef) nid = OBJ_sn2nid(type.c_str());
    if (nid == NID_undef) nid = OBJ_ln2nid(type.c_str());
    if (nid != NID_undef) return "nid:" + std::to_string(nid);
    return upper.rfind("OID.", 0) == 0 ? upper.substr(4) : upper;
}

}  // namespace

// Blank text is a valid name with no parts; malformed text gives nullopt. A trailing separator is
// malformed, since another "type=" must follow it.
std::optional<std::vector<RelativeName>> parse_distinguished_name(std::string_view text) {
    std::vector<RelativeName> names;
    RelativeName current;
    std::size_t i = 0, n = text.size();
    if (trim(text).empty()) return names;
    while (true) {
        std::size_t eq = text.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string type = trim(text.substr(i, eq - i));
        if (type.empty()) return std::nullopt;
        i = eq + 1;
        while (i < n && is_blank(text[i])) ++i;
        std::string value;
        // Quotes count only at the start of a value. What they enclose is not trimmed, so outer
        // blanks survive.
        if (i < n && text[i] == '"') {
            ++i;
            while (true) {
                if (i >= n) return std::nullopt;  // an unterminated quote
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            while (i < n && is_blank(text[i])) ++i;
        } else {
            std::string raw;
            while (i < n && text[i] != ',' && text[i] != ';' && text[i] != '+') {
                // The character after a backslash is taken literally, so Acme\, Inc. doesn't end
                // at its comma. A backslash at the very end stands for itself.
                if (text[i] == '\\' && i + 1 < n) ++i;
                raw += text[i++];
            }
            value = trim(raw);
        }
        current.emplace_back(type, value);
        if (i >= n) break;
        char sep = text[i++];
        // After '+' the current part stays open and the next attribute joins it.
        if (sep != '+') {
            if (sep != ',' && sep != ';') return std::nullopt;
            names.push_back(std::move(current));
            current.clear();
        }
    }
    names.push_back(std::move(current));
    return names;
}

// Unreadable or blank text matches nothing, not even an empty name. Values must agree exactly,
// including case; only types are compared loosely.
bool same_distinguished_name(std::string_view text, const X509_NAME* name) {
    std::optional<std::vector<RelativeName>> written = parse_distinguished_name(text);
    if (!written || written->empty()) return false;
    std::vector<RelativeName> actual = windows_name_parts(name);
    // Equal counts are also what keeps the reversed comparison below from running past the end of
    // the shorter list.
    if (written->size() != actual.size()) return false;
    auto keyed = [](const RelativeName& rdn) {
        std::vector<NamePart> k;
        for (const NamePart& p : rdn) k.emplace_back(type_key(p.first), p.second);
        // Sorting makes the order around '+' irrelevant: "O=Acme + OU=Dev" equals "OU=Dev +
        // O=Acme".
        std::sort(k.begin(), k.end());
        return k;
    };
    std::vector<std::vector<NamePart>> w, a;
    for (const RelativeName& rdn : *written) w.push_back(keyed(rdn));
    for (const RelativeName& rdn : actual) a.push_back(keyed(rdn));
    // Windows writes the most specific part first, RFC 4514 too; OpenSSL
    // and the certificate itself the other way round.
    return w == a || std::equal(w.begin(), w.end(), a.rbegin());
}

}  // namespace brenvald
