// The generated scripts run by a real PowerShell (pwsh 7), started as the
// program starts it, against a private .NET certificate store (its own HOME)
// that the test fills: the records, the errors the scripts write themselves,
// the signatures, from a temporary folder whose name holds what PowerShell
// treats specially. Every case also runs through the stand-in with the same
// certificates, and the two must agree: where they do not, the stand-in is
// wrong.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cert_maker.h"
#include "platform/cert_store.h"
#include "brenvald/common/text.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/signing_core/console/console_dialogue.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/signer_error.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_core/windows_crypto_signer.h"
#include "brenvald/signing_core/xml_names.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;
using nlohmann::json;

namespace {

// Hebrew, "$", a backtick, straight and typographic quotes of both kinds.
const std::string kHebrew = "\u05E9\u05DC\u05D5\u05DD";
// Serves as the name of the temporary folder, so it sits in the path of the scripts and data files
// that run there. Inside PowerShell double quotes "$env:TEMP" would expand, "$(Get-Date)" would
// run and "`n" would become a line end; the quotes would close a string early. No slash may be
// added, as the name must stay a single path component.
const std::string kHostileName = "ps-" + kHebrew + " $env:TEMP $(Get-Date) `n 'q' \"d\" \u2018s\u2019 \u201Cd\u201D";
const char* const kSmartCardLogon = "1.3.6.1.4.1.311.20.2.2";
// The script prints this outside its marked blocks, so read_outcome puts it in other_lines, where
// the selection test looks for it word for word.
const char* const kNoSmartCardLine =
    "No smart card certificates found specifically. Showing all certificates with private keys.";

// Tests hold these by pointer or reference and tell them apart by address, so a copy does not
// count as the same certificate.
struct Made {
    StoreCertificate cert;
    std::string subject;  // as Windows writes it
};

// Made once per program: key generation is the slow part.
struct Certificates {
    // Each differs from signer in what a filter or the signing script may look at: the key, the
    // dates, the usages, the organisation, the script of the name, the issuer or the key type. All
    // but self_signed and root are issued by root.
    Made root, signer, no_key, expired, card, card_no_key, personal, hebrew, self_signed, ec;
    Made intermediate, under_intermediate;  // a chain of three
    Made damaged;  // an Enhanced Key Usage extension that does not decode
};

// The options come by value, so one set such as `ca` can serve for several certificates without
// keeping the subject of the last. The subject is listed from the country down to the name, in the
// order it is encoded.
Made make(const std::vector<std::pair<std::string, std::string>>& subject, const Made* issuer,
          TestCertOptions o = {}) {
    o.subject = subject;
    o.issued_by = issuer ? &issuer->cert : nullptr;
    Made m{make_test_certificate(o), ""};
    // Windows shows the names last to first: C=IL, O=Brenvald Test, CN=Signer becomes "CN=Signer,
    // O=Brenvald Test, C=IL". Values are joined without any quoting, so a subject with a comma in
    // a value would need more than this.
    for (auto it = subject.rbegin(); it != subject.rend(); ++it)
        m.subject += (m.subject.empty() ? "" : ", ") + it->first + "=" + it->second;
    return m;
}

const Certificates& certificates() {
    // The static is filled on the first call and then stays at one address until the program ends,
    // so the pointers in Contents and in the case tables remain valid. Inside the lambda, `c` is
    // the local object being built, and an issuer must be made before what it issues.
    static const Certificates c = [] {
        using std::chrono::hours;
        Certificates c;
        TestCertOptions ca;
        ca.ca = true;
        c.root = make({{"C", "IL"}, {"O", "Brenvald Test"}, {"CN", "Brenvald Test Root"}}, nullptr, ca);
        TestCertOptions serial;
        serial.serial_hex = "F1E2D3C4B5A69788";  // high bit set: a leading zero octet
        c.signer = make({{"C", "IL"}, {"O", "Brenvald Test"}, {"CN", "Signer"}}, &c.root, serial);
        c.no_key = make({{"C", "IL"}, {"CN", "Without Key"}}, &c.root);
        TestCertOptions old;
        // Valid from 48 to 24 hours ago, and issued by the same root as signer, so the dates are
        // what sets it apart when signing refuses it.
        old.not_before = hours(-48);
        old.not_after = hours(-24);
        c.expired = make({{"C", "IL"}, {"CN", "Expired"}}, &c.root, old);
        TestCertOptions logon;
        logon.extended_key_usages = {"clientAuth", kSmartCardLogon};
        c.card = make({{"C", "IL"}, {"CN", "Card Holder"}}, &c.root, logon);
        c.card_no_key = make({{"C", "IL"}, {"CN", "Card Without Key"}}, &c.root, logon);
        // The filter's names are compared without regard to case.
        c.personal = make({{"C", "IL"}, {"O", "personalid"}, {"CN", "Resident"}}, &c.root);
        TestCertOptions broken;
        // The length is given because a string made from the bare literal would end before the
        // zero octet and hold one octet instead of two.
        broken.raw_extensions.push_back({"2.5.29.37", std::string("\x05\x00", 2), false});
        c.damaged = make({{"C", "IL"}, {"CN", "Damaged"}}, &c.root, broken);
        c.hebrew = make({{"C", "IL"}, {"CN", "\u05D9\u05E9\u05E8\u05D0\u05DC \u05D9\u05E9\u05E8\u05D0\u05DC\u05D9"}},
                        &c.root);
        c.self_signed = make({{"C", "IL"}, {"CN", "Self Signed"}}, nullptr);
        TestCertOptions ec;
        ec.ec_key = true;
        c.ec = make({{"C", "IL"}, {"CN", "Elliptic"}}, &c.root, ec);
        c.intermediate = make({{"C", "IL"}, {"O", "Brenvald Test"}, {"CN", "Brenvald Test Intermediate"}},
                              &c.root, ca);
        c.under_intermediate = make({{"C", "IL"}, {"CN", "Under The Intermediate"}}, &c.intermediate);
        return c;
    }();
    return c;
}

// The store's content: each certificate with or without its key.
using Contents = std::vector<std::pair<const Made*, bool>>;

// Two entries pass the smart-card filter and have a key: card by its usage, personal by its
// organisation. card_no_key has the usage but no key and must not be offered. under_intermediate
// and damaged are left out; the tests that need them add them.
Contents full_store() {
    const Certificates& c = certificates();
    return {{&c.signer, true},      {&c.no_key, false},  {&c.expired, true},
            {&c.card, true},        {&c.card_no_key, false}, {&c.personal, true},
            {&c.hebrew, true},      {&c.self_signed, true},  {&c.ec, true}};
}

// No smart-card certificate with a key: the selection offers every one with a key.
Contents plain_store() {
    // card and personal are missing, while card_no_key stays in: a smart-card mark without a key
    // must not keep the script from falling back to the five that have keys.
    const Certificates& c = certificates();
    return {{&c.signer, true}, {&c.no_key, false}, {&c.expired, true}, {&c.card_no_key, false},
            {&c.hebrew, true}, {&c.self_signed, true}, {&c.ec, true}};
}

// Month, day and hour carry no leading zero, minutes and seconds do: seven minutes and nine
// seconds past midnight on 5 March 2025 gives "3/5/2025 12:07:09 AM", and 13:00 gives "1:00:00
// PM".
std::string local_time_en_us(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // Hours 0 and 12 both show as 12; the AM or PM is taken from the full 24-hour value, so the
    // two stay distinct.
    int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, hour, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

// Encodes the content of the key's bit string, without the algorithm identifier that surrounds it
// in the certificate. The pointer belongs to the certificate and must not be freed.
std::string public_key_base64(const StoreCertificate& c) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(c.cert.get());
    return base64_line(ASN1_STRING_get0_data(bits), static_cast<std::size_t>(ASN1_STRING_length(bits)));
}

// What the scripts must write for a certificate, worked out here, not read
// from either PowerShell.
json expected_record(const Made& m, const Made& issuer) {
    // The serial is worked out as hexadecimal of whole octets. OpenSSL gives the bare number,
    // while the scripts write the octets as the certificate stores them, sign octet included.
    const StoreCertificate& c = m.cert;
    std::string serial;
    {
        // The integer is borrowed from the certificate, but the BIGNUM and the hex text are
        // allocated here and freed below, the text with OPENSSL_free as OpenSSL requires.
        const ASN1_INTEGER* s = X509_get0_serialNumber(c.cert.get());
        BIGNUM* bn = ASN1_INTEGER_to_BN(s, nullptr);
        char* hex = BN_bn2hex(bn);
        serial = hex;
        OPENSSL_free(hex);
        BN_free(bn);
        // A first digit of 8 or more means the top bit is set, which DER would read as negative
        // without a zero octet in front: F1E2D3C4B5A69788 becomes 00F1E2D3C4B5A69788.
        if (!serial.empty() && std::string("89ABCDEF").find(serial[0]) != std::string::npos)
            serial = "00" + serial;  // DER keeps a positive number's leading zero
        // An odd count of digits gets one zero, so "0" becomes "00". The step before adds two
        // digits and cannot change whether the count is odd.
        if (serial.size() % 2) serial = "0" + serial;
    }
    // Compared as a whole with the script's record, so a missing key, an extra key or a value of
    // another type fails the test just as a wrong value does. signatureData is empty because a
    // lookup signs nothing.
    return json{{"success", true},
                {"error", ""},
                {"subject", m.subject},
                {"issuer", issuer.subject},
                {"thumbprint", c.thumbprint()},
                {"serialNumber", serial},
                {"validFrom", local_time_en_us(c.not_before())},
                {"validTo", local_time_en_us(c.not_after())},
                {"pinVerified", true},
                {"publicKey", public_key_base64(c)},
                {"signatureData", ""},
                {"certificate", base64_line(c.der())}};
}

json expected_record(const Made& m) {
    // The choice goes by address, so `m` must be the object inside certificates(), not a copy. A
    // certificate issued by the intermediate needs the form with two arguments, since this one
    // would name the root.
    return expected_record(m, &m == &certificates().self_signed ? m : certificates().root);
}

// The same twelve keys as a full record, with both flags false and the other fields empty, so the
// reader finds every key whichever way the selection ends.
json refusal(const std::string& error) {
    return json{{"success", false}, {"error", error},       {"subject", ""},      {"issuer", ""},
                {"thumbprint", ""}, {"serialNumber", ""},   {"validFrom", ""},    {"validTo", ""},
                {"pinVerified", false}, {"publicKey", ""},  {"signatureData", ""}, {"certificate", ""}};
}

void write_pkcs12(const fs::path& file, const StoreCertificate& c, bool with_key) {
    // The password is empty and no friendly name is set; the zeros leave the algorithms and
    // iteration counts to OpenSSL's defaults. Without a key, the file holds the certificate alone,
    // which is how a store entry without a private key is made.
    PKCS12* p12 = PKCS12_create("", nullptr, with_key ? c.key.get() : nullptr, c.cert.get(), nullptr,
                                0, 0, 0, 0, 0);
    ASSERT_NE(p12, nullptr);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS12 allocates the buffer itself, so it is this function that
    // must free it. A result of zero or less means failure, with nothing to write.
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    ASSERT_GT(n, 0);
    spit(file, std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
    OPENSSL_free(der);
    // Done after the write, since the mode of a new file otherwise follows the umask; the file may
    // hold a private key.
    chmod(file.c_str(), 0600);
}

// Checks the signature with OpenSSL and the certificate's public key, apart from both PowerShells.
// The default of SHA-1 suits scripts built without a named hash; with any other hash the caller
// must pass the matching digest, or a good signature is reported as bad.
bool verifies(const StoreCertificate& c, const std::string& data, const std::string& sig_base64,
              const EVP_MD* md = EVP_sha1()) {
    Bytes sig = base64_decode(sig_base64);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Both calls return 1 for success and zero or a negative number otherwise, so a comparison
    // with 1 is needed: a plain truth test would take an error for a valid signature.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(c.cert.get())) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// One run of a script, read as the engine reads it.
struct Outcome {
    // Stays at -1 until read_outcome copies the real exit status.
    int status = -1;
    std::string stdout_text, stderr_text;
    // No value means the script wrote no JSON block; a lookup that finds nothing writes an empty
    // array, which is a value. The tests rely on the difference.
    std::optional<json> record;  // the JSON block, arrays in thumbprint order
    // The text of each block in full. The error may run over several lines, of which the signing
    // test compares the first and searches the rest for a mark.
    std::optional<std::string> error, cert, signatures;
    std::vector<std::string> other_lines;  // outside every block

    std::string text() const { return "status " + std::to_string(status) + "\n" + stdout_text + "\n--- stderr ---\n" + stderr_text; }
};

// Turns raw output into the parts the tests compare. One `content` serves for all four blocks and
// is used only where extract_block has reported that it found the block.
Outcome read_outcome(const ProcessResult& r) {
    Outcome o;
    o.status = r.exit_status;
    o.stdout_text = r.stdout_text;
    o.stderr_text = r.stderr_text;
    std::string content;
    if (extract_block(r.stdout_text, "#JSON_START#", "#JSON_END#", content)) {
        // .NET on Linux takes the date form from ICU, which puts a narrow
        // no-break space before AM and PM; Windows writes a plain space.
        for (std::size_t at; (at = content.find("\u202F")) != std::string::npos;)
            content.replace(at, 3, " ");
        // Text that is no JSON throws here, and the test framework reports that as a failure of
        // the test.
        json j = json::parse(content);
        // The two stores name their files differently and so need not list certificates in the
        // same order, while JSON arrays compare position by position. A single record, as the
        // selection writes, is left as it is.
        if (j.is_array())
            std::sort(j.begin(), j.end(), [](const json& a, const json& b) {
                return a.value("thumbprint", "") < b.value("thumbprint", "");
            });
        o.record = j;
    }
    if (extract_block(r.stdout_text, "#ERROR_START#", "#ERROR_END#", content)) o.error = content;
    if (extract_block(r.stdout_text, "#CERT_INFO_START#", "#CERT_INFO_END#", content)) o.cert = content;
    if (extract_block(r.stdout_text, "#SIGNATURES_START#", "#SIGNATURES_END#", content))
        o.signatures = content;
    // Second pass over the same output, for what lies between the blocks. With a notice line,
    // "#JSON_START#", a record and "#JSON_END#", the notice alone ends up in other_lines.
    std::istringstream lines(r.stdout_text);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        // A marker must fill the trimmed line from "#" to "#", so a record that merely contains
        // "_START#" does not open a block. One flag serves all kinds of block: any end marker
        // closes whichever is open, which is enough as blocks do not nest.
        if (line.size() > 2 && line.front() == '#' && line.back() == '#' &&
            line.find("_START#") != std::string::npos) {
            inside = true;
        } else if (line.size() > 2 && line.front() == '#' && line.back() == '#' &&
                   line.find("_END#") != std::string::npos) {
            inside = false;
        } else if (!inside && !line.empty()) {
            o.other_lines.push_back(line);
        }
    }
    return o;
}

// JSON values equal, or the difference as a JSON patch.
::testing::AssertionResult same_json(const std::optional<json>& a, const std::optional<json>& b) {
    // Two missing blocks count as equal. After this line at most one side is missing, so the
    // message can say which one has the block.
    if (a == b) return ::testing::AssertionSuccess();
    if (!a || !b) return ::testing::AssertionFailure() << (a ? "only the first" : "only the second") << " has a JSON block";
    return ::testing::AssertionFailure() << "JSON differs: " << json::diff(*a, *b).dump();
}

// The stand-in and real PowerShell agree on everything the engine reads.
void expect_same(const Outcome& standin, const Outcome& real) {
    EXPECT_EQ(standin.status, real.status);
    EXPECT_TRUE(same_json(standin.record, real.record)) << "stand-in, then real";
    EXPECT_EQ(standin.error, real.error);
    EXPECT_EQ(standin.cert, real.cert);
    // Signatures can be compared as text because RSA with PKCS#1 v1.5 padding is deterministic:
    // the same key, hash and data give the same octets. A padding with random salt would make this
    // fail for good signatures.
    EXPECT_EQ(standin.signatures, real.signatures);
    EXPECT_EQ(standin.other_lines, real.other_lines);
    EXPECT_EQ(standin.stderr_text, real.stderr_text);
}

std::set<std::string> thumbprints(const json& records) {
    std::set<std::string> out;
    // A record without a thumbprint throws instead of being passed over.
    for (const json& r : records) out.insert(r.at("thumbprint").get<std::string>());
    return out;
}

enum class Backend { StandIn, Real };

class RealPowerShell : public ::testing::Test {
  protected:
    virtual bool needs_pwsh() const { return true; }

    void SetUp() override {
        // The path is fixed when the test is built, so it may be empty or name a program since
        // removed. GTEST_SKIP leaves SetUp at once and the test body does not run.
        if (needs_pwsh() && (std::string(BRENVALD_PWSH).empty() || !fs::exists(BRENVALD_PWSH)))
            GTEST_SKIP() << "PowerShell 7 (pwsh) is not installed, so the scripts cannot run for "
                            "real: scripts/deps.sh installs it with `dotnet tool install --global "
                            "PowerShell --version 7.6.9` and says why when it cannot";
        runtime_ = dir_.path() / fs::u8path(kHostileName);
        fs::create_directory(runtime_);
        // Open to the owner alone, as a runtime directory must be; the mode from create_directory
        // would depend on the umask.
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        // .NET on Linux keeps the user's certificate stores under HOME, so this gives the test
        // stores of its own and leaves those of whoever runs it untouched.
        home_ = dir_.path() / "home";
        fs::create_directory(home_);
        standin_store_ = dir_.path() / "standin-store";
        env_.emplace_back("XDG_RUNTIME_DIR", runtime_.u8string());
        env_.emplace_back("HOME", home_.string());
        env_.emplace_back("BRENVALD_CERT_STORE", standin_store_.string());
        env_.emplace_back("BRENVALD_PKCS11_MODULE", "none");
        // Dates in the form the stand-in writes (a Windows set to en-US).
        env_.emplace_back("LANG", "en_US.UTF-8");
        env_.emplace_back("NO_COLOR", "1");
        env_.emplace_back("POWERSHELL_TELEMETRY_OPTOUT", "1");
        env_.emplace_back("POWERSHELL_UPDATECHECK", "Off");
        offered_ = dir_.path() / "offered.txt";
        env_.emplace_back("BRENVALD_TEST_OFFERED", offered_.string());
        unset_env("BRENVALD_CERT_CHOICE");
        unset_env("BRENVALD_POWERSHELL");
        unset_env("BRENVALD_STANDIN_FAULT");
        // Without this check a refused XDG_RUNTIME_DIR would go unseen: the tests would still run,
        // but in an ordinary folder whose name puts no quoting to the proof.
        ASSERT_EQ(per_user_temp_dir(), runtime_);
        // Must be set before the wrappers are written, since wrapper() puts this path into the
        // text of both scripts.
        starts_ = dir_.path() / "starts.log";
        real_ = wrapper("pwsh", false);
        real_with_chooser_ = wrapper("pwsh-with-chooser", true);
    }
    // use() sets this variable directly, not through env_, so it has to be cleared here or the
    // next test would inherit a path into a deleted folder.
    void TearDown() override { unset_env("BRENVALD_POWERSHELL"); }

    // pwsh as the program starts it, noting each start; with the chooser,
    // the test's X509Certificate2UI is loaded before the script.
    fs::path wrapper(const std::string& name, bool chooser) {
        const fs::path p = dir_.path() / name;
        // Appends one line per start, which starts() counts. Paths go through shell_quote, and
        // each branch ends in exec, so pwsh takes the place of the shell and its exit status and
        // output reach the caller unchanged.
        std::string body = "#!/bin/sh\necho start >>" + shell_quote(starts_.string()) + "\n";
        if (chooser)
            body += "for last; do :; done\nexec " + shell_quote(BRENVALD_PWSH) +
                    " -NoProfile -NonInteractive -ExecutionPolicy Bypass -File " +
                    shell_quote(BRENVALD_CHOOSER) + " \"$last\"\n";
        else
            body += "exec " + shell_quote(BRENVALD_PWSH) + " \"$@\"\n";
        spit(p, body);
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
        return p;
    }

    int starts() const {
        std::string log = slurp(starts_);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

    // Both stores get the same certificates; the .NET one as .NET keeps it on
    // Linux, one PKCS#12 file per certificate, the test's root (and `roots`)
    // in Root, `cas` in CA.
    void fill(const Contents& contents, const std::vector<const Made*>& roots = {},
              const std::vector<const Made*>& cas = {}) {
        const fs::path stores = home_ / ".dotnet" / "corefx" / "cryptography" / "x509stores";
        // Both stores are emptied first, so a test can call fill for each case of a table without
        // certificates, roots or intermediates of the case before still being there.
        fs::remove_all(stores);
        fs::remove_all(standin_store_);
        fs::create_directories(stores / "my");
        fs::create_directories(stores / "root");
        fs::create_directories(stores / "ca");
        fs::create_directories(standin_store_);
        // Each level is set in turn because create_directories leaves the modes of what it creates
        // to the umask.
        for (const fs::path& d : {home_ / ".dotnet", home_ / ".dotnet" / "corefx", stores.parent_path(), stores,
                                  stores / "my", stores / "root", stores / "ca", standin_store_})
            fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
        // A copy, so that the test's own root can be added to the caller's list. It is trusted in
        // every case; `roots` only adds to it.
        std::vector<const Made*> trusted = roots;
        trusted.push_back(&certificates().root);
        for (const Made* r : trusted) {
            write_pkcs12(stores / "root" / (r->cert.thumbprint() + ".pfx"), r->cert, false);
            write_to_store(r->cert, root_store_dir(standin_store_), r->cert.thumbprint(), true, false);
        }
        for (const Made* a : cas) {
            write_pkcs12(stores / "ca" / (a->cert.thumbprint() + ".pfx"), a->cert, false);
            write_to_store(a->cert, ca_store_dir(standin_store_), a->cert.thumbprint(), true, false);
        }
        int i = 0;
        for (const auto& [made, with_key] : contents) {
            write_pkcs12(stores / "my" / (made->cert.thumbprint() + ".pfx"), made->cert, with_key);
            char name[16];
            std::snprintf(name, sizeof name, "c%02d", i++);
            write_to_store(made->cert, standin_store_, name, true, with_key);
        }
    }

    void use(Backend b, bool chooser = false) {
        if (b == Backend::Real)
            set_env("BRENVALD_POWERSHELL", (chooser ? real_with_chooser_ : real_).string());
        else
            set_env("BRENVALD_POWERSHELL", std::string(BRENVALD_BIN_DIR) + "/powershell.exe");
    }

    Outcome run(Backend b, const char* file, const std::string& script, bool chooser = false) {
        use(b, chooser);
        // The script lies in the folder with the difficult name, so its own path, too, has to
        // survive being handed to PowerShell.
        const fs::path path = per_user_temp_dir() / file;
        write_powershell_script(path, script);
        // Removed before the run, so that a run which shows no chooser leaves no file, and the
        // offers of an earlier run cannot pass for its own.
        fs::remove(offered_);
        Outcome o = read_outcome(run_powershell_script(path));
        fs::remove(path);
        return o;
    }

    // The selection script, with the chooser's answer.
    Outcome select(Backend b, const std::string& choice) {
        // Has to live until run() returns, because the child process takes the choice from the
        // environment.
        ScopedEnv answer("BRENVALD_CERT_CHOICE", choice);
        // The script is read back from the file the program wrote and passed to run(), which
        // writes it again under the selector's name. The view given to std::string points into
        // `script`, which outlives it.
        std::string script = slurp(create_powershell_script());
        return run(b, kCertificateSelectorScript, std::string(without_bom(script)), true);
    }

    static std::string_view without_bom(std::string_view s) {
        // substr from zero is allowed on a text shorter than three octets and simply fails the
        // comparison, so the second substr is reached only with the mark present. Left in, the
        // mark would count as part of the script's text.
        return s.substr(0, 3) == "\xEF\xBB\xBF" ? s.substr(3) : s;
    }

    // The first line holds the title, message and mode of the dialog, the rest one thumbprint
    // each. Read it before the next run(), which deletes the file.
    std::vector<std::string> offered() const {
        std::vector<std::string> lines;
        std::istringstream in(slurp(offered_));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // Members are destroyed in reverse order, so dir_ comes first to outlast the rest: the folder
    // is still there while env_ is taken down.
    TempDir dir_{"brenvald-pwsh"};
    fs::path runtime_, home_, standin_store_, offered_, starts_, real_, real_with_chooser_;
    // A deque adds elements at the end without moving those already in it, so the ScopedEnv
    // objects need not be movable and stay where they were made.
    std::deque<ScopedEnv> env_;
};

TEST_F(RealPowerShell, LookupOfAllKeepsTheSmartCardCertificatesOrEveryOneWithAKey) {
    const Certificates& c = certificates();
    struct Case {
        const char* name;
        Contents store;
        std::vector<const Made*> expected;
    };
    // In the last case damaged has a key and so belongs to the fallback list. Were its usage list
    // to make the script fail or count as a mark, signer would be missing from the result.
    const Case cases[] = {
        {"smart-card certificates only", full_store(), {&c.card, &c.personal}},
        {"none: every one with a key", plain_store(),
         {&c.signer, &c.expired, &c.hebrew, &c.self_signed, &c.ec}},
        {"a usage list that does not decode is no smart-card mark",
         {{&c.signer, true}, {&c.damaged, true}}, {&c.signer, &c.damaged}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fill(k.store);
        const std::string script = build_certificate_lookup_script("");
        Outcome real = run(Backend::Real, kCertificateLookupScript, script);
        // ASSERT here because the lines below dereference the record; a failure ends the whole
        // test, including the cases still to come.
        ASSERT_EQ(real.status, 0) << real.text();
        ASSERT_TRUE(real.record) << real.text();
        ASSERT_TRUE(real.record->is_array()) << real.text();
        json expected = json::array();
        for (const Made* m : k.expected) expected.push_back(expected_record(*m));
        // Same order as read_outcome gives the real record, since same_json compares arrays
        // position by position.
        std::sort(expected.begin(), expected.end(), [](const json& a, const json& b) {
            return a["thumbprint"] < b["thumbprint"];
        });
        EXPECT_TRUE(same_json(real.record, expected)) << "real, then expected";
        expect_same(run(Backend::StandIn, kCertificateLookupScript, script), real);
    }
}

TEST_F(RealPowerShell, LookupByThumbprintFindsTheOneCertificateWithItsHebrewIntact) {
    const Certificates& c = certificates();
    fill(plain_store());
    struct Case {
        const char* name;
        std::string thumbprint;
        json expected;
    };
    // A lookup by thumbprint ignores the key: no_key is found. The answer is an array even for one
    // match. card exists but is not in plain_store, which gives an empty array and still exit
    // status 0.
    const Case cases[] = {
        {"Hebrew subject, lower-case thumbprint", ascii_lower(c.hebrew.cert.thumbprint()),
         json::array({expected_record(c.hebrew)})},
        {"without a key", c.no_key.cert.thumbprint(), json::array({expected_record(c.no_key)})},
        {"not in the store", c.card.cert.thumbprint(), json::array()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string script = build_certificate_lookup_script(k.thumbprint);
        Outcome real = run(Backend::Real, kCertificateLookupScript, script);
        EXPECT_EQ(real.status, 0) << real.text();
        EXPECT_TRUE(same_json(real.record, k.expected)) << "real, then expected";
        expect_same(run(Backend::StandIn, kCertificateLookupScript, script), real);
    }
}

TEST_F(RealPowerShell, SelectionOffersWhatTheSmartCardFilterKeepsAndReturnsTheChoice) {
    const Certificates& c = certificates();
    // Title, message and selection mode as the chooser received them, joined by "|".
    const std::string header =
        "Select Certificate|Please select a certificate for digital signing|SingleSelection";
    struct Case {
        const char* name;
        Contents store;
        std::string choice;
        json expected;
        std::vector<const Made*> offered;  // none: the chooser is not shown
        std::vector<std::string> notice;
    };
    // "cancel" and an absence of usable certificates both end in a refusal with status 0, told
    // apart by the error text. In the last case the choice "first" has no effect, as there is
    // nothing to show a chooser for.
    const Case cases[] = {
        {"a smart-card certificate", full_store(), c.card.cert.thumbprint(), expected_record(c.card),
         {&c.card, &c.personal}, {}},
        {"none: every one with a key, Hebrew chosen", plain_store(), c.hebrew.cert.thumbprint(),
         expected_record(c.hebrew), {&c.signer, &c.expired, &c.hebrew, &c.self_signed, &c.ec},
         {kNoSmartCardLine}},
        {"cancelled", full_store(), "cancel", refusal("No certificate was selected"),
         {&c.card, &c.personal}, {}},
        {"no certificate with a key", {{&c.no_key, false}, {&c.card_no_key, false}}, "first",
         refusal("No certificates with private keys found"), {}, {kNoSmartCardLine}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fill(k.store);
        Outcome real = select(Backend::Real, k.choice);
        EXPECT_EQ(real.status, 0) << real.text();
        EXPECT_TRUE(same_json(real.record, k.expected)) << "real, then expected";
        EXPECT_EQ(real.other_lines, k.notice) << real.text();
        std::vector<std::string> got = offered();
        if (k.offered.empty()) {
            EXPECT_TRUE(got.empty()) << "the chooser was shown";
        } else {
            ASSERT_FALSE(got.empty()) << real.text();
            EXPECT_EQ(got[0], header);
            std::set<std::string> want;
            for (const Made* m : k.offered) want.insert(m->cert.thumbprint());
            // Skips the header. As sets, the offers may come in any order, but one too many or too
            // few fails.
            EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.end()), want);
        }
        expect_same(select(Backend::StandIn, k.choice), real);
    }

    // Without the test's chooser .NET on Linux refuses the dialog: the
    // script's exception record, two keys.
    fill(full_store());
    // The program's own file is run directly, through the wrapper without the chooser; select()
    // would always load it.
    use(Backend::Real);
    const fs::path script = create_powershell_script();
    Outcome refused = read_outcome(run_powershell_script(script));
    fs::remove(script);
    EXPECT_EQ(refused.status, 0) << refused.text();
    ASSERT_TRUE(refused.record) << refused.text();
    EXPECT_EQ(refused.record->size(), 2u) << refused.text();
    // The default is true, so a record that lacks the key fails here instead of passing as a
    // refusal.
    EXPECT_EQ(refused.record->value("success", true), false);
    EXPECT_NE(refused.record->value("error", "").find("SelectFromCollection"), std::string::npos)
        << refused.text();
}

TEST_F(RealPowerShell, SigningFindsOnlyAValidTrustedCertificateWithAnRsaKey) {
    const Certificates& c = certificates();
    const fs::path data = per_user_temp_dir() / "data_to_sign.bin";
    // Octets as they are: a line end, a zero, a byte that is no UTF-8, Hebrew.
    const std::string octets = std::string("<SignedInfo>\r\n") + '\0' + "\xff\u05D0</SignedInfo>";
    // Builds the whole certificate block, with the issuer picked by address: self_signed names
    // itself, under_intermediate names the intermediate, and the rest name the root.
    auto cert_block = [&c](const Made& m) {
        const Made& issuer = &m == &c.self_signed          ? m
                             : &m == &c.under_intermediate ? c.intermediate
                                                           : c.root;
        return "Certificate Subject: " + m.subject + "\nCertificate Issuer: " + issuer.subject +
               "\nCertificate Thumbprint: " + m.cert.thumbprint();
    };
    struct Case {
        const char* name;
        const Made* cert;
        std::string thumbprint;
        std::string data_file;
        std::optional<std::string> error;  // the block's first line
        // The script writes the certificate block as soon as it has found the certificate, so this
        // is true also for failures that come later, such as a missing key or data file.
        bool cert_found;
        std::vector<const Made*> roots;  // in Root besides the test's root
        std::vector<const Made*> cas;    // in CA
    };
    // Cases come in pairs that differ in one condition: self_signed with and without itself in
    // Root, under_intermediate with and without its issuer in CA. The same certificate signs in
    // one and is not found in the other, so trust alone decides.
    const Case cases[] = {
        {"signs", &c.signer, c.signer.cert.thumbprint(), data.u8string(), std::nullopt, true, {}, {}},
        {"thumbprint in lower case", &c.hebrew, ascii_lower(c.hebrew.cert.thumbprint()), data.u8string(),
         std::nullopt, true, {}, {}},
        {"expired, its root trusted", &c.expired, c.expired.cert.thumbprint(), data.u8string(),
         "Certificate not found", false, {}, {}},
        {"not in the store", &c.root, c.root.cert.thumbprint(), data.u8string(), "Certificate not found",
         false, {}, {}},
        {"self-signed, so untrusted", &c.self_signed, c.self_signed.cert.thumbprint(), data.u8string(),
         "Certificate not found", false, {}, {}},
        {"self-signed and in Root too", &c.self_signed, c.self_signed.cert.thumbprint(),
         data.u8string(), std::nullopt, true, {&c.self_signed}, {}},
        {"its intermediate in CA", &c.under_intermediate, c.under_intermediate.cert.thumbprint(),
         data.u8string(), std::nullopt, true, {}, {&c.intermediate}},
        {"its intermediate in no store", &c.under_intermediate,
         c.under_intermediate.cert.thumbprint(), data.u8string(), "Certificate not found", false, {}, {}},
        {"no private key", &c.no_key, c.no_key.cert.thumbprint(), data.u8string(),
         "Private key not available", true, {}, {}},
        {"a key that is not RSA", &c.ec, c.ec.cert.thumbprint(), data.u8string(),
         "Private key not available", true, {}, {}},
        {"a data file that is not there", &c.signer, c.signer.cert.thumbprint(),
         (per_user_temp_dir() / "data_to_sign_7.bin").u8string(),
         "Exception calling \"ReadAllBytes\" with \"1\" argument(s): \"Could not find file '" +
             (per_user_temp_dir() / "data_to_sign_7.bin").u8string() + "'.\"",
         true, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Contents contents = full_store();
        // full_store lacks this one. It is added with its key in every case, so that the two
        // intermediate cases differ only in the content of CA.
        contents.emplace_back(&c.under_intermediate, true);
        fill(contents, k.roots, k.cas);
        // Written anew for each case, so none depends on what an earlier run left there. The case
        // with a missing file names another path, data_to_sign_7.bin.
        spit(data, octets);
        const std::string script = build_data_signer_script({k.data_file}, k.thumbprint);
        Outcome real = run(Backend::Real, kDataSignerScript, script);
        EXPECT_EQ(real.status, k.error ? 1 : 0) << real.text();
        if (k.cert_found)
            EXPECT_EQ(real.cert, cert_block(*k.cert)) << real.text();
        else
            EXPECT_FALSE(real.cert) << real.text();
        if (k.error) {
            ASSERT_TRUE(real.error) << real.text();
            // An error of one line has no line end; find then gives npos and substr takes the
            // whole text.
            EXPECT_EQ(real.error->substr(0, real.error->find('\n')), *k.error);
            EXPECT_FALSE(real.signatures) << real.text();
            // Not found as valid, but there: said apart from one not there at all.
            const bool there = *k.error == "Certificate not found" && k.cert != &c.root;
            EXPECT_EQ(real.error->find(kCertificateInStoreMark) != std::string::npos, there)
                << real.text();
        } else {
            EXPECT_FALSE(real.error) << real.text();
            ASSERT_TRUE(real.signatures) << real.text();
            // Checked against the octets as written to the file, so a changed line end, a cut at
            // the zero or a re-encoded byte would show.
            EXPECT_TRUE(verifies(k.cert->cert, octets, *real.signatures));
        }
        expect_same(run(Backend::StandIn, kDataSignerScript, script), real);
    }
}

// The script signs with the hash it names, under PowerShell and the stand-in
// alike: a SHA-256 signature is no SHA-1 one.
TEST_F(RealPowerShell, TheScriptSignsWithTheHashItNames) {
    const Certificates& c = certificates();
    fill(full_store());
    const fs::path data = per_user_temp_dir() / "data_to_sign.bin";
    const std::string octets = "<SignedInfo>hash me</SignedInfo>";
    // The data and certificate stay the same in both rounds, so the hash is all that can account
    // for a different signature.
    for (HashAlgorithm hash : {HashAlgorithm::Sha1, HashAlgorithm::Sha256}) {
        SCOPED_TRACE(dotnet_hash_name(hash));
        spit(data, octets);
        const std::string script =
            build_data_signer_script({data.u8string()}, c.signer.cert.thumbprint(), hash);
        Outcome real = run(Backend::Real, kDataSignerScript, script);
        ASSERT_EQ(real.status, 0) << real.text();
        ASSERT_TRUE(real.signatures) << real.text();
        EXPECT_TRUE(verifies(c.signer.cert, octets, *real.signatures, evp_md(hash)));
        const HashAlgorithm other =
            hash == HashAlgorithm::Sha1 ? HashAlgorithm::Sha256 : HashAlgorithm::Sha1;
        // The counterpart to the check above: a script that ignored the hash it was given would
        // sign both rounds alike, and one of the two checks would fail.
        EXPECT_FALSE(verifies(c.signer.cert, octets, *real.signatures, evp_md(other)));
        expect_same(run(Backend::StandIn, kDataSignerScript, script), real);
    }
}

// A batch of fifty through the engine: one PowerShell, entry i the signature
// of item i, equal items equal signatures; the stand-in signs alike.
TEST_F(RealPowerShell, ABatchOfFiftyIsSignedInOneRun) {
    const Certificates& c = certificates();
    fill(full_store());
    std::vector<Bytes> items;
    // The remainder makes item 49 the same text as item 0, while items 0 to 48 all differ. This
    // gives one equal pair, at the far ends of the batch, to compare below.
    for (int i = 0; i < 50; ++i) items.push_back(to_bytes("<SignedInfo>item " + std::to_string(i % 49) + "</SignedInfo>"));
    json record = expected_record(c.signer);
    // Parsed from the expected record instead of being looked up, so the count of starts below
    // covers signing alone.
    const CertificateInfo info = CertificateInfo::parse(record.dump());
    use(Backend::Real);
    std::vector<Bytes> real = sign_data_with_windows_crypto(info, items);
    EXPECT_EQ(starts(), 1);
    // Guards the indexing that follows; a short result would otherwise be read past its end.
    ASSERT_EQ(real.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_TRUE(verifies(c.signer.cert, std::string(as_text(items[i])), base64_encode(real[i]))) << i;
    EXPECT_EQ(real[0], real[49]);
    EXPECT_NE(real[0], real[1]);
    // The script and the data files written for the batch must be gone once the call returns.
    EXPECT_TRUE(fs::is_empty(per_user_temp_dir()));
    use(Backend::StandIn);
    EXPECT_EQ(sign_data_with_windows_crypto(info, items), real);
}

// The program itself, through real PowerShell and through the stand-in: the
// console's commands and its dialogue.
class ConsoleBothWays : public RealPowerShell, public ::testing::WithParamInterface<Backend> {
  protected:
    // GetParam is usable here because the framework sets the parameter before it calls SetUp.
    bool needs_pwsh() const override { return GetParam() == Backend::Real; }

    struct Run {
        int status;
        std::string out;
    };
    // `args` goes to the shell as it stands, so callers quote their paths. The error output passes
    // through a file and is appended after the standard output, so the text does not show how the
    // two interleaved.
    Run console(const std::string& args) {
        use(GetParam());
        std::string out;
        int status = run_command(shell_quote(std::string(BRENVALD_BIN_DIR) + "/brenvald-sign") + " " +
                                     args + " 2>" + shell_quote((dir_.path() / "err.txt").string()),
                                 &out);
        return {status, out + slurp(dir_.path() / "err.txt")};
    }
    std::string pdf(const std::string& name) {
        const fs::path p = dir_.path() / name;
        // The name is part of the content, so two documents of one test differ and a signature put
        // on the wrong one would not verify.
        spit(p, "%PDF-1.4\n" + name + "\n%%EOF\n");
        return p.string();
    }
    // xmlsec1, an independent verifier, in the written document.
    void expect_xmlsec_verifies(const std::string& file, const Made& signer) {
        // Without the tool this check is passed over and the test still goes on.
        if (!have_tool("xmlsec1")) return;
        const fs::path pem = dir_.path() / "signer.pem";
        spit(pem, certificate_pem(signer.cert));
        std::string out;
        const std::string cmd =
            "xmlsec1 --verify --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo "
            "--id-attr:Id http://www.w3.org/2000/09/xmldsig#:Signature --pubkey-cert-pem " +
            shell_quote(pem.string()) + " " + shell_quote(file) + " 2>&1";
        EXPECT_EQ(run_command(cmd, &out), 0) << out;
    }
};

TEST_P(ConsoleBothWays, CertsSignByThumbprintAndSignByRecord) {
    const Certificates& c = certificates();
    fill(plain_store());
    Run listed = console("certs --json");
    EXPECT_EQ(listed.status, 0) << listed.out;
    std::set<std::string> seen;
    std::istringstream lines(listed.out);
    // The command writes one record per line; lines that do not begin with a brace are passed
    // over.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{') seen.insert(json::parse(line).at("thumbprint").get<std::string>());
    EXPECT_EQ(seen, thumbprints(json::array({expected_record(c.signer), expected_record(c.expired),
                                             expected_record(c.hebrew), expected_record(c.self_signed),
                                             expected_record(c.ec)})))
        << listed.out;

    const std::string a = pdf("a.pdf"), b = pdf("b.pdf");
    Run by_thumbprint = console("sign --cert " + c.signer.cert.thumbprint() + " " + shell_quote(a) + " " +
                                shell_quote(b));
    EXPECT_EQ(by_thumbprint.status, 0) << by_thumbprint.out;
    expect_xmlsec_verifies(a + ".signed", c.signer);
    expect_xmlsec_verifies(b + ".signed", c.signer);

    const fs::path record = dir_.path() / "cert.json";
    // The record is given ready-made, so this command has no lookup to do and starts PowerShell
    // once, for signing.
    spit(record, expected_record(c.signer).dump());
    const std::string d = pdf("d.pdf");
    Run by_record = console("sign --cert-info " + shell_quote(record.string()) + " " + shell_quote(d));
    EXPECT_EQ(by_record.status, 0) << by_record.out;
    expect_xmlsec_verifies(d + ".signed", c.signer);
    // certs, the lookup and signing of sign --cert, and sign --cert-info.
    EXPECT_EQ(starts(), GetParam() == Backend::Real ? 4 : 0);
}

// sign --algorithm rsa-sha256 through either: a batch that xmlsec1, .NET and
// our own verification accept, then another signer's RSA-SHA1 signature
// beside one of them.
TEST_P(ConsoleBothWays, SignsWithRsaSha256OnRequest) {
    const Certificates& c = certificates();
    fill(plain_store());
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf");
    const std::string cert = " --cert " + c.signer.cert.thumbprint() + " ";
    Run signed_run = console("sign --algorithm rsa-sha256" + cert + shell_quote(a) + " " +
                             shell_quote(b));
    ASSERT_EQ(signed_run.status, 0) << signed_run.out;
    for (const std::string& f : {a, b}) {
        const std::string doc = slurp(f + ".signed");
        // Two identifiers are looked for, one of the signature and one of the digest, since either
        // could be changed without the other.
        EXPECT_NE(doc.find(kRsaSha256Algorithm), std::string::npos) << doc;
        EXPECT_NE(doc.find(kSha256Algorithm), std::string::npos) << doc;
        expect_xmlsec_verifies(f + ".signed", c.signer);
        EXPECT_TRUE(verify_signed_document(f + ".signed").valid);
#ifdef BRENVALD_DOTNET_CHECK
        std::string out;
        // The macro may be defined as an empty text, whose first character is the terminating
        // zero; the check is then left out.
        if (*BRENVALD_DOTNET_CHECK) {
            EXPECT_EQ(dotnet_check(f + ".signed", &out), 0) << out;
        }
#endif
    }
    // The input is the signed document, not the PDF, and the output goes to a new name, so
    // a.pdf.signed stays as it was. No algorithm is named, and the new signature must come out as
    // RSA-SHA1.
    Run beside = console("sign --parallel --cert " + c.hebrew.cert.thumbprint() + " -o " +
                         shell_quote(a + ".2.signed") + " " + shell_quote(a + ".signed"));
    ASSERT_EQ(beside.status, 0) << beside.out;
    const VerificationResult mixed = verify_signed_document(a + ".2.signed");
    EXPECT_TRUE(mixed.valid) << mixed.error.value_or("");
    EXPECT_EQ(mixed.signature_info.size(), 2u);
    EXPECT_NE(slurp(a + ".2.signed").find(kRsaSha1Algorithm), std::string::npos);

    Run unknown = console("sign --algorithm rsa-md5" + cert + shell_quote(b));
    // A refused option has its own status, 2, and the message must name both the rejected value
    // and the accepted ones.
    EXPECT_EQ(unknown.status, 2) << unknown.out;
    EXPECT_NE(unknown.out.find("unknown --algorithm rsa-md5: give one of rsa-sha1, rsa-sha256"),
              std::string::npos)
        << unknown.out;
}

TEST_P(ConsoleBothWays, TheDialogueSelectsAndSigns) {
    const Certificates& c = certificates();
    fill(full_store());
    // The selection offers the smart-card certificates; the chooser takes the card.
    ScopedEnv choice("BRENVALD_CERT_CHOICE", c.card.cert.thumbprint());
    // The chooser is asked for because .NET on Linux would refuse the dialog. The setting must be
    // in place before the dialogue starts, as it runs its own selection and signing.
    use(GetParam(), true);
    const std::string in_pdf = pdf("contract.pdf");
    std::istringstream in("n\n");
    std::ostringstream out;
    // The file picker is replaced by a function that returns the PDF at once, and input and output
    // are string streams, so no person is needed. The selector is the real one and starts
    // whichever PowerShell use() has set.
    DialogueIo io{in, out, [in_pdf] { return in_pdf; }, [] { return std::time(nullptr); },
                  run_powershell_certificate_selector};
    run_signing_dialogue(io);
    // The engine's logger is shared by the whole program, so its level is reset here to keep a
    // level set during the dialogue from reaching later tests.
    engine_logger().set_level(LogLevel::NotSet);
    const std::string text = out.str();
    EXPECT_NE(text.find("Subject: " + c.card.subject), std::string::npos) << text;
    EXPECT_NE(text.find("\u2705 Signed file saved at: " + in_pdf + ".signed"), std::string::npos)
        << text;
    expect_xmlsec_verifies(in_pdf + ".signed", c.card);
    EXPECT_EQ(starts(), GetParam() == Backend::Real ? 2 : 0);  // selection, signing
}

// The empty prefix leaves names such as ConsoleBothWays.TheDialogueSelectsAndSigns/StandIn. The
// names returned below must be unique and hold no spaces or punctuation, or the framework rejects
// them.
INSTANTIATE_TEST_SUITE_P(, ConsoleBothWays, ::testing::Values(Backend::StandIn, Backend::Real),
                         [](const ::testing::TestParamInfo<Backend>& p) {
                             return p.param == Backend::Real ? "RealPowerShell" : "StandIn";
                         });

}  // namespace
