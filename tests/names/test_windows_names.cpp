// Distinguished names as Windows writes them, and the comparison that decides
// whether a written name names a certificate's subject.

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "brenvald/windows_names/windows_names.h"

using namespace brenvald;

TEST(WindowsNames, FormatsLikeWindows) {
    struct Part {
        const char* type;  // OpenSSL's spelling, to stay independent of our own table
        std::string value;
        bool joins_previous = false;
    };
    struct Case {
        std::vector<Part> parts;  // encoded order
        std::string expected;
    };
    const Case cases[] = {
        {{{"C", "IL"}, {"O", "Example Org"}, {"OU", "Unit"}, {"CN", "Doe, John"}},
         "CN=\"Doe, John\", OU=Unit, O=Example Org, C=IL"},
        {{{"CN", "Say \"hi\""}}, "CN=\"Say \"\"hi\"\"\""},
        {{{"emailAddress", "a@b.example"}, {"ST", "Tel Aviv"}, {"L", "Haifa"}},
         "L=Haifa, S=Tel Aviv, E=a@b.example"},
        {{{"DC", "example"},
          {"street", "1 Main St"},
          {"title", "Dr"},
          {"GN", "Dana"},
          {"SN", "Levi"}},
         "SN=Levi, G=Dana, T=Dr, STREET=1 Main St, DC=example"},
        {{{"O", "Org"}, {"CN", "A"}, {"serialNumber", "123", true}},
         "CN=A + SERIALNUMBER=123, O=Org"},
        {{{"1.2.3.4", "x"}}, "OID.1.2.3.4=x"},
        {{{"CN", "\u05D9\u05E9\u05E8\u05D0\u05DC \u05D9\u05E9\u05E8\u05D0\u05DC\u05D9"}},
         "CN=\u05D9\u05E9\u05E8\u05D0\u05DC \u05D9\u05E9\u05E8\u05D0\u05DC\u05D9"},
        {{{"CN", "a-b_c.d (x) / 'q' \u2019"}}, "CN=a-b_c.d (x) / 'q' \u2019"},
        {{{"CN", "a+b"}}, "CN=\"a+b\""},
        {{{"CN", "a=b"}}, "CN=\"a=b\""},
        {{{"CN", "a<b>"}}, "CN=\"a<b>\""},
        {{{"CN", "#1"}}, "CN=\"#1\""},
        {{{"CN", "a;b"}}, "CN=\"a;b\""},
        {{{"CN", "two\nlines"}}, "CN=\"two\nlines\""},
        {{{"CN", " lead"}}, "CN=\" lead\""},
        {{{"CN", "trail "}}, "CN=\"trail \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        X509_NAME* name = X509_NAME_new();
        for (const Part& p : c.parts) {
            ASSERT_EQ(X509_NAME_add_entry_by_txt(
                          name, p.type, MBSTRING_UTF8,
                          reinterpret_cast<const unsigned char*>(p.value.data()),
                          static_cast<int>(p.value.size()), -1, p.joins_previous ? -1 : 0),
                      1);
        }
        EXPECT_EQ(windows_distinguished_name(name), c.expected);
        X509_NAME_free(name);
    }
}

TEST(WindowsNames, BmpStringValueIsShownAsUtf8) {
    // "Aש" in UTF-16BE, as some certification authorities encode names.
    const unsigned char bmp[] = {0x00, 'A', 0x05, 0xE9};
    X509_NAME* name = X509_NAME_new();
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_BMPSTRING, bmp, sizeof bmp, -1, 0), 1);
    EXPECT_EQ(windows_distinguished_name(name), "CN=A\u05E9");
    X509_NAME_free(name);
}

// ---- Reading and comparing names --------------------------------------------

namespace {

// C=IL, ST=Tel Aviv, O=Example Org, CN=Doe, John + serialNumber=7, in encoded order.
X509_NAME* sample_name() {
    X509_NAME* name = X509_NAME_new();
    auto add = [&](const char* type, const std::string& value, int set) {
        X509_NAME_add_entry_by_txt(name, type, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, set);
    };
    add("C", "IL", 0);
    add("ST", "Tel Aviv", 0);
    add("O", "Example Org", 0);
    add("CN", "Doe, John", 0);
    add("serialNumber", "7", -1);
    return name;
}

}  // namespace

TEST(DistinguishedNameComparison, SameNameInEveryWrittenForm) {
    X509_NAME* name = sample_name();
    const struct {
        const char* text;
        bool same;
    } cases[] = {
        // As Windows writes it, and as it would read back.
        {"CN=\"Doe, John\" + SERIALNUMBER=7, O=Example Org, S=Tel Aviv, C=IL", true},
        // RFC 4514 escapes, OpenSSL's long and dotted names, ";" between parts.
        {"CN=Doe\\, John+serialNumber=7,O=Example Org,ST=Tel Aviv,C=IL", true},
        {"OID.2.5.4.3=\"Doe, John\" + OID.2.5.4.5=7; O=Example Org; S=Tel Aviv; C=IL", true},
        // Attribute types in any case, as RFC 4514 allows.
        {"cn=\"Doe, John\" + serialnumber=7, o=Example Org, st=Tel Aviv, c=IL", true},
        {"commonName=\"Doe, John\" + SerialNumber=7, organizationName=Example Org, "
         "stateOrProvinceName=Tel Aviv, countryName=IL",
         true},
        // The certificate's own order, as OpenSSL prints it, is the same name.
        {"C=IL, S=Tel Aviv, O=Example Org, CN=\"Doe, John\" + SERIALNUMBER=7", true},
        {"C = IL, ST = Tel Aviv, O = Example Org, CN = \"Doe, John\" + serialNumber = 7", true},
        // Any other order, other values or parts, case in values: another name.
        {"S=Tel Aviv, C=IL, O=Example Org, CN=\"Doe, John\" + SERIALNUMBER=7", false},
        {"CN=\"Doe, John\" + SERIALNUMBER=7, O=Example Org, C=IL, S=Tel Aviv", false},
        {"CN=\"Doe, John\" + SERIALNUMBER=7, O=example org, S=Tel Aviv, C=IL", false},
        {"CN=\"Doe, John\", O=Example Org, S=Tel Aviv, C=IL", false},
        {"CN=Doe, John + SERIALNUMBER=7, O=Example Org, S=Tel Aviv, C=IL", false},
        {"CN=\"Doe, John\" + SERIALNUMBER=7, O=Example Org, S=Tel Aviv, C=IL, DC=x", false},
        // Not names at all; an empty name names nothing.
        {"", false},
        {"  ", false},
        {"Doe, John", false},
        {"CN=\"unterminated", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(same_distinguished_name(c.text, name), c.same);
    }
    X509_NAME_free(name);
}

TEST(DistinguishedNameComparison, WhatWindowsWritesReadsBackAsTheSameName) {
    X509_NAME* name = sample_name();
    std::string written = windows_distinguished_name(name);
    EXPECT_TRUE(same_distinguished_name(written, name));
    auto parts = parse_distinguished_name(written);
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 4u);
    ASSERT_EQ((*parts)[0].size(), 2u);
    EXPECT_EQ((*parts)[0][0].second, "Doe, John");
    EXPECT_EQ((*parts)[0][1], (NamePart{"SERIALNUMBER", "7"}));
    EXPECT_EQ((*parts)[3], (RelativeName{{"C", "IL"}}));
    X509_NAME_free(name);
}
