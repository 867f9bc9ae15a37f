// Choosing the signing certificate and looking certificates up: the engine's
// generated scripts run by the powershell.exe stand-in against a store made by
// each test, and the stand-in's smart-card filter and JSON on their own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/cert_selection.h"
#include "platform/cert_store.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// kTemplateName is this value without its last arc, so an OID has to be compared whole: a prefix
// test would take one extension for the other.
const char* const kSmartCardLogon = "1.3.6.1.4.1.311.20.2.2";
const char* const kTemplateName = "1.3.6.1.4.1.311.20.2";
const char* const kEku = "2.5.29.37";

// A BMPString, as a certificate template name is written.
std::string bmp_string(const std::string& ascii) {
    // The length is one byte in DER's short form, which ends at 127, so at most 63 characters fit.
    // "SmartcardLogon" has 14 and gives length 28.
    std::string der = {'\x1E', static_cast<char>(2 * ascii.size())};
    // The braces make a two-character string, a zero byte and then the letter, which is big-endian
    // UTF-16 for ASCII. With parentheses the zero would be taken as a repeat count and the result
    // would be empty.
    for (char c : ascii) der += std::string{'\0', c};
    return der;
}

// The base for the option helpers below. They take their options by value and return them, so
// calls nest, as in with_raw(named("Plain"), ...), and no test alters another's options.
TestCertOptions named(const std::string& cn) {
    TestCertOptions o;
    o.subject = {{"O", "Example Org"}, {"CN", cn}};
    o.rsa_bits = 1024;  // nothing here signs; small keys keep the tests quick
    return o;
}

// Replaces the whole usage list, whereas with_raw appends its extension to those already there.
TestCertOptions with_eku(TestCertOptions o, std::vector<std::string> usages) {
    o.extended_key_usages = std::move(usages);
    return o;
}

// The DER bytes go in as given, which lets a test build an extension whose content does not
// decode.
TestCertOptions with_raw(TestCertOptions o, const std::string& oid, const std::string& der) {
    o.raw_extensions.push_back({oid, der, false});
    return o;
}

// Changes the issuer alone. The subject keeps the name from named(), so a match on the issuer
// cannot come from the subject.
TestCertOptions issued_by(TestCertOptions o, const std::string& issuer_cn) {
    o.issuer = {{"CN", issuer_cn}};
    return o;
}

// The record a selection refuses with: the twelve keys, defaults but `error`.
CertificateInfo refused(const std::string& error) {
    // The error text is pasted in unescaped, so it must hold no quote, backslash or line break, or
    // the parse throws.
    return CertificateInfo::parse(R"({"success": false, "error": ")" + error + R"(",
        "subject": "", "issuer": "", "thumbprint": "", "serialNumber": "", "validFrom": "",
        "validTo": "", "pinVerified": false, "publicKey": "", "signatureData": "",
        "certificate": ""})");
}

// Keeps order and duplicates, so comparing the result with a list checks the store order as well
// as the membership.
std::vector<std::string> thumbprints(const std::vector<CertificateInfo>& records) {
    std::vector<std::string> out;
    for (const CertificateInfo& r : records) out.push_back(cert_text(r, "thumbprint"));
    return out;
}

// The destructor sets the global to false whatever it was before, so scopes must not be nested:
// the end of an inner one would switch the outer one off.
class ScopedDebugMode {
  public:
    explicit ScopedDebugMode(bool on) { DEBUG_MODE = on; }
    ~ScopedDebugMode() { DEBUG_MODE = false; }
};

// Needed wherever a test looks for Debug lines. The destructor sets NotSet and not the earlier
// level, so these scopes must not be nested either.
class ScopedDebugLog {
  public:
    ScopedDebugLog() { engine_logger().set_level(LogLevel::Debug); }
    ~ScopedDebugLog() { engine_logger().set_level(LogLevel::NotSet); }
};

class ScopedCwd {
  public:
    // The initialiser saves the old folder before the body changes it. Relative paths in the whole
    // process follow this change.
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }

  private:
    fs::path old_;
};

}  // namespace

// ---- The stand-in's filter, chooser answer and JSON ------------------------

TEST(SmartCardFilter, FriendlyNamesAndLikeTests) {
    // An OID without a name gives an empty string. The last row begins with the text of the Smart
    // Card Logon OID and has one more digit, so a lookup by prefix would wrongly name it.
    struct {
        const char* oid;
        const char* name;
    } names[] = {{"2.5.29.37", "Enhanced Key Usage"},
                 {kSmartCardLogon, "Smart Card Logon"},
                 {kTemplateName, "Certificate Template Name"},
                 {"1.3.6.1.5.5.7.3.2", "Client Authentication"},
                 {"1.3.6.1.4.1.311.10.3.12", "Document Signing"},
                 {"2.5.29.15", "Key Usage"},
                 {"2.5.29.19", "Basic Constraints"},
                 {"2.5.29.14", "Subject Key Identifier"},
                 {"2.5.29.35", "Authority Key Identifier"},
                 {"2.5.29.17", "Subject Alternative Name"},
                 {"1.3.6.1.5.5.7.3.4", "Secure Email"},
                 {"1.2.3.4.5", ""},
                 {"1.3.6.1.4.1.311.20.2.22", ""}};
    for (const auto& n : names) EXPECT_EQ(oid_friendly_name(n.oid), n.name) << n.oid;

    // The part is looked for anywhere in the text without regard to case, as PowerShell's -like
    // does with "*part*". Spaces count exactly, so two blanks do not match one, and an empty part
    // matches any text.
    struct {
        const char* text;
        const char* part;
        bool found;
    } likes[] = {{"CN=ACME SMART CARD, O=X", "Smart Card", true},
                 {"smart card", "Smart Card", true},
                 {"Smart Card", "Smart Card", true},
                 {"Smartcard", "Smart Card", false},
                 {"Smart  Card", "Smart Card", false},
                 {"O=personalid ltd", "PersonalID", true},
                 {"Personal ID", "PersonalID", false},
                 {"", "Smart Card", false},
                 {"anything", "", true}};
    for (const auto& l : likes) EXPECT_EQ(like_contains(l.text, l.part), l.found) << l.text;
}

TEST(SmartCardFilter, EachTestAndWhatFailsAllThree) {
    struct Case {
        const char* what;
        TestCertOptions options;
        bool smart;
    };
    // "Plain" matches none of the name tests, so in its rows the issuer, the extension or the
    // usage decides alone. The false rows are near misses. The bytes 05 00 are a DER NULL: for a
    // named extension the friendly name is enough and the content does not matter. The explicit
    // length 2 keeps the zero byte in the string.
    const std::vector<Case> cases = {
        {"an extension named Smart Card Logon",
         with_raw(named("Plain"), kSmartCardLogon, std::string("\x05\x00", 2)), true},
        {"Smart Card in the subject, other case", named("Acme SMART CARD holder"), true},
        {"PersonalID in the subject, small letters", named("personalid 12345"), true},
        {"PersonalID in the issuer", issued_by(named("Plain"), "PersonalID Issuing CA"), true},
        {"Smart Card in the issuer", issued_by(named("Plain"), "Smart card CA"), true},
        {"Smart Card Logon among the usages",
         with_eku(named("Plain"), {"clientAuth", kSmartCardLogon}), true},
        {"Smart Card Logon by its OpenSSL name", with_eku(named("Plain"), {"msSmartcardLogin"}),
         true},
        {"a subject with Smartcard in one word", named("Smartcard User"), false},
        {"a subject with Personal ID in two words", named("Personal ID 7"), false},
        {"other usages only",
         with_eku(named("Plain"), {"clientAuth", "emailProtection", "1.3.6.1.4.1.311.10.3.12"}),
         false},
        {"a template named SmartcardLogon",
         with_raw(named("Plain"), kTemplateName, bmp_string("SmartcardLogon")), false},
        {"the logon OID under an unnamed extension",
         with_raw(named("Plain"), "1.3.6.1.4.1.311.20.2.22", std::string("\x05\x00", 2)), false},
        {"no extension beyond the basic ones", named("Plain"), false},
    };
    for (const Case& c : cases) {
        StoreCertificate cert = make_test_certificate(c.options);
        EXPECT_EQ(is_smart_card_certificate(cert), c.smart) << c.what;
    }
}

// PowerShell gives $null for a property whose getter throws, so a usage list
// that does not decode is no usage: no smart-card mark, and no exception.
TEST(SmartCardFilter, UndecodableUsagesAreNoMatch) {
    // Sound DER, but a NULL where a usage list must be a SEQUENCE.
    const std::string null_value("\x05\x00", 2);
    // The SEQUENCE header announces three bytes and only two follow, so decoding runs off the end.
    const std::string cut_short("\x30\x03\x06\x01", 4);
    for (const std::string& der : {null_value, cut_short}) {
        StoreCertificate plain = make_test_certificate(with_raw(named("Plain"), kEku, der));
        EXPECT_FALSE(is_smart_card_certificate(plain));
        // The same bad usage list with a matching subject: failing to decode must not stop the
        // other tests from marking the certificate.
        StoreCertificate smart = make_test_certificate(with_raw(named("Smart Card"), kEku, der));
        EXPECT_TRUE(is_smart_card_certificate(smart));
    }
}

TEST(SmartCardFilter, PresetChoices) {
    std::vector<StoreCertificate> store;
    store.push_back(make_test_certificate(named("One")));
    store.push_back(make_test_certificate(named("Two")));
    // The pointers are taken only after both certificates are in, because a push_back that makes
    // the vector grow would leave them dangling.
    std::vector<const StoreCertificate*> candidates = {&store[0], &store[1]};
    std::string second = store[1].thumbprint();
    std::string second_lower = second;
    for (char& c : second_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A choice is an index into the candidates. No value stands both for a cancel and for an
    // answer that matches nothing. A thumbprint must match whole, apart from case: two extra zeros
    // in front already make it unknown.
    struct {
        std::string setting;
        std::optional<std::size_t> chosen;
    } cases[] = {{"first", 0},
                 {"FIRST", 0},
                 {"cancel", std::nullopt},
                 {second, 1},
                 {second_lower, 1},
                 {"00" + second, std::nullopt},
                 {"0123", std::nullopt},
                 {"second", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(preset_choice(c.setting, candidates), c.chosen) << c.setting;
    // "first" with no candidates must give no choice and not index 0, which would point past the
    // end of the list.
    EXPECT_EQ(preset_choice("first", {}), std::nullopt);
}

TEST(StandinJson, WindowsPowerShellLayout) {
    // Key order matters here, so the record is an ordered_json: the plain json type would sort the
    // keys and the text below would differ.
    nlohmann::ordered_json record = {
        {"success", true}, {"error", "it's <b> & \"q\" \\ \u05D0\n\t\x01"}, {"count", 3}};
    const std::string expected =
        "{\n"
        "    \"success\":  true,\n"
        "    \"error\":  \"it\\u0027s \\u003cb\\u003e \\u0026 \\\"q\\\" \\\\ "
        "\u05D0\\n\\t\\u0001\",\n"
        "    \"count\":  3\n"
        "}";
    EXPECT_EQ(convert_to_json(record), expected);
    // The escapes and spacing change only the text: reading it back has to give the same record.
    EXPECT_EQ(nlohmann::ordered_json::parse(convert_to_json(record)), record);

    nlohmann::ordered_json list = nlohmann::ordered_json::array({{{"a", false}}});
    EXPECT_EQ(convert_to_json(list), "[\n    {\n        \"a\":  false\n    }\n]");
    // The layout of an empty array is left open; it only has to read back as an empty array.
    EXPECT_EQ(nlohmann::ordered_json::parse(convert_to_json(nlohmann::ordered_json::array())),
              nlohmann::ordered_json::array());
}

// ---- The engine and the stand-in together ----------------------------------

namespace {

// A store, a private temporary folder and the chooser's answer, in folders
// whose names PowerShell quoting must survive.
class Selection : public ::testing::Test {
  protected:
    // Each test starts with the choice "first" and an empty fault setting. The temporary folder
    // has to exist with its final permissions before temp_ is given it.
    void SetUp() override {
        // Inside a double-quoted PowerShell string $(Get-Item) would be run, and inside a
        // single-quoted one the apostrophes would end the string.
        store_ = dir_.path() / "store $(Get-Item) 'x'";
#ifdef _WIN32
        // Windows allows no double quote in a file name, so this variant makes do with
        // apostrophes.
        runtime_ = dir_.path() / "run $env:TEMP `'q'";
#else
        runtime_ = dir_.path() / "run $env:TEMP `\"q\"";
#endif
        fs::create_directories(runtime_);
        // Replacing the permissions, not adding to them, leaves mode 0700 whatever the umask had
        // allowed.
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        env_.emplace_back("BRENVALD_CERT_STORE", store_.u8string());
        temp_.emplace(runtime_);
        env_.emplace_back("BRENVALD_CERT_CHOICE", "first");
        env_.emplace_back("BRENVALD_STANDIN_FAULT", "");
    }

    // Adds a certificate under `name` (store order is name order).
    const StoreCertificate& add(const std::string& name, const TestCertOptions& options,
                                bool with_key = true) {
        // certs_ is a deque so that the returned reference stays valid when later certificates are
        // added; a vector could move its elements.
        certs_.push_back(make_test_certificate(options));
        // The length of the name picks the file form, so tests cover both without asking: "a" has
        // an odd length and is not written as PKCS#12, while "bb" is.
        write_to_store(certs_.back(), store_, name, /*as_p12=*/name.size() % 2 == 0, with_key);
        return certs_.back();
    }

    // Adds a further setting on top of the earlier ones, so the newest answer holds until the next
    // call. fault() works the same way.
    void choose(const std::string& answer) { env_.emplace_back("BRENVALD_CERT_CHOICE", answer); }
    void fault(const std::string& name) { env_.emplace_back("BRENVALD_STANDIN_FAULT", name); }

    // The selection as a caller sees it, with what it printed.
    std::optional<CertificateInfo> select() {
        ::testing::internal::CaptureStdout();
        // The call sits between the start and the end of the capture because googletest allows
        // only one stdout capture at a time. printed_ is replaced on each call and tells about the
        // last one only.
        std::optional<CertificateInfo> r = run_powershell_certificate_selector();
        printed_ = ::testing::internal::GetCapturedStdout();
        return r;
    }

    // The selection script's own output.
    ProcessResult run_selection_script() {
        // Passes by the reading of the result, so a test can see the script's whole output,
        // including lines outside the JSON markers.
        return run_powershell_script(create_powershell_script());
    }

    // The record the selection gives for a certificate of the store.
    static CertificateInfo selected(const StoreCertificate& c) { return certificate_record(c); }

    bool runtime_empty() const { return nothing_left_in(runtime_); }

#ifdef _WIN32
    // Output capture makes its file in %TEMP% through the ANSI functions: no
    // characters outside the ANSI code page here (other tests have them).
    TempDir dir_{"brenvald-selector-$x`y'zwq"};
#else
    // The name holds characters that are special in PowerShell strings. U+2019 is among them
    // because PowerShell accepts it as a closing single quote, so doubling only the ASCII
    // apostrophe would not be enough.
    TempDir dir_{"brenvald-selector-$x`y'z\"w\u2019q"};
#endif
    // Members are destroyed in reverse order, so temp_ and env_, declared after dir_, go before
    // the folder they refer to.
    fs::path store_, runtime_;
    // A deque builds each ScopedEnv in place and does not move it when more are added.
    std::deque<ScopedEnv> env_;
    std::optional<ScopedPrivateTemp> temp_;
    std::deque<StoreCertificate> certs_;
    std::string printed_;
};

}  // namespace

TEST_F(Selection, ScriptIsGenuineWindowsPowerShellWrittenWithBom) {
    ScopedDebugLog debug;
    LogCapture log;
    fs::path path = create_powershell_script();
    // The file name is made unique for each run, so the test compares the name it was derived
    // from.
    EXPECT_EQ(unique_name_origin(path.filename().u8string()), "CertificateSelector.ps1") << path;
    EXPECT_EQ(path.parent_path(), runtime_);
    EXPECT_TRUE(
        log.contains(LogLevel::Debug, "Creating PowerShell script for certificate selection"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "PowerShell script created at: " + path.string()));
    std::string text = slurp(path);
    // Windows PowerShell reads a script without a byte order mark in the ANSI code page, which
    // would garble any non-ASCII text in it.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    for (const char* fragment : {
             "Add-Type -AssemblyName System.Security",
             "X509Store(\"My\", \"CurrentUser\")",
             "OpenFlags]::ReadOnly",
             "$cert.HasPrivateKey",
             "$extension.Oid.FriendlyName -like \"*Smart Card*\"",
             "$cert.Subject -like \"*Smart Card*\" -or $cert.Issuer -like \"*Smart Card*\"",
             "$cert.Subject -like \"*PersonalID*\" -or $cert.Issuer -like \"*PersonalID*\"",
             "$extension.Oid.Value -eq \"2.5.29.37\"",
             "X509EnhancedKeyUsageExtension($extension, $false)",
             "$usage.FriendlyName -eq \"Smart Card Logon\" -or $usage.Value -eq "
             "\"1.3.6.1.4.1.311.20.2.2\"",
             "Write-Host \"No smart card certificates found specifically. Showing all "
             "certificates with private keys.\"",
             "\"No certificates with private keys found\"",
             "X509Certificate2UI]::SelectFromCollection($candidates, \"Select Certificate\", "
             "\"Please select a certificate for digital signing\", \"SingleSelection\")",
             "\"No certificate was selected\"",
             "X509ContentType]::Cert",
             "GetPublicKey()",
             "$cert.NotBefore.ToString()",
             "ConvertTo-Json -Depth 10",
             "Write-Host \"#JSON_START#\"",
             "Write-Host \"#JSON_END#\"",
             "error = $_.Exception.Message",
             "$store.Close()",
         })
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
    // The default record must begin with success and come to certificate later.
    EXPECT_LT(text.find("success = $false"), text.find("certificate = \"\""));
}

TEST_F(Selection, OffersSmartCardCertificatesInStoreOrder) {
    // The name prefixes a to d fix the store order. The first certificate is no smart card and the
    // second has no key, so the third is the first one offered.
    const StoreCertificate& plain = add("a-plain", named("Plain Signer"));
    add("b-smart-no-key", named("Smart Card Without Key"), /*with_key=*/false);
    const StoreCertificate& eku = add("c-eku", with_eku(named("Logon"), {kSmartCardLogon}));
    const StoreCertificate& id = add("d-id", issued_by(named("Holder"), "PersonalID CA"));

    // The lookup without a thumbprint has to give the same certificates as the chooser, in the
    // same order.
    EXPECT_EQ(thumbprints(find_store_certificates()),
              (std::vector<std::string>{eku.thumbprint(), id.thumbprint()}));

    std::optional<CertificateInfo> first = select();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, selected(eku));
    EXPECT_EQ(first->size(), 12u);
    // An exact comparison, so nothing the script itself writes may reach the caller's console.
    EXPECT_EQ(printed_, "Opening certificate selection dialog...\n");
    EXPECT_TRUE(runtime_empty());

    // A thumbprint typed in small letters must still find its certificate, here the second offered
    // one.
    std::string lower = id.thumbprint();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    choose(lower);
    std::optional<CertificateInfo> by_thumbprint = select();
    ASSERT_TRUE(by_thumbprint);
    EXPECT_EQ(*by_thumbprint, selected(id));
    EXPECT_EQ((*by_thumbprint)["pinVerified"], true);

    // A certificate that is not offered cannot be chosen.
    choose(plain.thumbprint());
    EXPECT_EQ(select(), refused("No certificate was selected"));

    ProcessResult raw = run_selection_script();
    // The line announcing the fallback must be absent when smart-card certificates were found.
    EXPECT_EQ(raw.stdout_text.find("No smart card certificates found"), std::string::npos);
}

TEST_F(Selection, NeitherTheUsersProfileNorTheConsoleCodePageReachTheRecord) {
    // Hebrew in the subject arrives whole only when the script asks for UTF-8.
    const StoreCertificate& c = add("a", named("\u05D7\u05D5\u05EA\u05DD Smart Card"));
    fs::path profile = dir_.path() / "profile.txt";
    // The decoy is a complete marked block. If the profile ran, its output would come ahead of the
    // script's, and since the first block counts, its refusal would be taken as the result.
    spit(profile,
         "#JSON_START#\n{\"success\": false, \"error\": \"from the profile\"}\n#JSON_END#\n");
    env_.emplace_back("BRENVALD_STANDIN_PROFILE", profile.u8string());
    std::optional<CertificateInfo> r = select();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, selected(c));
    EXPECT_EQ(thumbprints(find_store_certificates(c.thumbprint())),
              std::vector<std::string>{c.thumbprint()});
}

TEST_F(Selection, FallsBackToEveryCertificateWithAKey) {
    const StoreCertificate& a = add("a", named("First Plain"));
    // This one matches by name but has no key. It must neither be offered nor count as a smart
    // card found, or the fallback to the plain certificates would not happen.
    add("b", named("Smart Card Keyless"), /*with_key=*/false);
    const StoreCertificate& c = add("c", with_eku(named("Second Plain"), {"clientAuth"}));

    EXPECT_EQ(thumbprints(find_store_certificates()),
              (std::vector<std::string>{a.thumbprint(), c.thumbprint()}));

    ProcessResult raw = run_selection_script();
    EXPECT_EQ(raw.exit_status, 0);
    std::size_t line = raw.stdout_text.find(kNoSmartCardLine);
    ASSERT_NE(line, std::string::npos) << raw.stdout_text;
    // The notice has to come before the start marker, since inside the block it would break the
    // JSON.
    EXPECT_LT(line, raw.stdout_text.find("#JSON_START#"));

    choose(c.thumbprint());
    std::optional<CertificateInfo> r = select();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, selected(c));
    EXPECT_EQ(r->dump().find("No smart card"), std::string::npos);
    EXPECT_TRUE(runtime_empty());
}

TEST_F(Selection, RefusalsKeepTwelveKeys) {
    // No window can open here, so a refusal before the chooser shows that none was wanted.
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env_.emplace_back(display, "");
    // A null name means that no such certificate is added. The first two rows leave the choice
    // empty, which would call for a window, so their error shows that the script gave up before
    // the chooser.
    struct Case {
        const char* what;
        const char* with_key;     // a certificate with its key, or none
        const char* without_key;  // one without, or none
        const char* choice;
        const char* error;
    } cases[] = {
        {"an empty store", nullptr, nullptr, "", "No certificates with private keys found"},
        {"only certificates without keys", nullptr, "Smart Card Keyless", "",
         "No certificates with private keys found"},
        {"a cancelled chooser", "Keyed", nullptr, "cancel", "No certificate was selected"},
        {"an unknown thumbprint", "Keyed", nullptr, "0123456789ABCDEF",
         "No certificate was selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The rows share one fixture, so each clears the store left by the row before. The
        // error_code form reports a failure without throwing.
        fs::remove_all(store_, ec);
        if (c.with_key) add("keyed", named(c.with_key));
        if (c.without_key) add("keyless", named(c.without_key), false);
        choose(c.choice);
        EXPECT_EQ(select(), refused(c.error));
        EXPECT_TRUE(runtime_empty());
    }
}

TEST_F(Selection, ExceptionsGiveTwoKeys) {
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env_.emplace_back(display, "");
    // A bad usage list on a keyless or a smart certificate changes nothing.
    const std::string null_value("\x05\x00", 2);
    // The keyless certificate comes first in the store, so the script meets its bad usage list
    // before it reaches the usable one.
    add("a", with_raw(named("Keyless"), kEku, null_value), false);
    add("b", with_raw(named("Smart Card"), kEku, null_value));
    std::optional<CertificateInfo> passed = select();
    ASSERT_TRUE(passed);
    EXPECT_EQ((*passed)["success"], true);

    // Nor a plain one's: its usages are passed over, and it is no smart card.
    add("c", with_raw(named("Plain"), kEku, null_value));
    std::optional<CertificateInfo> still = select();
    ASSERT_TRUE(still);
    EXPECT_EQ((*still)["success"], true);
    // Were the plain certificate taken for a smart card, two would be found here.
    EXPECT_EQ(find_store_certificates().size(), 1u);

    std::error_code ec;
    fs::remove_all(store_, ec);
    add("d", named("Plain"));
    // With only a plain certificate left, the fallback offers it and the chooser is reached. The
    // exception raised there gives a record of just success and error, unlike the twelve-key
    // refusals.
    choose("");  // the chooser would need a window
    std::optional<CertificateInfo> no_window = select();
    ASSERT_TRUE(no_window);
    EXPECT_EQ(no_window->size(), 2u);
    EXPECT_EQ((*no_window)["success"], false);
    EXPECT_NE(cert_text(*no_window, "error").find("UserInteractive"), std::string::npos);

    fault("selector-exception");
    // Puts back an answer that needs no window, so the error below can come only from the
    // simulated fault.
    choose("first");
    EXPECT_EQ(select(), (CertificateInfo{{"success", false}, {"error", "Simulated exception"}}));
    EXPECT_TRUE(runtime_empty());
}

TEST_F(Selection, UnreadableOutputGivesNoRecord) {
    add("a", named("Smart Card Holder"));
    // A null debug text means that only the error line is checked. The parse error stops before
    // the number that the JSON library puts after its name, so the test does not depend on it.
    struct Case {
        const char* fault;
        const char* error;
        const char* debug;
    } cases[] = {
        {"selector-exit-1", "PowerShell execution error: simulated failure", nullptr},
        {"exit-no-markers", "PowerShell execution error: simulated failure", nullptr},
        {"selector-no-markers", "Could not find JSON markers in output",
         "Output: The script ended without its result."},
        {"selector-bad-json", "JSON parsing error: [json.exception.parse_error",
         "JSON string: {\n    \"success\":  true,"},
    };
    ScopedDebugLog debug;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fault(c.fault);
        // A new capture for each row, so a message logged by an earlier row cannot satisfy this
        // one.
        LogCapture log;
        EXPECT_EQ(select(), std::nullopt);
        EXPECT_TRUE(log.contains(LogLevel::Error, c.error));
        if (c.debug) {
            EXPECT_TRUE(log.contains(LogLevel::Debug, c.debug));
        }
        EXPECT_TRUE(runtime_empty());
    }

    // Only the first block counts.
    fault("selector-two-blocks");
    // Looks at the raw output first, to prove that a second block was really there to be ignored.
    ProcessResult raw = run_selection_script();
    EXPECT_NE(raw.stdout_text.find("A second block"), std::string::npos);
    std::optional<CertificateInfo> r = select();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, selected(certs_.front()));
}

TEST_F(Selection, FilesThatCannotBeWrittenAreLogged) {
    {
        // A folder where the run's lock should go.
        const fs::path blocker = runtime_ / "CertificateSelector.ps1.lock";
        // A directory cannot be opened as a file for writing, so the run fails at its lock, before
        // the line about the dialog is printed.
        fs::create_directory(blocker);
        LogCapture log;
        EXPECT_EQ(select(), std::nullopt);
        EXPECT_TRUE(log.contains(LogLevel::Error, "Error: Cannot open "));
        EXPECT_EQ(printed_, "");
        fs::remove(blocker);
    }
#ifndef _WIN32
    {
        // No file may grow, for root too: the script's write fails, and the
        // file cut short goes.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Only the soft limit drops to 0. The hard limit stays, because an ordinary process could
        // not raise it again afterwards.
        const rlimit none{0, old.rlim_max};
        // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error
        // that the engine can report.
        auto* const old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        LogCapture log;
        // The result is kept and checked only after the limit is restored, so a failing check can
        // still write its report when the output goes to a file.
        const std::optional<CertificateInfo> r = select();
        // The limit goes back before the handler: the other way round, a file write in between
        // would kill the test run.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(r, std::nullopt);
        EXPECT_TRUE(log.contains(LogLevel::Error, "Error: Cannot write "));
        EXPECT_EQ(printed_, "");
        EXPECT_TRUE(runtime_empty());
    }
#endif
}

TEST_F(Selection, DebugArtefactHoldsBothStreams) {
    add("a", named("Smart Card Holder"));
    TempDir work("brenvald-selector-cwd");
    // Declared after work, so it is destroyed first and the process has left the folder before the
    // folder goes.
    ScopedCwd cwd(work.path());
    const fs::path artefact = work.path() / "powershell_cert_selector_output.log";

    ASSERT_TRUE(select());
    EXPECT_FALSE(fs::exists(artefact));  // only in debug mode

    ScopedDebugMode on(true);
    // Runs the script separately to learn its exact output. The artefact written by the next
    // selection must hold that text, with nothing after the STDERR heading.
    ProcessResult raw = run_selection_script();
    ASSERT_TRUE(select());
    EXPECT_EQ(slurp_text(artefact), "STDOUT:\n" + raw.stdout_text + "\n\nSTDERR:\n");

    fault("selector-exit-1");
    // The artefact is replaced and not appended to, and it is written even when the selection
    // yields no record.
    EXPECT_EQ(select(), std::nullopt);
    std::string text = slurp_text(artefact);
    // Three line breaks follow the end marker: one is the script's own and two separate the
    // sections.
    const std::string tail = "#JSON_END#\n\n\nSTDERR:\nsimulated failure\n";
    EXPECT_EQ(text.rfind("STDOUT:\n#JSON_START#\n", 0), 0u) << text;
    // Without this check a short text would make the subtraction below wrap round, and substr
    // would throw instead of the test failing plainly.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(Selection, LookupByThumbprintIgnoresCaseAndValidity) {
    TestCertOptions old = named("Expired Plain");
    // The certificate was valid from 48 to 24 hours ago, so it expired a day before the test.
    old.not_before = std::chrono::hours(-48);
    old.not_after = std::chrono::hours(-24);
    const StoreCertificate& expired = add("a", old);
    const StoreCertificate& keyless = add("bb", named("Keyless"), false);
    write_to_store(expired, store_, "c-copy", true, true);  // the same certificate twice

    std::string lower = expired.thumbprint();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<CertificateInfo> found = find_store_certificates(lower);
    // Both store entries come back: duplicates are not merged.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], selected(expired));
    EXPECT_EQ(found[1], selected(expired));
    EXPECT_EQ(found[0].size(), 12u);

    // Given a thumbprint, the lookup drops the filters of the selection, so a certificate without
    // a key is found too.
    EXPECT_EQ(thumbprints(find_store_certificates(keyless.thumbprint())),
              std::vector<std::string>{keyless.thumbprint()});
    // Well formed, with the 40 hex digits of a SHA-1 thumbprint, but unknown: that gives an empty
    // list and no exception.
    EXPECT_TRUE(find_store_certificates(std::string(40, 'A')).empty());
    EXPECT_TRUE(runtime_empty());

    fs::path script = runtime_ / "CertificateLookup.ps1";
    // Anything but hex digits must be refused, since quotes and $( ) could end the script's string
    // and run as code. The last entry uses U+2019, which PowerShell also reads as a single quote.
    for (const char* bad : {"AB' + $(Remove-Item *) + 'CD", "12 34", "\"$x\"", "ABC\u2019"}) {
        EXPECT_THROW(find_store_certificates(bad), std::runtime_error) << bad;
        EXPECT_FALSE(fs::exists(script));
    }
}

TEST_F(Selection, LookupFailuresRaise) {
    add("a", named("Smart Card Holder"));
    // The same faults make a selection log an error or return a record, while the lookup throws
    // and puts the reason in the message.
    struct Case {
        const char* fault;
        const char* message;
    } cases[] = {
        {"selector-exit-1", "PowerShell exited with status 1: simulated failure"},
        {"selector-no-markers", "no JSON block"},
        {"selector-bad-json", "unreadable JSON"},
        {"selector-exception", "Certificate lookup failed: Simulated exception"},
    };
    for (const Case& c : cases) {
        fault(c.fault);
        // The exception is caught by hand because its message is checked too. ADD_FAILURE is
        // reached only when nothing was thrown.
        try {
            find_store_certificates();
            ADD_FAILURE() << c.fault << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.fault << ": " << e.what();
        }
        EXPECT_TRUE(runtime_empty()) << c.fault;
    }
    fault("selector-two-blocks");
    EXPECT_EQ(find_store_certificates().size(), 1u);
}

TEST_F(Selection, AChoiceThatNamesNoOfferedCertificateSaysSo) {
    add("a", named("Smart Card Holder"));
    // It is in the store and has a key, but is not offered because a smart card exists. Its
    // thumbprint therefore counts as unknown, just like an invented one.
    const StoreCertificate& plain = add("b", named("Plain, not offered"));
    struct Case {
        std::string choice;
        bool told;
    };
    const Case cases[] = {
        {"cancel", false},
        {"CANCEL", false},
        {"frist", true},
        {"00112233445566778899AABBCCDDEEFF00112233", true},
        {plain.thumbprint(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        choose(c.choice);
        LogCapture log;
        // The record is the same for a cancel and for a mistyped answer; only the warning tells
        // them apart.
        EXPECT_EQ(select(), refused("No certificate was selected"));
#ifdef _WIN32
        // The engine takes no notices from PowerShell's error stream there.
        const bool told = false;
#else
        const bool told = c.told;
#endif
        EXPECT_EQ(log.contains(LogLevel::Warning, "BRENVALD_CERT_CHOICE is \"" + c.choice +
                                                      "\", which names no offered certificate"),
                  told);
    }
}
