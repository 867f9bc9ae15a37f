// The built powershell.exe stand-in running the signing script exactly as the
// engine generates it, from a folder whose name PowerShell quoting must survive.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "brenvald/common/text.h"
#include "platform/cert_store.h"
#include "platform/ps_script.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/windows_crypto_signer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_process.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Text as code page 862 has it: Hebrew letters (U+05D0 to U+05EA) are 0x80
// to 0x9A; any other character outside ASCII becomes "?".
std::string hebrew_in_cp862(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // The lead byte gives the length of the sequence: from 0xF0 four bytes, from 0xE0 three,
        // otherwise two. The input must be well-formed UTF-8, because continuation bytes are taken
        // on trust.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        unsigned c2 = static_cast<unsigned char>(utf8[i + 1]);
        // The Hebrew letters are the pairs D7 90 to D7 AA, so the second byte alone picks the
        // letter. U+05E9 is D7 A9, which gives 0x80 + 0x19 = 0x99.
        if (c == 0xD7 && c2 >= 0x90 && c2 <= 0xAA)
            out.push_back(static_cast<char>(0x80 + (c2 - 0x90)));
        else
            out.push_back('?');
        // The loop's own increment makes the last step. Each character therefore yields one byte,
        // and a three-byte dash becomes a single "?".
        i += n - 1;
    }
    return out;
}

const std::string kStandin = std::string(BRENVALD_BIN_DIR) + "/powershell.exe";

// A line end at the close of the text adds no empty last line, but blank lines in between are
// kept, so the tests can rely on exact line counts. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();  // Windows' console line ends
        lines.push_back(l);
    }
    return lines;
}

// Empty fields are kept: n separators always give n + 1 fields, and a text without any comes back
// whole. sep must not be empty, or start would never move on and the loop would not end.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(sep, start);
        // For the last field at is npos, and npos - start is still longer than what is left, so
        // substr cuts it to the remainder.
        out.push_back(s.substr(start, at - start));
        if (at == std::string::npos) return out;
        start = at + sep.size();
    }
}

// Gives an empty string for input that does not decode, which the callers then see as a signature
// that fails to verify.
std::string base64_decode_line(const std::string& b64) {
    std::string out(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()),
                            static_cast<int>(b64.size()));
    // EVP_DecodeBlock drops whitespace at the ends of its input by itself, so the length is tested
    // too; a line with one stray blank is turned away here.
    if (n < 0 || b64.size() % 4 != 0) return {};
    // EVP_DecodeBlock counts padding as decoded zero bytes. A signature of 256 bytes is 344
    // characters ending in "==": the call returns 258, and the two "=" bring that down to 256.
    for (std::size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) --n;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool verifies_sha1_pkcs1(const StoreCertificate& cert, const std::string& data,
                         const std::string& sig) {
    // The calls are chained so that the first failure ends the check. Each result is compared with
    // 1 because EVP_DigestVerify gives 0 for a mismatch and may give a negative number for other
    // errors, which must not pass as true.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Filled in by EVP_DigestVerifyInit, so the padding can only be set after that call. It
    // belongs to ctx and must not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok =
        EVP_DigestVerifyInit(ctx, &pctx, EVP_sha1(), nullptr, X509_get0_pubkey(cert.cert.get())) ==
            1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

struct Outcome {
    int status = -1;
    std::vector<std::string> out;
    std::string err;
};

class Standin : public ::testing::Test {
  protected:
    // GoogleTest calls this once before the suite's first test, so the keys and certificates are
    // made once and shared. root_ has to come first, since the others are issued by it.
    static void SetUpTestSuite() {
        // A small authority of the test's own, trusted through the store's
        // Root, issues every certificate but the untrusted self-signed one.
        TestCertOptions ca;
        ca.ca = true;
        ca.subject = {{"C", "IL"}, {"CN", "Standin Test Root"}};
        root_ = new StoreCertificate(make_test_certificate(ca));
        TestCertOptions o;
        o.issued_by = root_;
        o.subject = {{"C", "IL"},
                     {"O", "\u05D0\u05E8\u05D2\u05D5\u05DF \u05DC\u05D3\u05D5\u05D2\u05DE\u05D4"},
                     {"CN", "Doe, John"}};
        signer_ = new StoreCertificate(make_test_certificate(o));
        // The same options object serves the next certificates too: the issuer stays and only what
        // is assigned here changes.
        o.subject = {{"CN", "No Key"}};
        no_key_ = new StoreCertificate(make_test_certificate(o));
        o.subject = {{"CN", "Elliptic"}};
        o.ec_key = true;
        ec_ = new StoreCertificate(make_test_certificate(o));
        o.subject = {{"CN", "Expired"}};
        // Must be set back, or the expired certificate would get an elliptic key as well and no
        // longer differ from signer_ in its dates alone.
        o.ec_key = false;
        // Both limits are negative offsets, so the whole period of validity, one day long, is
        // already over.
        o.not_before = std::chrono::hours(-48);
        o.not_after = std::chrono::hours(-24);
        expired_ = new StoreCertificate(make_test_certificate(o));
        // Fresh options, so that no issuer is carried over from the certificates above.
        TestCertOptions self;
        self.subject = {{"CN", "Self Signed"}};
        self_signed_ = new StoreCertificate(make_test_certificate(self));
    }
    static void TearDownTestSuite() {
        for (StoreCertificate* c : {root_, signer_, no_key_, ec_, expired_, self_signed_}) delete c;
    }

    // Runs before each test. The fixture object is new each time, so every test gets its own
    // folder, store and key log, and only the certificates are shared.
    void SetUp() override {
        store_ = dir_.path() / "store";
        write_to_store(*signer_, store_, "signer", true, true);
        // The one entry written with the last flag false: it must be found in the store and yet
        // have no private key to use.
        write_to_store(*no_key_, store_, "no-key", false, false);
        write_to_store(*ec_, store_, "ec", false, true);
        write_to_store(*expired_, store_, "expired", false, true);
        write_to_store(*self_signed_, store_, "self-signed", false, true);
        // Only the test's root goes into the Root store. Certificates issued by it can chain to a
        // trusted root, while self_signed_, written to the ordinary store alone, cannot.
        write_to_root_store(*root_, store_, "root");
        // PowerShell takes curly single quotes as string delimiters, and "$" and the backtick are
        // special in its double-quoted strings, so a path quoted wrongly would not reach the file.
        data_ = {dir_.path() / "data \u2018one\u2019.bin", dir_.path() / "data $two`.bin"};
        // The length is given because of the NUL inside: without it the string would end after 10
        // bytes. The line end and the 0xFF byte would show up any treatment of the file as text.
        spit(data_[0], std::string("%PDF-1.4\r\n\0\xff binary", 19));
        spit(data_[1], "second file");
    }

    // Writes the engine's signing script for these files and thumbprint.
    fs::path script(const std::vector<fs::path>& files, const std::string& thumbprint,
                    bool bom = true) {
        std::vector<std::string> paths;
        for (const fs::path& f : files) paths.push_back(f.u8string());
        // Kept without the byte order mark, so that tests can look up line numbers in it or cut it
        // apart.
        script_text_ = build_data_signer_script(paths, thumbprint);
        // The name is the same on every call, so a second script in one test replaces the first.
        fs::path p = dir_.path() / "DataSigner.ps1";
        // Windows PowerShell reads a script without this mark in the system's ANSI code page,
        // which would garble the names outside ASCII.
        spit(p, (bom ? "\xEF\xBB\xBF" : "") + script_text_);
        return p;
    }

    // Any arguments may be given here, including wrong ones; the program's own path is put in
    // front as argv[0].
    Outcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{kStandin};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome r;
        std::string out;
        r.status = run_program(argv, &out, &r.err);
#ifdef _WIN32
        // The console's line ends, as PowerShell's own.
        for (std::size_t at; (at = r.err.find("\r\n")) != std::string::npos;) r.err.erase(at, 1);
#endif
        r.out = lines_of(out);
        return r;
    }

    Outcome run_script(const fs::path& script) {
        return run({"-ExecutionPolicy", "Bypass", "-File", script.u8string()});
    }

    // The log grows by a line for each access and is not cleared between runs, so a test that
    // counts per run must add up or remove the file.
    std::vector<std::string> key_accesses() { return lines_of(slurp(key_log_)); }

    // Five lines, with the subject at index 1. On success the signatures block adds three more,
    // hence the 8 lines and the indexes 5 to 7 in the tests.
    std::vector<std::string> cert_block(const StoreCertificate& c) {
        return {"#CERT_INFO_START#", "Certificate Subject: " + c.subject(),
                "Certificate Issuer: " + c.issuer(), "Certificate Thumbprint: " + c.thumbprint(),
                "#CERT_INFO_END#"};
    }

    static StoreCertificate* root_;
    static StoreCertificate* signer_;
    static StoreCertificate* no_key_;
    static StoreCertificate* ec_;
    static StoreCertificate* expired_;
    static StoreCertificate* self_signed_;

    // Members are built in the order they are declared: dir_ must stay ahead of key_log_ and
    // store_env_, which call dir_.path(), and key_log_ ahead of log_env_.
    TempDir dir_{"brenvald-standin-$x`y'z" BRENVALD_NAME_QUOTE "w\u2019q\u05E9"};
    fs::path store_;
    std::vector<fs::path> data_;
    fs::path key_log_ = dir_.path() / "key-access.log";
    std::string script_text_;
    // Spelled out rather than taken from store_, which is still empty while the members are built
    // and gets the same path in SetUp.
    ScopedEnv store_env_{"BRENVALD_CERT_STORE", (dir_.path() / "store").u8string()};
    ScopedEnv log_env_{"BRENVALD_KEY_ACCESS_LOG", key_log_.u8string()};
    // Covers any value in the surrounding environment, so that a fault set outside does not change
    // these tests. SimulatedFaults puts its own values over it.
    ScopedEnv fault_env_{"BRENVALD_STANDIN_FAULT", ""};
};

StoreCertificate* Standin::root_ = nullptr;
StoreCertificate* Standin::self_signed_ = nullptr;
StoreCertificate* Standin::signer_ = nullptr;
StoreCertificate* Standin::no_key_ = nullptr;
StoreCertificate* Standin::ec_ = nullptr;
StoreCertificate* Standin::expired_ = nullptr;

TEST(StandinLiterals, ReadBackWhatTheEngineQuotes) {
    for (const std::string s :
         {"", "plain", "it's", "''", "\u2018\u2019\u201A\u201B", "a\u2019'b", "$env:HOME `n \"x\"",
          "/tmp/\u05E9\u05DC\u05D5\u05DD/\u65E5\u672C \u2014 \u201Cq\u201D.pdf"}) {
        std::string quoted = powershell_single_quoted(s);
        std::size_t pos = 0;
        std::string value;
        ASSERT_TRUE(read_single_quoted(quoted, pos, value)) << quoted;
        EXPECT_EQ(value, s);
        // The reader must stop exactly at the end: an earlier stop would mean that a quote inside
        // the value had closed the string.
        EXPECT_EQ(pos, quoted.size()) << quoted;
    }
}

TEST_F(Standin, SignsEveryFileInOrderWithOneKeyAccessPerRun) {
    // The thumbprint is passed in lower case, although the block and the key log are expected to
    // show it as the certificate gives it, so the lookup must ignore case.
    fs::path s = script(data_, ascii_lower(signer_->thumbprint()));
    for (int runs = 1; runs <= 2; ++runs) {
        Outcome r = run_script(s);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = cert_block(*signer_);
        // Checks the expected text itself: the name is written in the reverse of the order it was
        // built in, and the value with a comma is put in quotes.
        EXPECT_EQ(expected[1],
                  "Certificate Subject: CN=\"Doe, John\", "
                  "O=\u05D0\u05E8\u05D2\u05D5\u05DF \u05DC\u05D3\u05D5\u05D2\u05DE\u05D4, C=IL");
        ASSERT_EQ(r.out.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(r.out.begin(), r.out.begin() + 5), expected);
        EXPECT_EQ(r.out[5], "#SIGNATURES_START#");
        EXPECT_EQ(r.out[7], "#SIGNATURES_END#");
        std::vector<std::string> sigs = split(r.out[6], "|||");
        ASSERT_EQ(sigs.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            std::string sig = base64_decode_line(sigs[i]);
            EXPECT_EQ(sig.size(), 256u);
            EXPECT_TRUE(verifies_sha1_pkcs1(*signer_, slurp(data_[i]), sig)) << i;
            // Each signature must also fail for the other file, which rules out one signature
            // given twice.
            EXPECT_FALSE(verifies_sha1_pkcs1(*signer_, slurp(data_[1 - i]), sig)) << i;
        }
        // The log adds up over the loop: one entry after the first run, two after the second,
        // although each run signs two files.
        EXPECT_EQ(key_accesses(),
                  std::vector<std::string>(runs, "key-access " + signer_->thumbprint()));
    }
}

TEST_F(Standin, ReportsFailuresAsTheScriptWould) {
    const fs::path missing = dir_.path() / "missing \u2018file\u2019.bin";
    const fs::path missing_dir = dir_.path() / "no such folder" / "x.bin";
    const fs::path folder = dir_.path() / "a folder";
    fs::create_directory(folder);
    // PowerShell wraps an exception thrown by a .NET method in this text, with the method's name
    // and its number of arguments.
    auto call = [](const std::string& inner) {
        return "Exception calling \"ReadAllBytes\" with \"1\" argument(s): \"" + inner + "\"";
    };
    struct Case {
        const char* name;
        // Null stands for a thumbprint that no certificate has.
        const StoreCertificate* cert;
        std::vector<fs::path> files;
        std::string error;      // first line of the error block
        bool with_stack_trace;  // a second line naming the script and line
        bool cert_block_shown;
        std::size_t key_accesses;
        std::vector<std::string> marks;  // after the stack trace: the exception chain's HResults
    };
    // A SHA-1 thumbprint is 40 hex digits, so this one is well formed and fails only because
    // nothing matches it.
    const std::string wrong = std::string(40, 'A');
    // The rows follow the script's progress: without a valid certificate there is no certificate
    // block, without a usable key no key access, and a bad file is met only after the key has been
    // opened once.
    const Case cases[] = {
        {"unknown thumbprint", nullptr, data_, "Certificate not found", false, false, 0, {}},
        // There, but not valid: the script's second look says so.
        {"expired", expired_, data_, "Certificate not found", false, false, 0,
         {"#CERTIFICATE_IN_STORE#"}},
        {"self-signed, not in Root", self_signed_, data_, "Certificate not found", false, false, 0,
         {"#CERTIFICATE_IN_STORE#"}},
        {"no private key", no_key_, data_, "Private key not available", false, true, 0, {}},
        {"not an RSA key", ec_, data_, "Private key not available", false, true, 0, {}},
        {"missing file",
         signer_,
         {data_[0], missing},
         call("Could not find file '" + missing.u8string() + "'."),
         true,
         true,
         1,
         {"#HRESULT# 0x80131501", "#HRESULT# 0x80070002"}},
        {"missing folder",
         signer_,
         {missing_dir},
         call("Could not find a part of the path '" + missing_dir.u8string() + "'."),
         true,
         true,
         1,
         {"#HRESULT# 0x80131501", "#HRESULT# 0x80070003"}},
        {"a folder",
         signer_,
         {folder},
         call("Access to the path '" + folder.u8string() + "' is denied."),
         true,
         true,
         1,
         {"#HRESULT# 0x80131501", "#HRESULT# 0x80070005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its key accesses from nothing.
        fs::remove(key_log_);
        fs::path s = script(c.files, c.cert ? c.cert->thumbprint() : wrong);
        Outcome r = run_script(s);
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> expected;
        if (c.cert_block_shown) expected = cert_block(*c.cert);
        expected.push_back("#ERROR_START#");
        expected.push_back(c.error);
        // The line is looked up in the generated text, so the expectation keeps up when the script
        // gains or loses lines.
        if (c.with_stack_trace)
            expected.push_back("at <ScriptBlock>, " + s.u8string() + ": line " +
                               std::to_string(script_line_of(script_text_, "ReadAllBytes")));
        expected.insert(expected.end(), c.marks.begin(), c.marks.end());
        expected.push_back("#ERROR_END#");
        // The whole output is compared, which also proves that no signatures block appears beside
        // an error, even where the first file was readable.
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(key_accesses().size(), c.key_accesses);
        // Nothing on standard error, not even for a key that is not RSA:
        // PowerShell gives $null for the PrivateKey property whose getter
        // throws, and says nothing.
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Standin, ALargeBatchKeepsTheOrderAndFailsAtItsFirstBadFile) {
    // Enough files for the signing to be shared among threads.
    std::vector<fs::path> files;
    for (int i = 0; i < 300; ++i) {
        files.push_back(dir_.path() / ("item" + std::to_string(i) + ".bin"));
        // Every file has different content, so a signature in the wrong place fails to verify.
        spit(files.back(), "item " + std::to_string(i));
    }
    Outcome r = run_script(script(files, signer_->thumbprint()));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 8u);
    std::vector<std::string> sigs = split(r.out[6], "|||");
    ASSERT_EQ(sigs.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(verifies_sha1_pkcs1(*signer_, slurp(files[i]), base64_decode_line(sigs[i])))
            << i;
    EXPECT_EQ(key_accesses().size(), 1u);

    // Two files gone: the error is the first one's, as the loop meets it.
    fs::remove(files[150]);
    // Threads may come upon item220 before item150, yet the error must name item150, the earlier
    // in the list.
    fs::remove(files[220]);
    r = run_script(script(files, signer_->thumbprint()));
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), 8u);
    EXPECT_EQ(r.out[5], "#ERROR_START#");
    EXPECT_EQ(r.out[6],
              "Exception calling \"ReadAllBytes\" with \"1\" argument(s): \"Could not "
              "find file '" +
                  files[150].u8string() + "'.\"");
    // The 150 good files ahead of the missing one must not lead to a partial list of signatures.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), "#SIGNATURES_START#"), 0);
}

TEST_F(Standin, SimulatedFaults) {
    struct Case {
        const char* fault;
        int status;
        std::vector<std::string> after_cert_block;  // "*": a signature of the file
        bool cert_block;
        const char* stderr_text;
    };
    // Two of these rows end with status 0 and yet give a signatures block without a usable
    // signature, and one gives no block at all, so the status alone does not tell success.
    // "QUJDRA" has six characters, not a multiple of four.
    const Case cases[] = {
        {"exit-no-markers", 1, {}, false, "simulated failure"},
        {"no-signatures", 0, {}, true, ""},
        {"bad-base64", 0, {"#SIGNATURES_START#", "QUJDRA", "#SIGNATURES_END#"}, true, ""},
        {"empty-signature", 0, {"#SIGNATURES_START#", "@@@", "#SIGNATURES_END#"}, true, ""},
        {"error-and-signatures",
         0,
         {"#ERROR_START#", "Simulated error", "#ERROR_END#", "#SIGNATURES_START#", "*",
          "#SIGNATURES_END#"},
         true,
         ""},
        {"no-such-fault", 1, {}, false, "no-such-fault"},
    };
    fs::path s = script({data_[0]}, signer_->thumbprint());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Lasts for one pass of the loop, so that no fault carries over to the next case.
        ScopedEnv fault("BRENVALD_STANDIN_FAULT", c.fault);
        Outcome r = run_script(s);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> expected;
        if (c.cert_block) expected = cert_block(*signer_);
        expected.insert(expected.end(), c.after_cert_block.begin(), c.after_cert_block.end());
        // Must stop the test on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(r.out.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == "*")
                EXPECT_TRUE(
                    verifies_sha1_pkcs1(*signer_, slurp(data_[0]), base64_decode_line(r.out[i])));
            else
                EXPECT_EQ(r.out[i], expected[i]);
        }
        EXPECT_NE(r.err.find(c.stderr_text), std::string::npos) << r.err;
    }
}

TEST_F(Standin, CommandLineAndScriptRecognition) {
    // One file only, so the signature line holds a single value and can be decoded without
    // splitting. Leaving out the mark shows that the script is recognised without it too.
    fs::path signer = script({data_[1]}, signer_->thumbprint(), /*bom=*/false);
    fs::path other = dir_.path() / "Other.ps1";
    spit(other, "\xEF\xBB\xBFWrite-Host \"#SOMETHING_ELSE#\"\n");
    fs::path not_ps1 = dir_.path() / "DataSigner.txt";
    // The same content under another extension, so the name alone can be the reason for refusal.
    fs::copy_file(signer, not_ps1);
    fs::path absent = dir_.path() / "absent.ps1";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string stderr_text;  // must appear in stderr
    };
    // Parameter names and the policy are matched in any case, and "-ep" is PowerShell's short form
    // of -ExecutionPolicy. The failing rows each break one thing, and the text looked for tells
    // which check answered.
    const Case cases[] = {
        {"any case, no mark", {"-EXECUTIONPOLICY", "bypass", "-file", signer.u8string()}, 0, ""},
        {"file alone", {"-File", signer.u8string()}, 0, ""},
        {"other flags first", {"-NoProfile", "-ep", "Bypass", "-File", signer.u8string()}, 0, ""},
        {"no -File", {"-ExecutionPolicy", "Bypass"}, 1, "-File"},
        {"-File without a path", {"-File"}, 1, "-File"},
        {"unknown flag", {"-Command", "x", "-File", signer.u8string()}, 1, "-Command"},
        {"scripts disabled",
         {"-ExecutionPolicy", "Restricted", "-File", signer.u8string()},
         1,
         "disabled"},
        {"not a .ps1", {"-File", not_ps1.u8string()}, 1, "'.ps1'"},
        // PowerShell's own messages are in the console's code page, where the
        // folder's name is not what it was (the engine reads them so).
        {"no such script", {"-File", absent.u8string()}, 1,
         "absent.ps1' to the -File parameter does not exist"},
        {"unknown script", {"-File", other.u8string()}, 1,
         "The stand-in does not know this script: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.stderr_text), std::string::npos) << r.err;
        if (c.status == 0) {
            ASSERT_EQ(r.out.size(), 8u) << ::testing::PrintToString(r.out);
            EXPECT_TRUE(
                verifies_sha1_pkcs1(*signer_, slurp(data_[1]), base64_decode_line(r.out[6])));
        } else {
            // A refused command line must fail before anything of the script is printed.
            EXPECT_TRUE(r.out.empty());
        }
    }
}

}  // namespace

namespace {

TEST_F(Standin, OutputIsInTheConsoleCodePageUnlessTheScriptAsksForUtf8) {
    const std::string first =
        "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)";
    fs::path engine_script = script({data_[0]}, signer_->thumbprint());
    // Drops the script's first line so that each case can put its own start in its place; the
    // assertion below confirms that the dropped line began with the encoding statement.
    const std::string body = script_text_.substr(script_text_.find('\n') + 1);
    ASSERT_EQ(script_text_.substr(0, first.size()), first);
    const std::string subject_utf8 = cert_block(*signer_)[1];
    struct Case {
        const char* name;
        std::string start;  // what comes before the script's body
        bool utf8;
    };
    // The encoding counts only as the script's first statement. A comment may come before it, but
    // after Add-Type it has no effect and the output stays in code page 862.
    const Case cases[] = {
        {"the engine's own start", first + "\n", true},
        {"after a comment, other spelling",
         "# output\n[System.Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)\n",
         true},
        {"no encoding set", "", false},
        {"set, but not first", "Add-Type -AssemblyName System.Security\n" + first + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path as engine_script, so each case overwrites the script written before it.
        fs::path s = dir_.path() / "DataSigner.ps1";
        spit(s, "\xEF\xBB\xBF" + c.start + body);
        Outcome r = run_script(s);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GE(r.out.size(), 2u);
        // The subject line is compared because the organisation's name is in Hebrew; plain ASCII
        // lines are the same in both encodings.
        EXPECT_EQ(r.out[1], c.utf8 ? subject_utf8 : hebrew_in_cp862(subject_utf8));
    }
    // The engine reads UTF-8 only: code page 862 would not reach it.
    spit(engine_script, "\xEF\xBB\xBF" + body);
    try {
        // Hebrew letters in code page 862 are bytes 0x80 to 0x9A, which UTF-8 allows only as
        // continuation bytes, so the output cannot pass as UTF-8 and the call has to throw.
        run_powershell_script(engine_script);
        ADD_FAILURE() << "output in code page 862 was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "PowerShell output is not valid UTF-8");
    }
}

TEST_F(Standin, AProfilePrintsBeforeTheScriptUnlessNoProfileIsGiven) {
    fs::path profile = dir_.path() / "profile.txt";
    spit(profile, "Profile \u05E9\u05DC\u05D5\u05DD loaded\n");
    ScopedEnv profile_env("BRENVALD_STANDIN_PROFILE", profile.u8string());
    fs::path s = script({data_[0]}, signer_->thumbprint());
    // The profile runs before the script's first statement: in the console's code page.
    Outcome with = run({"-ExecutionPolicy", "Bypass", "-File", s.u8string()});
    ASSERT_EQ(with.status, 0) << with.err;
    // The profile's one line and the usual eight. It moves every later index up by one, which is
    // why a reader cannot count on the certificate block coming first.
    ASSERT_EQ(with.out.size(), 9u);
    EXPECT_EQ(with.out[0], hebrew_in_cp862("Profile \u05E9\u05DC\u05D5\u05DD loaded"));
    EXPECT_EQ(with.out[1], "#CERT_INFO_START#");
    Outcome without =
        run({"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", s.u8string()});
    ASSERT_EQ(without.status, 0) << without.err;
    // With -NoProfile the extra line is gone, although the environment variable still names the
    // profile.
    ASSERT_EQ(without.out.size(), 8u);
    EXPECT_EQ(without.out[0], "#CERT_INFO_START#");
}

}  // namespace
