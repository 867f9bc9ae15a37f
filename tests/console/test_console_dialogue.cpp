// The console's signing dialogue, driven through its streams.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "brenvald/signing_core/console/console_dialogue.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "tests/support/signer_fixture.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// 2026-03-04 05:06:07 local time.
std::time_t fixed_time() {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 stand for March 2026.
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 5;
    tm.tm_min = 6;
    tm.tm_sec = 7;
    // A negative value lets mktime work out whether daylight saving applies. A fixed 0 or 1 could
    // shift the hour in some time zones, and the stamp 20260304050607 expected below would no
    // longer match.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Replaces the parts of the dialogue that depend on a person or the clock: answers come from a
// string, the file chooser returns a given path, and the time is fixed. The expected texts and
// output names can therefore be written out in full.
class Dialogue : public SignerEnvironment {
  protected:
    // Runs the dialogue over `answers`, choosing `file` and, unless told
    // otherwise, the fixture's certificate.
    std::string run(const std::string& answers, const std::string& file,
                    std::function<std::optional<CertificateInfo>()> certificate = {}) {
        std::istringstream in(answers);
        std::ostringstream out;
        // An empty `certificate` is swapped for the fixture's here, so a test that wants the
        // dialogue to see an empty one must build its own DialogueIo.
        DialogueIo io{in, out, [file] { return file; }, fixed_time,
                      certificate ? certificate : [this]() -> std::optional<CertificateInfo> {
                          return cert_.info;
                      }};
        run_signing_dialogue(io);
        // The dialogue sets the debug flag and the logger's level according to its first answer,
        // and both outlive the call. Resetting them keeps one run's answer from leaking into the
        // next.
        DEBUG_MODE = false;
        engine_logger().set_level(LogLevel::NotSet);
        return out.str();
    }

    // Signed by a co-signer, so that the fixture's certificate may sign beside it.
    std::string signed_file(const std::string& name) {
        // The unsigned input gets an extra ".pdf", so it never shares a path with the signed
        // result.
        std::string in = pdf(name + ".pdf");
        EXPECT_TRUE(sign_pdf_with_xmldsig(in, dir_ / name, co_signer().info));
        return dir_ / name;
    }
};

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

}  // namespace

TEST_F(Dialogue, AFirstSignatureWordForWord) {
    std::string in = pdf("contract.pdf");
    std::string out = run("n\n", in);
    // Answers are read from a string and not echoed, which is why "Debug mode disabled" follows
    // its question on the same line.
    const std::string expected =
        "PDF XMLDSig Signing Tool\n=======================\n"
        "Enable debug mode? (y/n, default: n): Debug mode disabled\n"
        "Select a file to sign (PDF or .signed)...\n"
        "Selected file: " +
        in +
        "\n"
        "\nLaunching smart card certificate selector...\n"
        "\nSelected Certificate Information:\n"
        "Subject: CN=Test Signer, O=Example Org, C=IL\n"
        "Thumbprint: " +
        cert_text(cert_.info, "thumbprint") +
        "\n"
        "Issuer: CN=Test Signer, O=Example Org, C=IL\n"
        "Serial Number: Unknown\nValid From: Unknown\nValid To: Unknown\n"
        "\nOutput will be saved to: " +
        in +
        ".signed\n"
        "\nSigning PDF with XMLDSig...\n"
        "\n✅ PDF signed successfully using XMLDSig (wrapped in XML)\n"
        "✅ The signed file uses valid format with XmlDSig/CAdES signatures\n"
        "✅ Signed file saved at: " +
        in + ".signed\n";
    // Comparing the whole output also catches lines that are added, dropped or reordered, which
    // the substring checks in the other tests would miss.
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(verify_signed_document(in + ".signed").valid);
}

TEST_F(Dialogue, DebugAnswers) {
    struct Case {
        const char* answer;
        bool on;
    };
    // Only a lone y, in either case, turns debugging on. "yes" and " y" count as no, so the answer
    // is neither trimmed nor matched by its first letter, and an empty line takes the default.
    const Case cases[] = {{"y", true}, {"Y", true}, {"yes", false}, {" y", false}, {"", false}};
    for (const Case& c : cases) {
        bool seen = false;
        std::istringstream in(std::string(c.answer) + "\n");
        std::ostringstream out;
        // The file chooser serves as a probe: it runs after the debug question, so it can record
        // the flag in mid-dialogue. The empty path it returns means that no file was chosen and
        // ends the run before a certificate is needed.
        DialogueIo io{in,
                      out,
                      [&seen] {
                          seen = DEBUG_MODE.load();
                          return std::string();
                      },
                      fixed_time,
                      {}};
        // Called directly because run() would reset the logger's level before the check below
        // could read it.
        run_signing_dialogue(io);
        EXPECT_EQ(seen, c.on) << c.answer;
        EXPECT_EQ(engine_logger().level(), c.on ? LogLevel::Debug : LogLevel::Info) << c.answer;
        EXPECT_TRUE(has(out.str(), c.on ? "Debug mode enabled - additional files will be created\n"
                                        : "Debug mode disabled\n"))
            << c.answer;
        EXPECT_TRUE(has(out.str(), "❌ No file selected. Exiting the program.\n"));
        DEBUG_MODE = false;
        engine_logger().set_level(LogLevel::NotSet);
    }
}

TEST_F(Dialogue, ASignedDocumentOffersTheTwoFurtherSignatures) {
    std::string doc = signed_file("deal.pdf.signed");
    std::string out = run("n\n1\n", doc);
    EXPECT_TRUE(has(out,
                    "\nThe selected file appears to be an already signed document.\n"
                    "Choose a signing method:\n1. חתימה במקביל לחתימה (Parallel signature)\n"
                    "2. חתימה על חתימה (Signature on top of signature)\n3. Cancel\n"
                    "Enter your choice (1-3): \nSelected: Parallel signature\n"));
    // The ".signed" suffix is taken off, then the time and the suffix are added: deal.pdf.signed
    // becomes deal.pdf_20260304050607.signed.
    std::string stamped = dir_ / "deal.pdf_20260304050607.signed";
    EXPECT_TRUE(has(out, "✅ Parallel signature added successfully\n"));
    EXPECT_TRUE(has(out, "✅ Signed file saved at: " + stamped + "\n"));
    EXPECT_EQ(verify_signed_document(stamped).signature_type, "parallel");

    // With the clock fixed, this run writes to the same stamped path as the one before. Finding
    // "on_top" there shows that the earlier parallel result was replaced.
    out = run("n\n2\n", doc);
    EXPECT_TRUE(has(out, "\nSelected: Signature on top of signature\n"));
    EXPECT_EQ(verify_signed_document(stamped).signature_type, "on_top");

    // Anything but a bare 1 or 2 cancels, even "1 " with a trailing space, and it does so before a
    // certificate is asked for.
    for (const char* choice : {"3\n", "1 \n", "\n", "x\n"}) {
        out = run(std::string("n\n") + choice, doc);
        EXPECT_TRUE(has(out, "Enter your choice (1-3): Operation cancelled.\n")) << choice;
        EXPECT_FALSE(has(out, "certificate selector")) << choice;
    }
}

TEST_F(Dialogue, OutputNames) {
    std::time_t t = fixed_time();
    // The time plays no part when the name lacks the suffix.
    EXPECT_EQ(dialogue_output_path("/d/a.pdf", t), "/d/a.pdf.signed");
    EXPECT_EQ(dialogue_output_path("/d/a.pdf.signed", t), "/d/a.pdf_20260304050607.signed");
    // The suffix is matched without regard to case, but the new one is written in lower case.
    EXPECT_EQ(dialogue_output_path("/d/DOC.SIGNED", t), "/d/DOC_20260304050607.signed");
    EXPECT_EQ(dialogue_output_path("/d/x.SiGnEd", t), "/d/x_20260304050607.signed");

    // A signed document whose name lacks the suffix gets it appended.
    std::string doc = signed_file("plain-name.xml");
    // The "1" answers the signing-method question, so the document is recognised by its content
    // although its name ends in .xml. The output name, in contrast, depends on the name alone and
    // carries no stamp.
    std::string out = run("n\n1\n", doc);
    EXPECT_TRUE(has(out, "Output will be saved to: " + doc + ".signed\n"));
}

TEST_F(Dialogue, AFileThatIsNotAPdfIsSignedOnlyWhenTheUserInsists) {
    // The name ends in .signed but the content is plain text, so the dialogue gives the warning
    // and not the choice of signing methods.
    std::string notes = pdf("notes.signed", "hello, not a pdf");
    // The first n answers the debug question, the second declines to continue.
    std::string out = run("n\nn\n", notes);
    EXPECT_TRUE(has(out,
                    "❌ Warning: The selected file does not appear to be a valid PDF.\n"
                    "Continue anyway? (y/n): "));
    EXPECT_FALSE(has(out, "certificate selector"));
    const std::string last = "Continue anyway? (y/n): ";
    EXPECT_EQ(out.substr(out.size() - last.size()), last);  // and nothing after it

    out = run("n\nY\n", notes);
    EXPECT_TRUE(has(out, "✅ Signed file saved at: " + (dir_ / "notes_20260304050607.signed")));
}

TEST_F(Dialogue, CertificateOutcomesAndUnexpectedErrors) {
    std::string in = pdf("c.pdf");
    std::string out = run("n\n", in, [] { return std::optional<CertificateInfo>(); });
    EXPECT_TRUE(has(out, "❌ Failed to select certificate. Exiting the program.\n"));
    out = run("n\n", in, [] {
        // Without a "success" entry the selection counts as failed, and without an "error" entry
        // the message falls back to "Unknown error".
        return std::optional<CertificateInfo>(CertificateInfo{{"subject", "x"}});
    });
    EXPECT_TRUE(has(out, "❌ Error: Unknown error\n"));
    out = run("n\n", in, [] {
        return std::optional<CertificateInfo>(
            CertificateInfo{{"success", false}, {"error", "No certificate was selected"}});
    });
    EXPECT_TRUE(has(out, "❌ Error: No certificate was selected\n"));
    // None of the three refused selections may leave an output file behind.
    EXPECT_FALSE(fs::exists(in + ".signed"));

    // The end of input while a question waits.
    out = run("", in);
    EXPECT_TRUE(
        has(out, "Enable debug mode? (y/n, default: n): ❌ Error: EOF when reading a line\n"));

    // A signing failure.
    CertificateInfo unknown = cert_.info;
    // Only the thumbprint differs from the fixture's certificate, so selection still passes and
    // the failure comes from the signing step.
    unknown["thumbprint"] = "00";
    out = run("n\n", in, [unknown] { return std::optional<CertificateInfo>(unknown); });
    EXPECT_TRUE(has(out, "\n❌ Failed to sign document\n"));
}

TEST_F(Dialogue, ThroughThePlatformsChooser) {
    std::string in = pdf("chooser.pdf");
    auto through_powershell = [&](const char* choice) {
        ScopedEnv answer("BRENVALD_CERT_CHOICE", choice);
        std::istringstream input("n\n");
        std::ostringstream out;
        // The empty certificate function sends the dialogue to the platform's own chooser, which
        // BRENVALD_CERT_CHOICE answers in place of a user.
        DialogueIo io{input, out, [in] { return in; }, fixed_time, {}};
        run_signing_dialogue(io);
        return out.str();
    };
    std::string out = through_powershell("cancel");
    EXPECT_TRUE(has(out, "❌ Error: No certificate was selected\n")) << out;
#ifndef _WIN32
    // A preset answer that names no offered certificate is no cancel.
    out = through_powershell("00112233445566778899AABBCCDDEEFF00112233");
    EXPECT_TRUE(has(out, "❌ Error: BRENVALD_CERT_CHOICE is "
                         "\"00112233445566778899AABBCCDDEEFF00112233\", which names no offered "
                         "certificate; nothing was selected\n"))
        << out;
    EXPECT_FALSE(has(out, "No certificate was selected")) << out;
#endif
    // Here the preset answer picks the fixture's certificate, as the thumbprint shows, and signing
    // runs through to a file that verifies.
    out = through_powershell("first");
    EXPECT_TRUE(has(out, "Thumbprint: " + cert_text(cert_.info, "thumbprint") + "\n")) << out;
    EXPECT_TRUE(has(out, "✅ Signed file saved at: " + in + ".signed\n")) << out;
    EXPECT_TRUE(verify_signed_document(in + ".signed").valid);
}

TEST_F(Dialogue, WithoutCertificatesTheStoreIsNamedAfterTheError) {
    std::string in = pdf("new-user.pdf");
    ScopedEnv no_tokens("BRENVALD_PKCS11_MODULE", "none");
    auto through_powershell = [&](const char* choice) {
        ScopedEnv answer("BRENVALD_CERT_CHOICE", choice);
        std::istringstream input("n\n");
        std::ostringstream out;  // both streams, to see the order
        // The last member receives the hint about the store. Pointing it at `out` puts the hint
        // and the error in one text, where their order can be checked.
        DialogueIo io{input, out, [in] { return in; }, fixed_time, {}, &out};
        run_signing_dialogue(io);
        return out.str();
    };
    const std::string hint =
        "`brenvald-sign demo-cert` makes a TEST certificate in it to try the program with.\n";
    const std::string error = "❌ Error: No certificates with private keys found\n";
    struct Case {
        const char* what;
        std::string store;
        bool make_folder;
        std::string says;
    };
    const Case cases[] = {
        {"a missing store", dir_ / "no-store", false, " does not exist.\n"},
        {"an empty store", dir_ / "empty-store", true,
         " holds no certificate with a private key.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is made only for the empty store; the other path must stay absent to get the
        // "does not exist" wording.
        if (c.make_folder) fs::create_directories(c.store);
        // Scoped to one pass of the loop, so the final "cancel" run is back on the fixture's store
        // and has certificates to refuse.
        ScopedEnv store("BRENVALD_CERT_STORE", c.store);
        std::string out = through_powershell("first");
#ifdef _WIN32
        // Windows' own store holds the certificates: no folder to point at.
        const std::string tail = error;
#else
        const std::string tail = error + "The certificate store " + c.store + c.says + hint;
#endif
        // This has to stop the test, because the sizes are unsigned and the subtraction below
        // would wrap around if the output were shorter than the tail.
        ASSERT_GE(out.size(), tail.size()) << out;
        // Matching the end of the output proves both that the hint comes after the error and that
        // nothing follows it.
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    }
    // Other refusals need no hint.
    std::string out = through_powershell("cancel");
    EXPECT_TRUE(has(out, "❌ Error: No certificate was selected\n")) << out;
    EXPECT_FALSE(has(out, "demo-cert")) << out;
}
