// Signing with a key on a PKCS#11 token: a SoftHSM2 token made for each test,
// reached by the stand-in through the module, checked by xmlsec1.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "brenvald/signing_core/batch_runner.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_fixture.h"
#ifdef BRENVALD_TOKEN_WORKER_TEST
#include "brenvald/signing_gui/signing_worker.h"
#endif

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// The path has two uses: SetUp skips the test when no file is there, and tests that put the faulty
// module in front pass this path on as FAULTY_PKCS11_TARGET.
const char* const kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
// Distinct enough that finding it in a log cannot be chance.
const char* const kPin = "PIN-of-the-test-5678";
// Written to the file "pin" to make the askpass script answer wrongly. It is as distinctive as the
// right PIN because the logs are searched for it too: a mistyped PIN must not be logged either.
const char* const kWrongPin = "Wrong-PIN-of-the-test-0000";

// Removes an environment variable for the lifetime of the object.
class ScopedUnset {
  public:
    // The value is copied before unsetenv, since the pointer from getenv refers to the environment
    // itself and need not stay valid once the variable is removed.
    explicit ScopedUnset(const char* name) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = std::make_unique<std::string>(old);
        unsetenv(name);
    }
    // A variable that was absent at construction stays untouched here. One that was set but empty
    // comes back as empty, because old_ then holds an empty string and is not null.
    ~ScopedUnset() {
        if (old_) setenv(name_, old_->c_str(), 1);
    }
    ScopedUnset(const ScopedUnset&) = delete;
    ScopedUnset& operator=(const ScopedUnset&) = delete;

  private:
    // The pointer is kept and the text is not copied, so the name must outlive the object; string
    // literals do.
    const char* name_;
    // Null means that the variable was not set, which is different from being set to an empty
    // string.
    std::unique_ptr<std::string> old_;
};

// Any record, at any level, that shows the text.
bool logged(const LogCapture& log, const std::string& text) {
    for (const LogRecord& r : log.records())
        if (r.message.find(text) != std::string::npos) return true;
    return false;
}

class Token : public ::testing::Test {
  protected:
    // A fatal failure or a skip in SetUp keeps the test body from running, so the bodies can rely
    // on a complete token.
    void SetUp() override {
        // A non-zero result of "command -v" means that the tool is not found. GTEST_SKIP returns
        // at once, so nothing below is created or set.
        if (!fs::exists(kSoftHsmModule) || run_command("command -v softhsm2-util >/dev/null") ||
            run_command("command -v pkcs11-tool >/dev/null"))
            GTEST_SKIP() << "SoftHSM2 or OpenSC's pkcs11-tool is not installed";
        const fs::path d = dir_.path();
        fs::create_directories(d / "tokens");
        fs::create_directories(d / "store");
        fs::create_directories(d / "runtime");
        // The XDG base directory specification wants the runtime directory open to its owner
        // alone. Several tests check that this folder is empty after signing.
        chmod((d / "runtime").c_str(), 0700);
        // The token directory lies inside the test's own folder, so tokens of the user or of
        // another test are neither seen nor changed.
        spit(d / "softhsm2.conf", "directories.tokendir = " + (d / "tokens").string() +
                                      "\nobjectstore.backend = file\nlog.level = ERROR\n");
        // Written without a newline; the askpass script adds one with its final echo. Tests
        // replace this file to change what the "user" types next.
        spit(d / "pin", kPin);
        // Counts its runs, so that a test sees how often the PIN was asked.
        spit(d / "askpass", "#!/bin/sh\necho x >> " + shell_quote(d / "askpass.runs") + "\ncat " +
                                shell_quote(d / "pin") + "\necho\n");
        // The script is started as a program and needs the execute bit.
        chmod((d / "askpass").c_str(), 0700);
        // This must be set before softhsm2-util runs below; otherwise the token would be made in
        // the directory of the default configuration.
        env_.emplace_back("SOFTHSM2_CONF", d / "softhsm2.conf");
        env_.emplace_back("BRENVALD_PKCS11_MODULE", kSoftHsmModule);
        env_.emplace_back("BRENVALD_PIN_ASKPASS", d / "askpass");
        env_.emplace_back("BRENVALD_CERT_STORE", d / "store");
        env_.emplace_back("XDG_RUNTIME_DIR", d / "runtime");
        env_.emplace_back("BRENVALD_KEY_ACCESS_LOG", d / "key-access.log");

        ASSERT_EQ(run_command("softhsm2-util --init-token --free --label T --so-pin 1234 --pin " +
                              std::string(kPin) + " >/dev/null"),
                  0);
        signer_ = make_certificate(d / "made", "signer");
        // The private key of this certificate is never written to the token, which gives the tests
        // a certificate whose key is missing.
        keyless_ = make_certificate(d / "made", "keyless", "/C=IL/O=Example Org/CN=Keyless");
        // A card's certificates need a trusted chain as a file's do.
        trust_in_store(d / "store", "token-signer", slurp(signer_.cert_path));
        trust_in_store(d / "store", "token-keyless", slurp(keyless_.cert_path));
        const std::string m = d / "made";
        // The objects are converted to DER for pkcs11-tool. The && chain makes one exit status
        // stand for all four conversions.
        ASSERT_EQ(run_command("openssl pkey -in " + shell_quote(signer_.pem_path) +
                              " -outform DER -out " + shell_quote(m + "/key.der") +
                              " && openssl pkey -in " + shell_quote(signer_.pem_path) +
                              " -pubout -outform DER -out " + shell_quote(m + "/pub.der") +
                              " && openssl x509 -in " + shell_quote(signer_.cert_path) +
                              " -outform DER -out " + shell_quote(m + "/cert.der") +
                              " && openssl x509 -in " + shell_quote(keyless_.cert_path) +
                              " -outform DER -out " + shell_quote(m + "/keyless.der")),
                  0);
        // Key, public key and certificate share id 01, since equal ids are how PKCS#11 ties a
        // certificate to its key. The keyless certificate gets id 02, under which no key exists.
        write_object(m + "/key.der", "privkey", "01");
        if (public_key_object_) write_object(m + "/pub.der", "pubkey", "01");
        write_object(m + "/cert.der", "cert", "01");
        write_object(m + "/keyless.der", "cert", "02");
    }

    // Returns void because the ASSERT macros need that. Type and id together form the label, so
    // "privkey" and "01" become "privkey01".
    void write_object(const std::string& file, const std::string& type, const std::string& id) {
        // The throwaway PIN of a token made for this test; the program under
        // test never takes one on a command line.
        std::string cmd = std::string("pkcs11-tool --module ") + kSoftHsmModule +
                          " --login --pin " + std::string(kPin) + " --write-object " +
                          shell_quote(file) + " --type " + type + " --id " + id + " --label " +
                          type + id + " >/dev/null 2>&1";
        // The tool's output is discarded, so the message names the object. A failure ends this
        // call but not SetUp; the remaining objects are still tried, and the test body does not
        // run.
        ASSERT_EQ(run_command(cmd), 0) << "pkcs11-tool --write-object " << type << " " << id;
    }

    // The token behind a module that locks its PIN after three wrong ones in
    // a row, counting in the file "tries" of the test's folder.
    void use_three_tries_card() {
        // Call this after looking up the certificates, as the tests do. The settings go into a
        // member, so they last to the end of the test and not just to the end of this call.
        card_env_.emplace_back("FAULTY_PKCS11_TARGET", kSoftHsmModule);
        card_env_.emplace_back("BRENVALD_PKCS11_MODULE", BRENVALD_FAULTY_PKCS11);
        card_env_.emplace_back("FAULTY_PKCS11_FAULT", "three-tries");
        card_env_.emplace_back("FAULTY_PKCS11_TRIES", dir_.path() / "tries");
    }

    // Counts newlines, so a last line without one is not counted. A file that was never created
    // has to count as 0, which the tests use to show that no PIN was asked; this rests on slurp
    // giving an empty string for it.
    int lines_in(const std::string& name) const {
        std::string text = slurp(dir_.path() / name);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // Just enough text to look like a PDF. The name is part of the content, so documents with
    // different names have different digests; using a name again overwrites the earlier file.
    std::string pdf(const std::string& name) {
        std::string p = dir_.path() / name;
        spit(p, "%PDF-1.4\n" + name + "\n%%EOF\n");
        return p;
    }

    // The document's first signature, by `cert` (the card's certificate unless told).
    bool xmlsec_verifies(const std::string& file, const TestCertificate* cert = nullptr) const {
        std::string cmd = std::string("xmlsec1 --verify --id-attr:Id ") +
                          "urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo " +
                          "--pubkey-cert-pem " + shell_quote((cert ? *cert : signer_).cert_path) +
                          " " +
                          shell_quote(file) + " 2>&1";
        std::string out;
        int rc = run_command(cmd, &out);
        if (rc != 0) ADD_FAILURE() << cmd << "\n" << out;
        return rc == 0;
    }

    // Signs five new PDFs (PREFIXdocN.pdf) as one batch with `cert`, and
    // expects all five signed, each verified by xmlsec1, and no PIN in the log.
    void sign_five(const std::string& prefix, const CertificateInfo& cert) {
        std::vector<GroupDocument> docs;
        for (int i = 0; i < 5; ++i) {
            std::string p = pdf(prefix + "doc" + std::to_string(i) + ".pdf");
            docs.push_back({std::to_string(i), p, p + ".signed"});
        }
        // In place before signing starts, so the PIN search below covers the whole batch.
        LogCapture log;
        int signed_count = 0;
        GroupHooks hooks;
        // The hook adds 1 for a signed document and 0 for a failed one, so a total of 5 means that
        // all were signed.
        hooks.signed_one = [&](std::size_t, bool ok) { signed_count += ok; };
        sign_group(SignatureType::Regular, docs, cert, hooks);
        EXPECT_EQ(signed_count, 5);
        for (const auto& d : docs) EXPECT_TRUE(xmlsec_verifies(d.output_path)) << d.path;
        EXPECT_FALSE(logged(log, kPin));
    }

    // False: the token holds the private key alone, as most cards do.
    bool public_key_object_ = true;
    // Declared before the environment lists and therefore destroyed after them: the variables are
    // restored while the folder they point into still exists.
    TempDir dir_;
    // A deque builds its elements in place and does not move them as it grows, so each ScopedEnv
    // stays the one object that restores its variable.
    std::deque<ScopedEnv> env_;
    std::deque<ScopedEnv> card_env_;  // undone before env_, which it overrides
    TestCertificate signer_, keyless_;
};

class PrivateKeyOnlyToken : public Token {
  protected:
    // Setting the flag in the constructor is early enough, because GoogleTest calls SetUp after
    // the fixture is constructed.
    PrivateKeyOnlyToken() { public_key_object_ = false; }
};

// Keeps the order of the records. A record without a thumbprint gives an empty string, so it still
// shows up in a comparison.
std::vector<std::string> thumbprints(const std::vector<CertificateInfo>& records) {
    std::vector<std::string> out;
    for (const CertificateInfo& r : records) out.push_back(r.value("thumbprint", ""));
    return out;
}

}  // namespace

TEST_F(Token, OffersTheCertificatesOfTheToken) {
    const std::string thumb = signer_.info["thumbprint"];
    // A file certificate with a key that is no smart-card certificate: were
    // the token's not taken as such, all would be offered as the fallback.
    make_certificate(dir_.path() / "store", "file-signer", "/C=IL/O=Example Org/CN=File Signer");
    // The token's certificates are offered as smart-card certificates
    // although their names do not say so; the token asks for a login, so the
    // one whose key it does not show may have its key out of sight too.
    std::vector<std::string> offered = thumbprints(find_store_certificates());
    // Both lists are sorted because the order of the listing is not what is tested. The comparison
    // is exact, so an offered file certificate would make it fail.
    std::sort(offered.begin(), offered.end());
    std::vector<std::string> on_token = {thumb, keyless_.info["thumbprint"]};
    std::sort(on_token.begin(), on_token.end());
    EXPECT_EQ(offered, on_token);
    std::vector<CertificateInfo> found = find_store_certificates(thumb);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["certificate"], signer_.info["certificate"]);
    EXPECT_EQ(found[0]["subject"], "CN=Test Signer, O=Example Org, C=IL");
    // Listing asks for no PIN.
    EXPECT_EQ(lines_in("askpass.runs"), 0);
}

// The counting files are not reset between rounds, so one prompt and one key access per batch read
// as 1 after the first round and 2 after the second. A login per document would already give 5 in
// the first.
TEST_F(Token, ABatchOfFiveLogsInOnceAndSignsAll) {
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    // The token hashing (CKM_SHA1_RSA_PKCS), and only padding a DigestInfo.
    const char* const faults[] = {"", "token-digest-here"};
    for (int round = 1; round <= 2; ++round) {
        const char* fault = faults[round - 1];
        SCOPED_TRACE(fault);
        // Lives for one round. The empty string stands for the round without a fault.
        ScopedEnv f("BRENVALD_STANDIN_FAULT", fault);
        // The round number goes into the file names ("1-doc0.pdf", "2-doc0.pdf"), so the second
        // round cannot pass on output left by the first.
        sign_five(std::to_string(round) + "-", found[0]);
        EXPECT_EQ(lines_in("askpass.runs"), round);
        EXPECT_EQ(lines_in("key-access.log"), round);
        // A finished batch must leave nothing behind in the runtime folder.
        EXPECT_TRUE(fs::is_empty(dir_.path() / "runtime"));
    }
}

// Each case breaks one thing and expects the same text in the returned result and in the error
// log, the right code, no output file and neither PIN in any record.
TEST_F(Token, FailuresReachTheEngineWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> arrange;
        bool keyless;
        const char* message;
        ErrorCode code;
    };
    // The order matters: the PIN file is rewritten before each case, but the askpass script is
    // not. The case that replaces the script therefore comes last; a case after it would get no
    // PIN.
    const Case cases[] = {
        {"wrong PIN", [](const fs::path& d) { spit(d / "pin", kWrongPin); }, false,
         "The PIN of the smart card is incorrect.", ErrorCode::WrongPin},
        {"key not on the token", [](const fs::path&) {}, true,
         "Private key not available: the key of this certificate is not on the smart card.",
         ErrorCode::KeyUnavailable},
        {"PIN program fails", [](const fs::path& d) { spit(d / "askpass", "#!/bin/sh\nexit 1\n"); },
         false, "failed; no PIN was given.", ErrorCode::PinCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dir_.path() / "pin", kPin);
        c.arrange(dir_.path());
        const TestCertificate& cert = c.keyless ? keyless_ : signer_;
        // The certificate is looked up by thumbprint, which also finds the keyless one here,
        // because this token asks for a login and may be hiding the key.
        std::vector<CertificateInfo> found = find_store_certificates(cert.info["thumbprint"]);
        ASSERT_EQ(found.size(), 1u);
        std::string in = pdf("doc.pdf");
        LogCapture log;
        SignResult r = sign_document(SignatureType::Regular, in, in + ".signed", found[0]);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.code(), c.code) << error_code_name(r.code());
        EXPECT_NE(r.message().find(c.message), std::string::npos) << r.message();
        EXPECT_FALSE(fs::exists(in + ".signed"));
        EXPECT_TRUE(log.contains(LogLevel::Error, c.message));
        EXPECT_FALSE(logged(log, kPin));
        EXPECT_FALSE(logged(log, kWrongPin));
    }
    // Checked once after the loop: the count adds up over the cases, so 0 means that none of them
    // got as far as a recorded use of the key.
    EXPECT_EQ(lines_in("key-access.log"), 0);
}

TEST_F(Token, ALockedPinAndARemovedCardHaveTheirMessages) {
    // The same token behind a module that fails where a real card would.
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    // The lookup runs on the plain module, before the faulty one is put in front, so that the
    // fault meets the signing and not the listing.
    ASSERT_EQ(found.size(), 1u);
    ScopedEnv target("FAULTY_PKCS11_TARGET", kSoftHsmModule);
    ScopedEnv module("BRENVALD_PKCS11_MODULE", BRENVALD_FAULTY_PKCS11);
    struct Case {
        const char* fault;
        const char* message;
        ErrorCode code;
    };
    const Case cases[] = {
        {"locked", "The PIN of the smart card is locked.", ErrorCode::PinLocked},
        {"removed", "The smart card was removed.", ErrorCode::CardMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Set anew for each case and undone at the end of it, while the target and module settings
        // hold for the whole test.
        ScopedEnv fault("FAULTY_PKCS11_FAULT", c.fault);
        std::string in = pdf("doc.pdf");
        LogCapture log;
        EXPECT_EQ(sign_document(SignatureType::Regular, in, in + ".signed", found[0]).code(),
                  c.code);
        EXPECT_FALSE(fs::exists(in + ".signed"));
        EXPECT_TRUE(log.contains(LogLevel::Error, c.message));
        EXPECT_FALSE(logged(log, kPin));
    }
}

// A batch of five with a wrong PIN must cost one prompt and one try, not five; on a card of three
// tries, one per document would lock it. A batch with the right PIN then has to sign everything
// and bring the count back to three.
TEST_F(Token, AWrongPinOnABatchCostsTheCardOneTry) {
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    use_three_tries_card();
    // Reads what the faulty module has written: the number of tries left, followed by a newline.
    auto tries_left = [this] { return slurp(dir_.path() / "tries"); };
    // Returns the number of signed documents and fills docs, so the caller can check the output
    // paths afterwards. The round name keeps the files of the two batches apart.
    auto batch = [&](const std::string& round, std::vector<GroupDocument>& docs) {
        for (int i = 0; i < 5; ++i) {
            std::string p = pdf(round + "-doc" + std::to_string(i) + ".pdf");
            docs.push_back({std::to_string(i), p, p + ".signed"});
        }
        int signed_count = 0;
        GroupHooks hooks;
        hooks.signed_one = [&](std::size_t, bool ok) { signed_count += ok; };
        // Failed documents must each carry the code of the real cause, although the PIN was
        // refused just once for the whole batch.
        hooks.finished_one = [&](std::size_t, const SignResult& r) {
            if (!r) {
                EXPECT_EQ(r.code(), ErrorCode::WrongPin) << r.message();
            }
        };
        sign_group(SignatureType::Regular, docs, found[0], hooks);
        return signed_count;
    };

    spit(dir_.path() / "pin", kWrongPin);
    std::vector<GroupDocument> wrong;
    LogCapture log;
    EXPECT_EQ(batch("wrong", wrong), 0);
    EXPECT_EQ(lines_in("askpass.runs"), 1);
    EXPECT_EQ(tries_left(), "2\n");
    for (const auto& d : wrong) EXPECT_FALSE(fs::exists(d.output_path)) << d.path;
    // The cause is logged once for the run, and each of the five documents gets a general line of
    // its own. The messages are compared whole, so a changed wording makes a count too low.
    int run_failures = 0, document_failures = 0;
    for (const LogRecord& r : log.records()) {
        run_failures += r.message ==
                        "Error executing batch signing: Failed to sign data: The PIN of the smart "
                        "card is incorrect.";
        document_failures +=
            r.message == "Error in XMLDSig signing: Not signed: the batch signing failed";
    }
    EXPECT_EQ(run_failures, 1);
    EXPECT_EQ(document_failures, 5);

    spit(dir_.path() / "pin", kPin);
    std::vector<GroupDocument> right;
    EXPECT_EQ(batch("right", right), 5);
    EXPECT_EQ(lines_in("askpass.runs"), 2);
    // A correct login resets the count: 3 at first, 2 after the wrong batch, 3 again now.
    EXPECT_EQ(tries_left(), "3\n");
    for (const auto& d : right) EXPECT_TRUE(xmlsec_verifies(d.output_path)) << d.path;
}


// Each sign_document call is a run of its own and uses up one try, so the count goes 3, 2, 1, 0
// over the three cases and the last one finds the PIN locked.
TEST_F(Token, AWrongPinSaysWhenTheNextTryIsTheLast) {
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    use_three_tries_card();
    spit(dir_.path() / "pin", kWrongPin);
    // Wrong PINs in a row on a card of three tries: after the first it only
    // says the count is low (no number), after the second that one is left.
    struct Case {
        const char* name;
        ErrorCode code;
        // Empty means that no number was reported, which must not be confused with zero tries
        // left.
        std::optional<int> tries_left;
    };
    const Case cases[] = {
        {"first wrong PIN", ErrorCode::WrongPin, std::nullopt},
        {"second wrong PIN", ErrorCode::WrongPin, 1},
        {"third wrong PIN", ErrorCode::PinLocked, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = pdf("doc.pdf");
        LogCapture log;
        SignResult r = sign_document(SignatureType::Regular, in, in + ".signed", found[0]);
        EXPECT_EQ(r.code(), c.code) << r.message();
        // Two optionals are equal when both are empty or both hold the same number, so a number
        // reported in the first or third case fails here.
        EXPECT_EQ(r.pin_tries_left, c.tries_left);
        EXPECT_FALSE(logged(log, "#PIN_TRIES_LEFT#"));  // read, not shown
        EXPECT_FALSE(fs::exists(in + ".signed"));
    }
    EXPECT_EQ(slurp(dir_.path() / "tries"), "0\n");
}

// An empty answer is no PIN: it never reaches the card, which would count it
// as a wrong one.
TEST_F(Token, AnEmptyPinCostsTheCardNoTry) {
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    use_three_tries_card();
    spit(dir_.path() / "tries", "3\n");
    const char* const answers[] = {"#!/bin/sh\necho\n", "#!/bin/sh\nprintf '\\r\\n'\n",
                                   "#!/bin/sh\n"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        spit(dir_.path() / "askpass", answer);
        std::string in = pdf("doc.pdf");
        LogCapture log;
        SignResult r = sign_document(SignatureType::Regular, in, in + ".signed", found[0]);
        EXPECT_EQ(r.code(), ErrorCode::PinCancelled) << r.message();
        EXPECT_TRUE(log.contains(LogLevel::Error, "no PIN was given"));
        EXPECT_EQ(slurp(dir_.path() / "tries"), "3\n");
        EXPECT_FALSE(fs::exists(in + ".signed"));
    }
    EXPECT_EQ(lines_in("key-access.log"), 0);
}

// The console says when the next try is the last, on the Failed line and
// in --json; and a card pulled after the PIN says so on every line.
TEST_F(Token, TheConsoleSaysWhatTheCardSaid) {
    spit(dir_.path() / "record.json", signer_.info.dump());
    const std::string program = std::string(BRENVALD_BIN_DIR) + "/brenvald-sign";
    auto sign = [&](const std::vector<std::string>& extra, const std::string& file) {
        std::string cmd = shell_quote(program) + " sign --cert-info " +
                          shell_quote(dir_.path() / "record.json");
        for (const std::string& e : extra) cmd += " " + e;
        std::string out;
        int rc = run_command(cmd + " " + shell_quote(file) + " 2>/dev/null", &out);
        EXPECT_EQ(rc, 1) << out;
        return out;
    };
    use_three_tries_card();
    spit(dir_.path() / "pin", kWrongPin);
    const std::string a = pdf("a.pdf");
    EXPECT_EQ(sign({}, a), "Failed: " + a + ": the card refused the PIN\n");
    nlohmann::json last = nlohmann::json::parse(sign({"--json"}, a));
    EXPECT_EQ(last["code"], "wrong_pin");
    EXPECT_EQ(last["pin_tries_left"], 1);
    EXPECT_EQ(last["reason"],
              "the card refused the PIN; the next try is the last before the card locks its PIN");
    EXPECT_EQ(slurp(dir_.path() / "tries"), "1\n");
    spit(dir_.path() / "pin", kPin);
    card_env_.clear();

    ScopedEnv target("FAULTY_PKCS11_TARGET", kSoftHsmModule);
    ScopedEnv module("BRENVALD_PKCS11_MODULE", BRENVALD_FAULTY_PKCS11);
    ScopedEnv fault("FAULTY_PKCS11_FAULT", "removed");
    EXPECT_EQ(sign({}, a), "Failed: " + a + ": no smart card, or it was removed\n");
    EXPECT_FALSE(fs::exists(a + ".signed"));
}

TEST_F(Token, OnTopDocumentsOfARunShareOneTryAndOnePrompt) {
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    sign_five("made-", found[0]);  // the signed documents to sign on top of
    ASSERT_EQ(lines_in("askpass.runs"), 1);
    use_three_tries_card();
    auto on_top = [&](const std::string& round, std::vector<ErrorCode>& codes) {
        std::vector<GroupDocument> docs;
        for (int i = 0; i < 5; ++i) {
            const std::string in = dir_.path() / ("made-doc" + std::to_string(i) + ".pdf.signed");
            docs.push_back({std::to_string(i), in, dir_.path() / (round + std::to_string(i))});
        }
        GroupHooks hooks;
        hooks.finished_one = [&](std::size_t, const SignResult& r) { codes.push_back(r.code()); };
        sign_group(SignatureType::OnTop, docs, found[0], hooks);
        return docs;
    };

    spit(dir_.path() / "pin", kWrongPin);
    std::vector<ErrorCode> codes;
    for (const auto& d : on_top("wrong", codes)) EXPECT_FALSE(fs::exists(d.output_path));
    EXPECT_EQ(codes, std::vector<ErrorCode>(5, ErrorCode::WrongPin));
    EXPECT_EQ(lines_in("askpass.runs"), 2);
    EXPECT_EQ(slurp(dir_.path() / "tries"), "2\n");

    spit(dir_.path() / "pin", kPin);
    codes.clear();
    for (const auto& d : on_top("right", codes)) {
        EXPECT_TRUE(xmlsec_verifies(d.output_path)) << d.output_path;
        EXPECT_EQ(verify_signed_document(d.output_path).signature_type, "on_top");
    }
    EXPECT_EQ(codes, std::vector<ErrorCode>(5, ErrorCode::General));  // General: no failure
    EXPECT_EQ(lines_in("askpass.runs"), 3);
    EXPECT_EQ(slurp(dir_.path() / "tries"), "3\n");
}

#ifdef BRENVALD_TOKEN_WORKER_TEST
TEST_F(Token, TheWindowsMixedRunReachesTheCardOnce) {
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    sign_five("made-", found[0]);
    // The parallel inputs were signed by a certificate of another's: the
    // card's signs beside it (it would add nothing beside its own).
    TestCertificate other = make_certificate(dir_.path() / "store", "other", "/CN=Other Signer");
    for (int i = 0; i < 2; ++i) {
        const std::string p = pdf("other-doc" + std::to_string(i) + ".pdf");
        ASSERT_TRUE(sign_document(SignatureType::Regular, p, p + ".signed", other.info));
    }
    use_three_tries_card();
    // Two documents of each kind; the parallel and on-top inputs are signed
    // documents, each written to its own path followed by ".signed".
    std::set<int> tries_told;  // what the worker passes on for the window's reason
    auto run = [&](const std::string& round) {
        tries_told.clear();
        DocumentTable table;
        std::map<std::string, SignatureType> kinds;
        std::vector<std::string> ids;
        auto add = [&](const std::string& path, SignatureType kind) {
            DocumentItem d = DocumentItem::from_file(path);
            kinds[d.id] = kind;
            ids.push_back(d.id);
            table.add(d);
        };
        add(pdf(round + "-a.pdf"), SignatureType::Regular);
        add(pdf(round + "-b.pdf"), SignatureType::Regular);
        for (int i = 0; i < 4; ++i) {
            const fs::path made = dir_.path() / ((i < 2 ? "other-doc" : "made-doc") +
                                                 std::to_string(i) + ".pdf.signed");
            const fs::path copy = dir_.path() / (round + "-" + std::to_string(i) + ".signed");
            fs::copy_file(made, copy);
            add(copy, i < 2 ? SignatureType::Parallel : SignatureType::OnTop);
        }
        SigningWorkerMulti worker(table, found[0], kinds);
        int signed_count = -1, failed_count = -1;
        QObject::connect(&worker, &SigningWorkerMulti::signing_finished, [&](int s, int f) {
            signed_count = s;
            failed_count = f;
        });
        QObject::connect(&worker, &SigningWorkerMulti::document_failed,
                         [&](const QString&, ErrorCode, int left) { tries_told.insert(left); });
        worker.sign_documents(ids);
        for (const std::string& id : ids) {
            const DocumentItem* d = worker.documents().find(id);
            EXPECT_EQ(fs::exists(d->output_path), signed_count == 6) << d->output_path;
            if (signed_count == 6) {
                EXPECT_TRUE(xmlsec_verifies(d->output_path,
                                            kinds[id] == SignatureType::Parallel ? &other : nullptr))
                    << d->output_path;
                EXPECT_TRUE(verify_signed_document(d->output_path, VerifyOptions{false}).valid)
                    << d->output_path;
            }
        }
        return std::make_pair(signed_count, failed_count);
    };

    spit(dir_.path() / "pin", kWrongPin);
    LogCapture log;
    EXPECT_EQ(run("wrong"), std::make_pair(0, 6));
    EXPECT_EQ(lines_in("askpass.runs"), 2);  // one for the five made above, one for this run
    EXPECT_EQ(slurp(dir_.path() / "tries"), "2\n");
    int card_refusals = 0;
    for (const LogRecord& r : log.records())
        card_refusals += r.message ==
                         "Error executing batch signing: Failed to sign data: The PIN of the "
                         "smart card is incorrect.";
    EXPECT_EQ(card_refusals, 1);  // logged once, where it happened
    EXPECT_EQ(tries_told, std::set<int>{-1});  // the card did not say how many

    // Once more: the card says the next try is its last, for every document.
    EXPECT_EQ(run("again"), std::make_pair(0, 6));
    EXPECT_EQ(slurp(dir_.path() / "tries"), "1\n");
    EXPECT_EQ(tries_told, std::set<int>{1});
    EXPECT_EQ(lines_in("askpass.runs"), 3);

    spit(dir_.path() / "pin", kPin);
    EXPECT_EQ(run("right"), std::make_pair(6, 0));
    EXPECT_EQ(lines_in("askpass.runs"), 4);  // one prompt for all three kinds
    EXPECT_EQ(slurp(dir_.path() / "tries"), "3\n");
}
#endif

namespace {
// Gone, or a zombie that nobody has reaped yet.
bool process_gone(pid_t pid) {
    // The line reads "pid (name) state ...". The name may itself contain spaces and brackets, so
    // the search is for the last ')': in "12 (a) b) Z 1" it finds the one after "b", and two
    // characters on stands the state Z. An empty text means that the process no longer exists; a
    // line without a state counts as still running.
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}
}  // namespace

TEST_F(Token, PowerShellEndsWithTheProgramThatStartedIt) {
    // The PIN prompt waits; meanwhile the program is killed.
    const fs::path d = dir_.path();
    spit(d / "askpass", "#!/bin/sh\necho $PPID > " + shell_quote(d / "standin.pid.tmp") + "\nmv " +
                            shell_quote(d / "standin.pid.tmp") + " " +
                            shell_quote(d / "standin.pid") + "\necho $$ > " +
                            shell_quote(d / "askpass.pid") + "\nexec sleep 60\n");
    spit(d / "record.json", signer_.info.dump());
    std::string in = pdf("doc.pdf");
    const std::string program = std::string(BRENVALD_BIN_DIR) + "/brenvald-sign";
    pid_t pid = fork();
    if (pid == 0) {
        // The argument list is variadic and must end in a null of pointer type, hence the cast.
        execl(program.c_str(), program.c_str(), "sign", "--cert-info", (d / "record.json").c_str(),
              in.c_str(), static_cast<char*>(nullptr));
        // Reached if execl fails. _exit skips destructors and exit handlers, which in this copy of
        // the test process would otherwise act on the parent's temporary folder and output.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    while (!fs::exists(d / "standin.pid")) usleep(10000);
    const pid_t standin = std::stoi(slurp(d / "standin.pid"));
    EXPECT_FALSE(process_gone(standin));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Bounded only so that a stand-in left running fails the test instead of hanging it.
    for (int i = 0; i < 3000 && !process_gone(standin); ++i) usleep(10000);
    if (!process_gone(standin)) {
        ADD_FAILURE() << "powershell.exe went on after its program was killed";
        kill(standin, SIGKILL);
    }
    while (!fs::exists(d / "askpass.pid")) usleep(10000);
    // The sleeping prompt is not a child of the test and would otherwise go on for up to 60
    // seconds.
    kill(std::stoi(slurp(d / "askpass.pid")), SIGKILL);
    EXPECT_FALSE(fs::exists(in + ".signed"));
    EXPECT_EQ(lines_in("key-access.log"), 0);

    // The next run clears what the killed one left and signs.
    spit(d / "askpass", "#!/bin/sh\ncat " + shell_quote(d / "pin") + "\necho\n");
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", found[0]));
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));
    // Covers the killed run as well as this one, as both used the same runtime folder.
    EXPECT_TRUE(fs::is_empty(d / "runtime"));
}

TEST_F(Token, AReaderWithAPinPadIsLeftToAskThePin) {
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    ScopedEnv target("FAULTY_PKCS11_TARGET", kSoftHsmModule);
    ScopedEnv module("BRENVALD_PKCS11_MODULE", BRENVALD_FAULTY_PKCS11);
    ScopedEnv pinpad("FAULTY_PKCS11_FAULT", "pinpad");
    // Takes the place of the user typing on the reader's own keys: the PIN goes to the module and
    // not through the program.
    ScopedEnv typed("FAULTY_PKCS11_PINPAD_PIN", kPin);
    // Without an askpass program the signature can succeed only if the PIN came from the reader,
    // and the zero count below confirms that the script stayed unused.
    ScopedUnset no_askpass("BRENVALD_PIN_ASKPASS");
    std::string in = pdf("doc.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", found[0]));
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));
    EXPECT_EQ(lines_in("askpass.runs"), 0);
}

TEST_F(Token, WithoutAskpassOrDisplayThePinCannotBeAsked) {
    std::vector<CertificateInfo> found = find_store_certificates(signer_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    // All four must go. Either display variable would allow a window, and QT_QPA_PLATFORM can give
    // Qt a platform even without a display.
    ScopedUnset no_askpass("BRENVALD_PIN_ASKPASS"), no_x("DISPLAY"), no_wayland("WAYLAND_DISPLAY"),
        no_qpa("QT_QPA_PLATFORM");
    std::string in = pdf("doc.pdf");
    LogCapture log;
    EXPECT_FALSE(sign_pdf_with_xmldsig(in, in + ".signed", found[0]));
    EXPECT_FALSE(fs::exists(in + ".signed"));
    // The error has to tell the user which variable to set, not just that signing failed.
    EXPECT_TRUE(log.contains(LogLevel::Error, "Set BRENVALD_PIN_ASKPASS"));
}

TEST_F(PrivateKeyOnlyToken, IsOfferedAndABatchOfFiveSignsWithOneLogin) {
    // Before the login the token shows its certificates and no key at all.
    std::string objects;
    // Runs without --login, so it lists what any program sees before the PIN is given. This guards
    // the test itself: if a key were visible here, the checks below would prove nothing about
    // hidden keys.
    ASSERT_EQ(run_command(std::string("pkcs11-tool --module ") + kSoftHsmModule +
                              " --list-objects 2>/dev/null",
                          &objects),
              0);
    ASSERT_NE(objects.find("Certificate Object"), std::string::npos) << objects;
    ASSERT_EQ(objects.find("Key Object"), std::string::npos) << objects;

    const std::string thumb = signer_.info["thumbprint"];
    std::vector<std::string> offered = thumbprints(find_store_certificates());
    // Looks for the signer's certificate and does not compare the whole list, because before the
    // login the keyless one cannot be told apart from it.
    EXPECT_NE(std::find(offered.begin(), offered.end(), thumb), offered.end());
    EXPECT_EQ(lines_in("askpass.runs"), 0);

    std::vector<CertificateInfo> found = find_store_certificates(thumb);
    ASSERT_EQ(found.size(), 1u);
    sign_five("", found[0]);
    EXPECT_EQ(lines_in("askpass.runs"), 1);
    EXPECT_EQ(lines_in("key-access.log"), 1);
}

TEST_F(Token, WithoutALoginToWaitForAKeyNotShownIsNotThere) {
    // A token that needs no login shows every key it has: the certificate
    // without one is not offered, and signing with it asks for no PIN.
    ScopedEnv target("FAULTY_PKCS11_TARGET", kSoftHsmModule);
    ScopedEnv module("BRENVALD_PKCS11_MODULE", BRENVALD_FAULTY_PKCS11);
    ScopedEnv fault("FAULTY_PKCS11_FAULT", "no-login-required");
    const std::string thumb = signer_.info["thumbprint"];
    // An exact comparison: the keyless certificate is left out here, unlike on the token that asks
    // for a login.
    EXPECT_EQ(thumbprints(find_store_certificates()), std::vector<std::string>{thumb});

    // A lookup by thumbprint still returns the certificate that the plain listing leaves out, so
    // signing has to find out by itself that the key is missing.
    std::vector<CertificateInfo> found = find_store_certificates(keyless_.info["thumbprint"]);
    ASSERT_EQ(found.size(), 1u);
    std::string in = pdf("doc.pdf");
    LogCapture log;
    EXPECT_FALSE(sign_pdf_with_xmldsig(in, in + ".signed", found[0]));
    EXPECT_TRUE(
        log.contains(LogLevel::Error, "the key of this certificate is not on the smart card"));
    // A login could not bring a further key to light on this token, so the user must not be asked
    // for a PIN in vain.
    EXPECT_EQ(lines_in("askpass.runs"), 0);
}
