// The scriptable console commands, driven through their streams.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/signing_core/console/console_commands.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/trust.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_core/windows_crypto_signer.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_fixture.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_process.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// What one run left behind, filled by console() for a run inside this process and by
// Console::finished() for a background one. In the tests below a status of 0 is success, 1 is a
// refused or failed file, certificate or verdict, and 2 is a command line that cannot be used.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs the commands inside the test process, so a ScopedEnv set by the test is seen by the run.
// Standard input is an empty stream and reads as ended at once. The status is stored before the
// strings are taken, so they hold everything the run wrote.
Outcome console(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    int status = run_console(args, in, out, err);
    return {status, out.str(), err.str()};
}

// Adds background runs of the real program to the signer's environment. start() and finished()
// meet only through files in dir_ named after the tag, so two runs in one test need two different
// tags, and finished() with a tag that was never started waits without end.
class Console : public SignerEnvironment {
  protected:
    // Starts brenvald-sign with these arguments in the background; its
    // output, error output and exit status land in files named after `tag`.
    void start(const std::string& tag, const std::vector<std::string>& args) {
        // Every argument goes through shell_quote, because the command is one string that a shell
        // splits again; an unquoted space or quote in a path would change the argument list.
        std::string cmd = shell_quote(std::string(BRENVALD_BIN_DIR) + "/brenvald-sign");
        for (const std::string& a : args) cmd += " " + shell_quote(a);
        // The exit status is written to a temporary name and then renamed. The .rc file therefore
        // appears already complete, and only after the program has ended and its two output files
        // are finished. Writing .rc directly would let finished() find it while still empty, and
        // std::stoi throws on empty text.
        cmd = "(" + cmd + " >" + shell_quote(dir_ / (tag + ".out")) + " 2>" +
              shell_quote(dir_ / (tag + ".err")) + "; echo $? >" +
              shell_quote(dir_ / (tag + ".rc.tmp")) + "; mv " +
              shell_quote(dir_ / (tag + ".rc.tmp")) + " " + shell_quote(dir_ / (tag + ".rc")) +
              ") &";
        // The trailing & makes the shell return at once, so 0 here means only that the job was
        // launched; the program's own status comes from finished(). A failed ASSERT leaves start()
        // alone, and the calling test goes on.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Waits (without a deadline of its own: ctest's ends a hung test) until
    // `done` holds.
    static void wait_for(const std::function<bool()>& done) {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Blocks until the run tagged `tag` has ended, then collects its results. The existence of the
    // .rc file is the whole signal, so the other two files must not be taken as final before it is
    // there.
    Outcome finished(const std::string& tag) {
        wait_for([&] { return fs::exists(dir_ / (tag + ".rc")); });
        // std::stoi stops at the line break that echo leaves after the number.
        return {std::stoi(slurp(dir_ / (tag + ".rc"))), slurp(dir_ / (tag + ".out")),
                slurp(dir_ / (tag + ".err"))};
    }
};

// Counts occurrences by moving one character past each match, so overlapping ones count too: "aa"
// occurs twice in "aaa". The tests use it to show that a message is printed exactly once or once
// per file.
[[maybe_unused]] std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(Console, BadUsageSaysWhatAndPointsAtTheCommandsHelp) {
    // A usable record, so that a case which names it fails for its own mistake and not for the
    // record. The a.pdf of the cases is not created here: a status of 2, where a missing document
    // gives 1, shows that the command line is judged before the documents.
    spit(dir_ / "c.json", cert_.info.dump());
    struct Case {
        std::vector<std::string> args;
        std::string command;  // whose --help the pointer names
    };
    const std::string c = dir_ / "c.json";
    // An empty command means that no known command was recognised, so the pointer must name the
    // program's own help. Most of the sign cases each break one rule: an option without its value,
    // no file, no certificate, two options that exclude each other, or one named output for two
    // inputs. "a.pdf" and "./a.pdf" are two spellings of one file and would both write
    // a.pdf.signed.
    const Case cases[] = {
        {{"frobnicate"}, ""},
        {{"--frobnicate"}, ""},
        {{"-v"}, ""},
        {{"sign"}, "sign"},
        {{"sign", "--cert-info"}, "sign"},
        {{"sign", "--cert-info", c}, "sign"},
        {{"sign", "a.pdf"}, "sign"},
        {{"sign", "--cert-info", c, "--parallel", "--on-top", "a.pdf"}, "sign"},
        {{"sign", "--cert-info", c, "--fast", "a.pdf"}, "sign"},
        {{"sign", "--cert-info", c, "--cert", "AB", "a.pdf"}, "sign"},
        {{"sign", "--cert-info", c, "-o", "x.signed", "a.pdf", "b.pdf"}, "sign"},
        {{"sign", "--cert-info", c, "-o", "x.signed", "--output-dir", ".", "a.pdf"}, "sign"},
        {{"sign", "--cert-info", c, "a.pdf", "./a.pdf"}, "sign"},  // one output for both
        {{"sign", "--cert-info", c, "-q", "-v", "a.pdf"}, "sign"},
#ifndef _WIN32  // the Windows program has no demo-cert: the store is the system's
        {{"demo-cert", "--bogus"}, "demo-cert"},
#endif
        {{"certs", "--bogus"}, "certs"},
        {{"certs", "--json=yes"}, "certs"},
        {{"verify"}, "verify"},
        {{"extract", "a.signed", "b.signed"}, "extract"},
        {{"help", "frobnicate"}, "help"},
        {{"version", "now"}, "version"},
    };
    for (const Case& k : cases) {
        std::string label;
        for (const std::string& a : k.args) label += a + " ";
        SCOPED_TRACE(label);
        Outcome r = console(k.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // For {"sign"} the error must begin with "brenvald-sign sign: " and end with "Try
        // 'brenvald-sign sign --help'."; for {"frobnicate"} both name plain "brenvald-sign".
        const std::string program = k.command.empty() ? "brenvald-sign" : "brenvald-sign " + k.command;
        // The problem on one line, then the pointer; never the whole usage.
        ASSERT_EQ(count_of(r.err, "\n"), 2u) << r.err;
        // rfind with position 0 can match only at the very start, which makes this a test for a
        // prefix. The same form is used throughout the tests below.
        EXPECT_EQ(r.err.rfind(program + ": ", 0), 0u) << r.err;
        const std::string pointer = "\nTry '" + program + " --help'.\n";
        EXPECT_EQ(r.err.substr(r.err.size() - pointer.size()), pointer) << r.err;
    }
    // The name is relative, so this looks in the working directory, where the outputs of the cases
    // that name a.pdf would have landed.
    EXPECT_FALSE(fs::exists("a.pdf.signed"));
}

TEST_F(Console, DemoCertificateIsOfferedOnlyWhereTheProgramHasAStoreOfItsOwn) {
    // Points the store at a folder that does not exist yet, so the test certificate stays out of
    // the store the other tests sign with, and the folder's later existence tells whether anything
    // was written.
    ScopedEnv store("BRENVALD_CERT_STORE", dir_ / "demo-store");
    Outcome help = console({"--help"});
    Outcome made = console({"demo-cert"});
#ifdef _WIN32
    // The store is the system's: a test certificate would land where Windows
    // PowerShell never looks.
    EXPECT_EQ(help.out.find("demo-cert"), std::string::npos) << help.out;
    // The command is treated as unknown there, with the status of bad usage, and not as a known
    // command that fails.
    EXPECT_EQ(made.status, 2);
    EXPECT_NE(made.err.find("unknown command demo-cert"), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(dir_ / "demo-store"));
#else
    // The line break and the two leading spaces tie the match to the entry in the list of
    // commands; a mention of demo-cert in running text would not satisfy it.
    EXPECT_NE(help.out.find("\n  demo-cert  create a TEST certificate"), std::string::npos) << help.out;
    EXPECT_EQ(made.status, 0) << made.err;
#endif
}

// The help points to the manual page where there is one; Windows has none.
TEST_F(Console, HelpPointsToAManualOnlyWhereThereIsOne) {
    Outcome help = console({"--help"});
    // Help that was asked for is a success on standard output, unlike the pointer after bad usage,
    // which goes to standard error with status 2.
    EXPECT_EQ(help.status, 0);
#ifdef _WIN32
    EXPECT_EQ(help.out.find("brenvald-sign(1)"), std::string::npos) << help.out;
    // The line break inside the expected text is part of the check: rewrapping this help paragraph
    // makes the test fail.
    EXPECT_NE(help.out.find("Each command's --help\ndescribes its options."), std::string::npos) << help.out;
#else
    EXPECT_NE(help.out.find("standard error. See brenvald-sign(1).\n"), std::string::npos) << help.out;
#endif
}

TEST_F(Console, DemoCertificateSignsAtOnce) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
    GTEST_SKIP() << "no demo-cert on Windows";
#endif
    // Stays in force until the test ends, because the signing runs below must look in the same
    // store that demo-cert filled: the record names the certificate, while the key is found
    // through the store.
    ScopedEnv store("BRENVALD_CERT_STORE", dir_ / "demo-store");
    Outcome made = console({"demo-cert", "--output", dir_ / "demo.json"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The notice belongs on standard error. Without --output the record itself goes to standard
    // output, as checked further down, and a notice mixed into it would spoil the JSON.
    EXPECT_NE(made.err.find("TEST certificate"), std::string::npos);
    CertificateInfo record = CertificateInfo::parse(slurp(dir_ / "demo.json"));
    EXPECT_EQ(record.size(), 12u);
    EXPECT_EQ(record["success"], true);
    // Only the start of the subject is compared, which leaves room for further name parts after
    // the common name.
    EXPECT_EQ(record["subject"].get<std::string>().rfind("CN=Brenvald Demo Signer", 0), 0u);

    std::string a = pdf("a.pdf", "%PDF a"), b = pdf("b.pdf", "%PDF b");
    Outcome signed_run = console({"sign", "--cert-info", dir_ / "demo.json", a, b});
    EXPECT_EQ(signed_run.status, 0) << signed_run.err;
    EXPECT_EQ(signed_run.out,
              "Signed: " + a + " -> " + a + ".signed\nSigned: " + b + " -> " + b + ".signed\n");
    // Two documents were signed in one run, yet the key was reached once: the count goes up per
    // run and not per document. Other tests rely on the same rule when they compare the counter
    // before and after.
    EXPECT_EQ(key_accesses(), 1);

    // The record on standard output is the same kind of record.
    Outcome to_stdout = console({"demo-cert"});
    ASSERT_EQ(to_stdout.status, 0);
    EXPECT_EQ(CertificateInfo::parse(to_stdout.out).size(), 12u);

#ifndef _WIN32
    // A link another user planted at the output's name is replaced, not written through.
    spit(dir_ / "victim", "the victim's");
    // planted.json is a symbolic link to the victim file. Opening it for writing in the ordinary
    // way would follow the link and overwrite the victim; the checks below need the victim
    // unchanged and the record readable under the planted name, which holds only if the link
    // itself gave way to a new file.
    ASSERT_EQ(symlink((dir_ / "victim").c_str(), (dir_ / "planted.json").c_str()), 0);
    Outcome planted = console({"demo-cert", "--output", dir_ / "planted.json"});
    ASSERT_EQ(planted.status, 0) << planted.err;
    EXPECT_EQ(slurp(dir_ / "victim"), "the victim's");
    EXPECT_EQ(CertificateInfo::parse(slurp(dir_ / "planted.json")).size(), 12u);
#endif
}

TEST_F(Console, EachKindAndAFailedFile) {
    spit(dir_ / "c.json", cert_.info.dump());
    // missing.pdf is only a name; no file is made for it.
    std::string a = pdf("a.pdf"), missing = dir_ / "missing.pdf";
    Outcome first = console({"sign", "--cert-info", dir_ / "c.json", a, missing});
    // One failed file is enough for status 1, although the other was signed and its output stays.
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.out, "Signed: " + a + " -> " + a + ".signed\nFailed: " + missing +
                             ": cannot be read: No such file or directory\n");
    // The result lines go to standard output and the summary to standard error, so a program that
    // reads the results does not meet the summary among them.
    EXPECT_EQ(first.err, "Summary: 1 signed, 1 failed, 0 not reached\n");

    // The certificate that signed it adds nothing beside itself: refused
    // before the card, nothing written.
    const int before = key_accesses();
    // The input already carries a signature by this very certificate. The counter is compared with
    // `before` and not with 0, since the first run of this test has already used the key.
    Outcome again = console({"sign", "--cert-info", dir_ / "c.json", "--parallel", a + ".signed"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "Failed: " + a +
                             ".signed: this certificate has already signed this document; a "
                             "parallel signature by it would add nothing\n");
    EXPECT_FALSE(fs::exists(a + ".signed.signed"));
    EXPECT_EQ(key_accesses(), before);
    Outcome again_json = console(
        {"sign", "--json", "--cert-info", dir_ / "c.json", "--parallel", a + ".signed"});
    // The text is searched as it stands, so it also expects JSON without a space after the colon.
    EXPECT_NE(again_json.out.find("\"code\":\"signed_by_same_certificate\""), std::string::npos)
        << again_json.out;

    // A second certificate is needed here, as the first was just refused for the same document.
    // The output names grow by one suffix each time: a.pdf.signed becomes a.pdf.signed.signed by
    // the parallel signature, and signing on top of that gives a.pdf.signed.signed.signed.
    spit(dir_ / "co.json", co_signer().info.dump());
    Outcome parallel =
        console({"sign", "--cert-info", dir_ / "co.json", "--parallel", a + ".signed"});
    EXPECT_EQ(parallel.status, 0) << parallel.err;
    Outcome on_top =
        console({"sign", "--cert-info", dir_ / "c.json", "--on-top", a + ".signed.signed"});
    EXPECT_EQ(on_top.status, 0) << on_top.err;
    EXPECT_TRUE(is_signed_document(a + ".signed.signed.signed"));
    EXPECT_TRUE(xmlsec_verifies(a + ".signed.signed.signed"));

    // nope.json does not exist. The command line itself is well formed, so this is status 1 and
    // not 2.
    Outcome bad_record = console({"sign", "--cert-info", dir_ / "nope.json", a});
    EXPECT_EQ(bad_record.status, 1);
    EXPECT_NE(bad_record.err.find("cannot read the certificate record"), std::string::npos);

    // A record whose subject is not its certificate's is refused as it is read.
    CertificateInfo wrong = cert_.info;
    // Only the subject text changes; the rest of the record is still the signer's own, so the
    // mismatch between the two is the one thing wrong with it.
    wrong["subject"] = "CN=Someone Else";
    spit(dir_ / "wrong.json", wrong.dump());
    std::string b = pdf("b.pdf");
    // Taken anew, because the parallel and on-top runs above have moved the counter since
    // `before`.
    const int runs = key_accesses();
    Outcome refused = console({"sign", "--cert-info", dir_ / "wrong.json", b});
    EXPECT_EQ(refused.status, 1);
    // The record fails before any document is looked at, so there is no "Failed:" line for b.pdf;
    // the reason stands on standard error alone.
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("the certificate record " + (dir_ / "wrong.json") +
                               " cannot be used: The subject of the certificate record"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(b + ".signed"));
    EXPECT_EQ(key_accesses(), runs);
}

TEST_F(Console, ANameOrADocumentThatCannotBeSignedTrulyIsRefusedBeforeTheCard) {
    spit(dir_ / "c.json", cert_.info.dump());
    const std::string a = pdf("a.pdf");
    // A genuine signed document is made first, so that the DOCTYPE added below is the only
    // difference from a document that would be accepted.
    ASSERT_EQ(console({"sign", "--cert-info", dir_ / "c.json", a}).status, 0);
    std::string doc = slurp(a + ".signed");
    // Goes in right after the first line break, leaving the first line of the document where it
    // was. An XML declaration must stay at the very start of a file, and a DOCTYPE has to come
    // before the root element.
    doc.insert(doc.find('\n') + 1, "<!DOCTYPE sdoc:SignedRoot [<!ENTITY e \"x\">]>");
    spit(dir_ / "doctype.signed", doc);

    const int before = key_accesses();
#ifndef _WIN32  // Windows allows no such name
    const std::string cr = pdf("two\rlines.pdf");
    Outcome name = console({"sign", "--cert-info", dir_ / "c.json", cr});
    EXPECT_EQ(name.status, 1);
    // The name holds a real carriage return, while the message shows a backslash and the letter r,
    // with the whole path in quotes. Printed raw, the character would send the cursor back and let
    // the rest of the line cover the path.
    EXPECT_EQ(name.out, "Failed: \"" + (dir_ / "two\\rlines.pdf") +
                            "\": the file name holds a control character, which cannot go into "
                            "the signed document; rename the file\n");
    EXPECT_FALSE(fs::exists(cr + ".signed"));
#endif
    // The co-signer is used because the first certificate has already signed this document and
    // could be refused for that reason instead of for the DOCTYPE.
    spit(dir_ / "co.json", co_signer().info.dump());
    Outcome doctype =
        console({"sign", "--cert-info", dir_ / "co.json", "--parallel", dir_ / "doctype.signed"});
    EXPECT_EQ(doctype.status, 1);
    EXPECT_EQ(doctype.out, "Failed: " + (dir_ / "doctype.signed") +
                               ": the document has a document type declaration (DOCTYPE); these "
                               "are not allowed\n");
    EXPECT_EQ(key_accesses(), before);

    Outcome verified = console({"verify", dir_ / "doctype.signed"});
    EXPECT_EQ(verified.status, 1);
    // The Hebrew reason says that the file contains a document type definition (DOCTYPE) and that
    // these are not allowed in a signed document. The frame around it is English, and the kind of
    // signing, "single", is still named.
    EXPECT_EQ(verified.out, dir_ / "doctype.signed" +
                                ": NOT VALID (single): הקובץ מכיל הגדרת סוג מסמך (DOCTYPE), ואלה "
                                "אינן מותרות במסמך חתום\n");
}

#ifdef _WIN32
// A viewer that holds the output open, sharing even deletion: a forced
// replacement is refused before the card and the earlier output is kept.
TEST_F(Console, AForcedOutputHeldOpenByAnotherProgramIsRefusedBeforeTheCard) {
    spit(dir_ / "c.json", cert_.info.dump());
    const std::string a = pdf("a.pdf"), out = a + ".signed";
    // Any text will do, as long as a real output could not be equal to it: reading it back later
    // shows that the refused runs left the file alone.
    spit(out, "an earlier output");
    // With FILE_SHARE_DELETE in the share mode Windows lets others open the file for deletion
    // while this handle exists, so the open handle does not announce itself by a plain sharing
    // error on a delete.
    HANDLE held = CreateFileW(fs::u8path(out).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int before = key_accesses();
    Outcome refused = console({"sign", "--force", "--cert-info", dir_ / "c.json", a});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Failed: " + a + ": " + out +
                               ": the file is open in another program; close it there and sign "
                               "again\n");
    Outcome json = console({"sign", "--json", "--force", "--cert-info", dir_ / "c.json", a});
    EXPECT_NE(json.out.find("\"code\":\"output_in_use\""), std::string::npos) << json.out;
    EXPECT_EQ(key_accesses(), before);
    // Closed only after both refusals and the key count were checked, since the handle is what
    // causes them. It must be closed before the last run, which shows that the same command
    // succeeds once nobody holds the file.
    CloseHandle(held);
    EXPECT_EQ(slurp(out), "an earlier output");

    Outcome closed = console({"sign", "--force", "--cert-info", dir_ / "c.json", a});
    EXPECT_EQ(closed.status, 0) << closed.out << closed.err;
    EXPECT_TRUE(xmlsec_verifies(out));
}
#endif

TEST_F(Console, VerifyReportsEachFileAndExitsByTheVerdict) {
    spit(dir_ / "c.json", cert_.info.dump());
    std::string a = pdf("a.pdf");
    ASSERT_EQ(console({"sign", "--cert-info", dir_ / "c.json", a}).status, 0);
    std::string tampered = slurp(a + ".signed");
    // One character changes and the length stays the same, so the document keeps its structure and
    // only its signed content differs. Should the text not be found, replace throws
    // std::out_of_range and the test fails instead of checking an unchanged copy.
    tampered.replace(tampered.find("JVBERi0x"), 8, "JVBERi0y");
    spit(dir_ / "bad.signed", tampered);

    Outcome good = console({"verify", a + ".signed"});
    // The signature is valid while the issuer is untrusted, and the status is still 0: without
    // --require-trusted the exit status speaks of the signatures only.
    EXPECT_EQ(good.status, 0);
#ifdef _WIN32
    // Without a trust folder Windows' own chain engine decides.
    const std::string self_signed = "the root is not trusted";
#else
    const std::string self_signed = "self-signed certificate, not a trust anchor";
#endif
    EXPECT_EQ(good.out, a + ".signed: VALID (single)\n  #1 Test Signer / Example Org: valid, "
                            "UNTRUSTED issuer: " + self_signed + "\n");

    Outcome both = console({"verify", "--json", a + ".signed", dir_ / "bad.signed"});
    // The first file is valid and the second is not; one bad file decides the status for the whole
    // run.
    EXPECT_EQ(both.status, 1);
    std::istringstream lines(both.out);
    std::string line;
    // ordered_json keeps the keys in the order they were written, where plain nlohmann::json sorts
    // them; the check that "file" comes first depends on it.
    std::vector<nlohmann::ordered_json> records;
    while (std::getline(lines, line)) records.push_back(nlohmann::ordered_json::parse(line));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].begin().key(), "file");
    EXPECT_EQ(records[0]["valid"], true);
    EXPECT_EQ(records[1]["valid"], false);
    // The Hebrew text says that invalid signatures were found in the document. It appears in the
    // JSON as written by the verification, not translated.
    EXPECT_EQ(records[1]["error"], "נמצאו חתימות לא תקינות במסמך");

    // A plain file has no kind of signing; its line is English like the rest.
    Outcome plain = console({"verify", a});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, a + ": NOT VALID: not a signed document\n");

    EXPECT_EQ(console({"verify"}).status, 2);
}

TEST_F(Console, ExtractUnwrapsToTheOriginalFile) {
    spit(dir_ / "c.json", cert_.info.dump());
    const std::string original = "%PDF-1.4\nthe original\n%%EOF\n";
    std::string in = pdf("contract.pdf", original);
    ASSERT_EQ(console({"sign", "--cert-info", dir_ / "c.json", in}).status, 0);
    // --on-top makes a second level around the first, so extraction has two levels to take off to
    // get from contract.pdf.signed.signed to the PDF.
    ASSERT_EQ(console({"sign", "--cert-info", dir_ / "c.json", "--on-top", in + ".signed"}).status,
              0);
    std::string nested = in + ".signed.signed";

    // The name inside is taken; an existing file is not replaced.
    Outcome refused = console({"extract", nested});
    EXPECT_EQ(refused.status, 1);
    // No output was named, so the name comes from inside the document and the folder from the
    // input. contract.pdf is still there from the signing, which is why the run is refused until
    // the file is removed below.
    EXPECT_EQ(refused.err, "brenvald-sign: " + in + " exists; --force replaces it\n");
    fs::remove(in);
    Outcome done = console({"extract", nested});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "Extracted: " + in + "\n");
    // One call went through both levels; had it stopped after the outer one, the file would hold
    // the inner signed document.
    EXPECT_EQ(slurp(in), original);

    // An invalid level is refused unless forced.
    std::string doc = slurp(in + ".signed");
    std::string bad = doc;
    // "<DigestValue>" is 13 characters long, so the four characters replaced are the first of the
    // digest itself. The payload is untouched, which is why the forced extraction below can still
    // give back the original bytes.
    bad.replace(bad.find("<DigestValue>") + 13, 4, "AAAA");
    spit(dir_ / "bad.signed", bad);
    Outcome invalid = console({"extract", "--output", dir_ / "out.pdf", dir_ / "bad.signed"});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));
    Outcome forced =
        console({"extract", "--force", "--output", dir_ / "out.pdf", dir_ / "bad.signed"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(slurp(dir_ / "out.pdf"), original);

    // A named output that exists is replaced only with --force, as sign's.
    spit(dir_ / "out.pdf", "an earlier file");
    Outcome kept = console({"extract", "-o", dir_ / "out.pdf", in + ".signed"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "brenvald-sign: " + (dir_ / "out.pdf") + " exists; --force replaces it\n");
    EXPECT_EQ(slurp(dir_ / "out.pdf"), "an earlier file");
    Outcome replaced = console({"extract", "-f", "-o", dir_ / "out.pdf", in + ".signed"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(slurp(dir_ / "out.pdf"), original);
    // Not even --force writes over the input.
    Outcome over_input = console({"extract", "-f", "-o", in + ".signed", in + ".signed"});
    // --force covers an existing output and an invalid level, but not this case: replacing the
    // input would destroy the only signed copy.
    EXPECT_EQ(over_input.status, 1);
    EXPECT_EQ(slurp(in + ".signed"), doc);

    // A file name from inside the document picks no folder.
    std::string escaping = doc;
    // The 27 characters are the 15 of the opening tag and the 12 of "contract.pdf". Followed
    // literally from the folder sub, "../../escaped.pdf" would land one folder above dir_.
    escaping.replace(escaping.find("<sdoc:FileName>contract.pdf"), 27,
                     "<sdoc:FileName>../../escaped.pdf");
    fs::create_directories(dir_ / "sub");
    spit(dir_ / "sub/escape.signed", escaping);
    // --force lets the extraction go on even if the changed name makes the level invalid, so the
    // outcome depends on how the name is treated. Only its last part is kept, and the file lands
    // beside the input.
    Outcome contained = console({"extract", "--force", dir_ / "sub/escape.signed"});
    EXPECT_EQ(contained.status, 0) << contained.err;
    EXPECT_TRUE(fs::exists(dir_ / "sub/escaped.pdf"));
}

TEST_F(Console, ExtractUnwrapsOnlyWhatVerificationCallsALevel) {
    // What the outer signer signed is written, whatever the payload looks like.
    spit(dir_ / "c.json", cert_.info.dump());
    // The payload holds, as plain text in a PDF comment, the words that mark a signed document. A
    // search for those words would take it for a further level and try to unwrap it.
    const std::string looks_signed =
        "%PDF-1.4\n% <?xml xmldigsig <sdoc:SignedRoot <sdoc:SignedObject <sdoc:SignedInfo "
        "<sdoc:Data\n%%EOF\n";
    std::string tricky = pdf("tricky.pdf", looks_signed);
    std::string plain = pdf("plain.pdf", "%PDF-1.4\nplain\n%%EOF\n");
    ASSERT_EQ(console({"sign", "--cert-info", dir_ / "c.json", tricky, plain}).status, 0);
    // A first signature over a signed document: its payload is that document,
    // marked "application/pdf", and no level.
    ASSERT_EQ(console({"sign", "--cert-info", dir_ / "c.json", plain + ".signed"}).status, 0);
    struct Case {
        std::string input, expected;
    };
    // The second input was signed twice without --on-top, so extraction takes off one signature
    // and gives back plain.pdf.signed, byte for byte. The previous test differs in just this:
    // there --on-top made a real second level, and both came off.
    const Case cases[] = {
        {tricky + ".signed", looks_signed},
        {plain + ".signed.signed", slurp(plain + ".signed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Both cases write to the same name, and without --force an existing output is refused. On
        // the first round there is nothing to remove, which fs::remove takes without an error.
        fs::remove(dir_ / "out");
        Outcome done = console({"extract", "--output", dir_ / "out", c.input});
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(slurp(dir_ / "out"), c.expected);
    }
}

TEST_F(Console, CertificatesOfTheStoreByListAndByThumbprint) {
    const std::string thumbprint = cert_text(cert_.info, "thumbprint");
    Outcome list = console({"certs"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.rfind(thumbprint + "  CN=Test Signer, O=Example Org, C=IL  (valid to ", 0),
              0u)
        << list.out;
    Outcome json = console({"certs", "--json"});
    ASSERT_EQ(json.status, 0);
    // Only the first line is parsed, because the listing holds one JSON record per line and the
    // whole of it need not be one JSON value.
    CertificateInfo record = CertificateInfo::parse(json.out.substr(0, json.out.find('\n')));
    // The selection's record without the two keys that mean nothing in a
    // listing (no PIN was tried, no test signature made), and whether it
    // can sign today.
    EXPECT_EQ(record.size(), 11u);
    // The count of eleven comes from the twelve keys of a selection record, less pinVerified and
    // signatureData, plus usable.
    EXPECT_FALSE(record.contains("pinVerified"));
    EXPECT_FALSE(record.contains("signatureData"));
    EXPECT_EQ(record.items().begin().key(), "success");
    // There is no direct access to the last entry, so the end iterator is stepped back by one. The
    // order matters here: success comes first and the added key last.
    EXPECT_EQ((--record.end()).key(), "usable");
    EXPECT_EQ(record["usable"], true);
    EXPECT_EQ(record["thumbprint"], thumbprint);

    std::string a = pdf("a.pdf");
    std::string lower = thumbprint;
    // std::tolower is defined only for values of unsigned char and EOF, hence the cast before the
    // call.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Outcome by_thumbprint = console({"sign", "--cert", lower, a});
    EXPECT_EQ(by_thumbprint.status, 0) << by_thumbprint.err;
    EXPECT_TRUE(verify_signed_document(a + ".signed").valid);

    // A well-formed thumbprint of 40 digits that the store does not hold: the search fails with
    // status 1, while the malformed one below is bad usage with status 2.
    Outcome unknown = console({"sign", "--cert", "00112233445566778899AABBCCDDEEFF00112233", a});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no certificate with thumbprint"), std::string::npos);
    // No thumbprint at all is bad usage.
    Outcome not_hex = console({"sign", "--cert", "'; exit 0; '", a});
    EXPECT_EQ(not_hex.status, 2);
    EXPECT_NE(not_hex.err.find("not hexadecimal"), std::string::npos);
}

// The program itself, started with exact arguments: a path in a Hebrew folder
// reaches it whole (on Windows the narrow command line would lose it), and
// the verdicts are its exit codes.
TEST_F(Console, TheProgramTakesHebrewPathsFromItsCommandLine) {
#ifdef _WIN32
    const std::string program = std::string(BRENVALD_BIN_DIR) + "/brenvald-sign.exe";
#else
    const std::string program = std::string(BRENVALD_BIN_DIR) + "/brenvald-sign";
#endif
    // Besides the Hebrew letters the folder name has spaces, $x, a backtick and single quotes.
    // PowerShell and the shells give these a meaning of their own, so a path pasted unquoted into
    // a command or script would be changed or cut short.
    const fs::path folder = fs::u8path(dir_ / "\u05DE\u05E1\u05DE\u05DB\u05D9\u05DD $x `y 'z'");
    fs::create_directories(folder);
    const std::string in = (folder / fs::u8path("\u05D7\u05D5\u05D6\u05D4.pdf")).u8string();
    spit(in, "%PDF-1.4\nbody\n%%EOF\n");
    spit(dir_ / "c.json", cert_.info.dump());
    std::string out, err;
    ASSERT_EQ(run_program({program, "sign", "--cert-info", dir_ / "c.json", in}, &out, &err), 0)
        << out << err;
    EXPECT_NE(out.find(in), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(fs::u8path(in + ".signed")));
    EXPECT_EQ(run_program({program, "verify", in + ".signed"}, &out, &err), 0) << err;
    EXPECT_EQ(out.rfind(in + ".signed: VALID (single)", 0), 0u) << out;
    spit(dir_ / "other.pdf", "%PDF-1.4\nnot signed\n%%EOF\n");
    // out and err are reused from call to call. An unsigned file gives 1 and an unknown command 2,
    // the same values run_console returns inside the process.
    EXPECT_EQ(run_program({program, "verify", dir_ / "other.pdf"}, &out, &err), 1) << out;
    EXPECT_EQ(run_program({program, "no-such-command"}, &out, &err), 2) << err;
}

#ifndef _WIN32
// FIFOs, devices and programs started through the shell.
TEST_F(Console, OnlyRegularFilesAreRead) {
    // Each would wait for ever (a FIFO), read without end (a device) or
    // fail deep inside (a folder).
    spit(dir_ / "c.json", cert_.info.dump());
    const std::string fifo = dir_ / "fifo", folder = dir_ / "folder";
    // Nobody opens this FIFO for writing, so a plain open for reading would block and the test
    // would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    const std::string not_regular = ": cannot be read: not a regular file (a FIFO or a device)\n";
    const std::pair<std::string, std::string> cases[] = {
        {fifo, not_regular},
        {folder, ": cannot be read: it is a folder\n"},
        {"/dev/zero", not_regular},
    };
    // Each path is tried in three places that read a file: as a document to sign, as a document to
    // verify and as the certificate record.
    for (const auto& [path, says] : cases) {
        SCOPED_TRACE(path);
        Outcome signing = console({"sign", "--cert-info", dir_ / "c.json", path});
        EXPECT_EQ(signing.status, 1);
        EXPECT_EQ(signing.out, "Failed: " + path + says);
        // Not an unsigned document: a file that cannot be read.
        Outcome verifying = console({"verify", path});
        EXPECT_EQ(verifying.status, 1);
        EXPECT_EQ(verifying.out, path + says);
        // a.pdf is an ordinary document, so the record is the only reason for the refusal.
        Outcome record = console({"sign", "--cert-info", path, pdf("a.pdf")});
        EXPECT_EQ(record.status, 1);
        EXPECT_NE(record.err.find("Not a regular file: " + path), std::string::npos) << record.err;
    }
    EXPECT_FALSE(fs::exists(fifo + ".signed"));
    EXPECT_FALSE(fs::exists(folder + ".signed"));
    // No signing in this test has succeeded up to here, so the count must be exactly 0; the check
    // has to stay above the signing of the link below.
    EXPECT_EQ(key_accesses(), 0);

    // A link to a regular file is that file.
    std::string a = pdf("linked.pdf");
    fs::create_symlink(a, dir_ / "link.pdf");
    // The output takes its name from the link and not from its target: link.pdf.signed, not
    // linked.pdf.signed.
    Outcome linked = console({"sign", "--cert-info", dir_ / "c.json", dir_ / "link.pdf"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(verify_signed_document(dir_ / "link.pdf.signed").valid);
}

TEST_F(Console, ASecondSigningRunWaitsForTheFirst) {
    spit(dir_ / "c.json", cert_.info.dump());
    std::string a = pdf("a.pdf", "%PDF a"), b = pdf("b.pdf", "%PDF b");
    {
        // Another run holds the signer's files.
        ScriptRunLock other(runtime_, kDataSignerScript, kWaitingForSigning);
        // Started while this process holds the lock, so the run has to wait. The block around it
        // matters: `other` is destroyed at its closing brace, which frees the lock, and finished()
        // called inside the block would wait for ever.
        start("waiting", {"sign", "--cert-info", dir_ / "c.json", a, b});
        // The notice on standard error shows that the run has reached the lock. Only after that do
        // the checks for no output and no key access mean anything; made earlier, they would also
        // hold for a program that had barely started.
        wait_for([&] {
            return slurp(dir_ / "waiting.err").find(kWaitingForSigning) != std::string::npos;
        });
        EXPECT_EQ(slurp(dir_ / "waiting.out"), "");
        EXPECT_EQ(key_accesses(), 0);
        // No status file yet means that the run is still waiting and has not given up.
        EXPECT_FALSE(fs::exists(dir_ / "waiting.rc"));
    }
    Outcome r = finished("waiting");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Signed: " + a + " -> " + a + ".signed\nSigned: " + b + " -> " + b + ".signed\n");
    // The notice is printed once for the whole wait, however long it lasts and however many files
    // are to be signed.
    EXPECT_EQ(count_of(r.err, kWaitingForSigning), 1u);
    EXPECT_EQ(key_accesses(), 1);
    EXPECT_TRUE(xmlsec_verifies(a + ".signed"));
    EXPECT_TRUE(xmlsec_verifies(b + ".signed"));
}

TEST_F(Console, ALookupWaitsForAnotherLookup) {
    // The lookup script has a fixed name too.
    {
        // A different script name, and so a different notice, from those of the signing test
        // above. This process holds the lock only inside the block, and the lookup goes on once it
        // is released.
        ScriptRunLock other(runtime_, kCertificateLookupScript, kWaitingForLookup);
        start("certs", {"certs"});
        wait_for(
            [&] { return slurp(dir_ / "certs.err").find(kWaitingForLookup) != std::string::npos; });
        EXPECT_EQ(slurp(dir_ / "certs.out"), "");
    }
    Outcome r = finished("certs");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(cert_text(cert_.info, "thumbprint") + "  ", 0), 0u) << r.out;
    EXPECT_EQ(count_of(r.err, kWaitingForLookup), 1u);
}

TEST_F(Console, RunsOfOneUserAtOnceEachSignTheirOwnDocuments) {
    // The same private folder, the same fixed names: one run at a time.
    spit(dir_ / "c.json", cert_.info.dump());
    // Four programs with ten documents each, 40 signed files in all.
    const int runs = 4, files = 10;
    std::vector<std::vector<std::string>> inputs(runs);
    for (int r = 0; r < runs; ++r) {
        std::vector<std::string> args = {"sign", "--cert-info", dir_ / "c.json"};
        for (int f = 0; f < files; ++f) {
            // Run and file number go into both name and content, as in run2-7.pdf holding "%PDF
            // run 2 file 7", so no two runs share an input or an output name.
            inputs[r].push_back(
                pdf("run" + std::to_string(r) + "-" + std::to_string(f) + ".pdf",
                    "%PDF run " + std::to_string(r) + " file " + std::to_string(f)));
            args.push_back(inputs[r].back());
        }
        // All runs are started before any is waited for. Calling finished() inside this loop would
        // run them one after another, and they would no longer compete for the private folder.
        start("run" + std::to_string(r), args);
    }
    for (int r = 0; r < runs; ++r) {
        Outcome o = finished("run" + std::to_string(r));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(count_of(o.out, "Signed: "), static_cast<std::size_t>(files)) << o.out;
        for (const std::string& in : inputs[r]) {
            VerificationResult v = verify_signed_document(in + ".signed");
            EXPECT_TRUE(v.valid) << in;
        }
    }
    // Four accesses for 40 documents, one for each run.
    EXPECT_EQ(key_accesses(), runs);
    EXPECT_TRUE(nothing_left_in(runtime_));
}
#endif

TEST_F(Console, VerifyNamesEachSignersTrust) {
    BRENVALD_REQUIRE_TOOL("xmlsec1");  // for the expired signer's document
    const TestPki& pki = test_pki();
    pki.write_trust_folder(dir_ / "trust");
    ScopedEnv trust("BRENVALD_TRUST_STORE", dir_ / "trust");
    // cert is a reference into `pki` and not a copy; the loop below recognises the expired signer
    // by comparing addresses, which a copy would defeat.
    struct Case {
        const char* name;
        const StoreCertificate& cert;
        std::string trust, line;  // the signer line after "valid, "
    };
    // Ends just before the date of the revocation, which differs from one set of test certificates
    // to another. The signer lines are compared as prefixes for this reason.
    const std::string since =
        ", on the revocation list of CN=Brenvald Test Intermediate, O=Brenvald "
        "Test CA, C=IL since ";
    const Case cases[] = {
        {"trusted", pki.signer, "trusted", "trusted"},
        {"other-root", pki.foreign, "untrusted",
         "UNTRUSTED issuer: unable to get local issuer certificate (issuer CN=Other Root, O=Other "
         "CA, C=IL)"},
        {"prime-minister", pki.prime_minister, "untrusted",
         "UNTRUSTED issuer: self-signed certificate, not a trust anchor"},
        {"no-signing", pki.no_signing, "untrusted",
         "UNTRUSTED issuer: the certificate's key usage does not allow signing (neither "
         "digitalSignature nor nonRepudiation)"},
        {"expired", pki.expired, "expired", "expired on "},
        {"revoked", pki.revoked, "revoked",
         "REVOKED: CN=Revoked Signer, O=Example Org, C=IL" + since},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        std::string in = pdf(std::string(c.name) + ".pdf");
        // The signing commands refuse a certificate outside its validity period, so the expired
        // signer's document has to be made by another tool.
        files.push_back(&c.cert == &pki.expired ? sign_with_xmlsec(c.cert, store_, in)
                                                : sign_with(c.cert, c.name, store_, in));
    }

    // Each signer line names its trust; without the option the exit status
    // is the signatures' own.
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), files.begin(), files.end());
    // The counter is read before the run, so the check below measures this run alone: six files,
    // one more build.
    const int builds = trust_store_builds();
    Outcome text = console(args);
    // Untrusted, expired and revoked signers are all among the files, and the status is still 0.
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(trust_store_builds(), builds + 1);  // one store for every file of the run
    std::istringstream lines(text.out);
    std::string line;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, files[i] + ": VALID (single)");
        ASSERT_TRUE(std::getline(lines, line));
        // The 9 is the length of ": valid, ". The head is copied from the line itself, so only the
        // trust wording after it is compared and not the signer's name; for the first file the
        // rest must begin with "trusted".
        const std::string head = line.substr(0, line.find(": valid, ") + 9);
        EXPECT_EQ(line.rfind(head + cases[i].line, 0), 0u) << line;
    }
    EXPECT_NE(text.out.find("expired on "), std::string::npos);
    EXPECT_NE(text.out.find("the time of signing cannot be shown"), std::string::npos);

    // Goes in at index 1, after the command word and before the files.
    args.insert(args.begin() + 1, "--json");
    Outcome json = console(args);
    EXPECT_EQ(json.status, 0);
    std::istringstream records(json.out);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(std::getline(records, line));
        nlohmann::ordered_json entry = nlohmann::ordered_json::parse(line)["signature_info"][0];
        EXPECT_EQ(entry["valid"], true);
        // Three of the cases share the word "untrusted"; trust_detail is what tells them apart,
        // and the chain is filled even when it leads to no trusted root.
        EXPECT_EQ(entry["trust"], cases[i].trust);
        EXPECT_FALSE(entry["trust_detail"].get<std::string>().empty());
        EXPECT_TRUE(entry["chain"].is_array());
        EXPECT_FALSE(entry["chain"].empty());
    }

    // --require-trusted: 0 only when every signer of every file is valid and trusted.
    std::string tampered = slurp(files[0]);
    tampered.replace(tampered.find("JVBERi0x"), 8, "JVBERi0y");
    spit(dir_ / "tampered.signed", tampered);
    // The indexes follow the order of `cases`: 0 is trusted, 1 has another root, 4 is expired and
    // 5 revoked. The second run shows that one untrusted signer spoils a run that also has a
    // trusted one.
    struct Run {
        std::vector<std::string> files;
        int status;
    } runs[] = {
        {{files[0]}, 0}, {{files[0], files[1]}, 1},       {{files[4]}, 1},
        {{files[5]}, 1}, {{dir_ / "tampered.signed"}, 1},
    };
    for (const Run& r : runs) {
        std::vector<std::string> a = {"verify", "--require-trusted"};
        a.insert(a.end(), r.files.begin(), r.files.end());
        EXPECT_EQ(console(a).status, r.status) << r.files.back();
    }
    // A broken signature gives 1 without the option as well; --require-trusted only adds
    // conditions.
    EXPECT_EQ(console({"verify", dir_ / "tampered.signed"}).status, 1);
}

#ifndef _WIN32
// Windows takes no line break in a file name.
TEST_F(Console, AFileNameWithALineBreakStaysOnItsLine) {
    spit(dir_ / "c.json", cert_.info.dump());
    // The name holds a line break, double quotes and a backslash: the first would split the output
    // line, and the other two would make the quoted form ambiguous unless escaped.
    std::string odd = pdf("two\nlines \"q\" \\.pdf"), plain = pdf("plain.pdf");
    Outcome r = console({"sign", "--cert-info", dir_ / "c.json", odd, plain});
    EXPECT_EQ(r.status, 0) << r.err;
    // Has the opening quote but not the closing one, because the same text is continued in two
    // ways: closed at once for the input, and after ".signed" for the output. The plain name in
    // the same run stays without quotes.
    const std::string quoted = "\"" + dir_ / "two\\nlines \\\"q\\\" \\\\.pdf";
    EXPECT_EQ(r.out, "Signed: " + quoted + "\" -> " + quoted + ".signed\"\nSigned: " + plain +
                         " -> " + plain + ".signed\n");
    Outcome v = console({"verify", odd + ".signed"});
    EXPECT_EQ(v.out.substr(0, v.out.find('\n')), quoted + ".signed\": VALID (single)");
}
#endif

TEST_F(Console, AnEmptyStoreSaysSoAndWhereItIs) {
    // Leaves out certificates from PKCS#11 tokens; one found on a card would make the listing
    // non-empty whatever the folder holds.
    ScopedEnv no_tokens("BRENVALD_PKCS11_MODULE", "none");
    struct Case {
        const char* what;
        std::string store;
        bool make_folder;
        std::string says;
    };
    const Case cases[] = {
        {"missing", dir_ / "no-store", false, " does not exist.\n"},
        {"empty", dir_ / "empty-store", true, " holds no certificate with a private key.\n"},
    };
    for (const Case& c : cases) {
        if (c.make_folder) fs::create_directories(c.store);
        // Lives for one round of the loop, so each case sees its own store and the earlier value
        // returns afterwards.
        ScopedEnv store("BRENVALD_CERT_STORE", c.store);
        for (const char* form : {"", "--json"}) {
            SCOPED_TRACE(std::string(c.what) + " " + form);
            // An empty form must become no argument at all; passed on as "", it would be an extra
            // argument to the command.
            Outcome r = console(*form ? std::vector<std::string>{"certs", form}
                                      : std::vector<std::string>{"certs"});
            EXPECT_EQ(r.status, 1);
            // Standard output stays empty with --json too, so a program reading records simply
            // finds none, and the status of 1 tells it why.
            EXPECT_EQ(r.out, "");
#ifdef _WIN32
            // Windows' own store holds the certificates: no folder to point at.
            EXPECT_EQ(r.err, "No certificates\n");
#else
            EXPECT_EQ(r.err, "No certificates\nThe certificate store " + c.store + c.says +
                                 "`brenvald-sign demo-cert` makes a TEST certificate in it to "
                                 "try the program with.\n");
#endif
        }
    }
}

TEST_F(Console, CertificatesSayWhetherTheyCanSignToday) {
    TestCertOptions o;
    o.subject = {{"CN", "Expired Signer"}};
    // Ended a day ago, and the second certificate below starts a day from now, so the time the
    // test takes cannot move either across its limit. The options are reused for the second one,
    // and what is not set again carries over.
    o.not_before = std::chrono::hours(-48);
    o.not_after = std::chrono::hours(-24);
    StoreCertificate expired = make_test_certificate(o);
    write_to_store(expired, store_, "expired", false, true);
    o.subject = {{"CN", "Future Signer"}};
    o.not_before = std::chrono::hours(24);
    o.not_after = std::chrono::hours(48);
    StoreCertificate future = make_test_certificate(o);
    write_to_store(future, store_, "future", false, true);
    // The expected times are formatted with windows_local_time, so the test does not depend on the
    // time zone of the machine.
    const std::string valid_to = windows_local_time(expired.not_after());
    const std::string valid_from = windows_local_time(future.not_before());

    // Store order is name order: expired, future, signer.
    Outcome list = console({"certs"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::istringstream lines(list.out);
    std::vector<std::string> shown;
    for (std::string l; std::getline(lines, l);) shown.push_back(l);
    // Has to be an ASSERT: the lines below index shown[0] to shown[2], which must not be done with
    // fewer entries.
    ASSERT_EQ(shown.size(), 3u) << list.out;
    EXPECT_EQ(shown[0], expired.thumbprint() + "  CN=Expired Signer  (expired on " + valid_to +
                            "; not usable)");
    EXPECT_EQ(shown[1], future.thumbprint() + "  CN=Future Signer  (valid from " + valid_from +
                            "; not usable yet)");
    // "; not usable" is also the beginning of "; not usable yet", so one search rules out both
    // remarks.
    EXPECT_EQ(shown[2].find("; not usable"), std::string::npos) << shown[2];

    Outcome json = console({"certs", "--json"});
    ASSERT_EQ(json.status, 0);
    std::istringstream records(json.out);
    std::vector<bool> usable;
    for (std::string l; std::getline(records, l);)
        usable.push_back(CertificateInfo::parse(l)["usable"].get<bool>());
    // The extra parentheses keep the commas of the list from being taken as separators between the
    // macro's arguments.
    EXPECT_EQ(usable, (std::vector<bool>{false, false, true}));

    // Signing with one says why it cannot, before any key is reached.
    std::string a = pdf("a.pdf");
    Outcome by_expired = console({"sign", "--cert", expired.thumbprint(), a});
    // The certificate was found and its thumbprint is well formed, so this is a refusal with
    // status 1 and not bad usage.
    EXPECT_EQ(by_expired.status, 1);
    EXPECT_EQ(by_expired.err, "brenvald-sign: the certificate " + expired.thumbprint() +
                                  " (CN=Expired Signer) expired on " + valid_to +
                                  "; it cannot sign\n");
    Outcome by_future = console({"sign", "--cert", future.thumbprint(), a});
    EXPECT_EQ(by_future.status, 1);
    EXPECT_NE(by_future.err.find("is not valid before " + valid_from + "; it cannot sign"),
              std::string::npos)
        << by_future.err;
    EXPECT_FALSE(fs::exists(a + ".signed"));
    EXPECT_EQ(key_accesses(), 0);
}

TEST_F(Console, ThumbprintsAsOpensslAndWindowsShowThem) {
    const std::string bare = cert_text(cert_.info, "thumbprint");
    // Puts the separator between pairs of digits: "A1B2C3" with ':' gives "A1:B2:C3". The 40
    // digits of a thumbprint become 59 characters, 20 pairs and 19 separators.
    auto paired = [&](char separator, bool lower) {
        std::string out;
        for (std::size_t i = 0; i < bare.size(); i += 2) {
            if (i) out += separator;
            out += bare.substr(i, 2);
        }
        if (lower)
            for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string accepted[] = {
        paired(':', false),            // openssl x509 -noout -fingerprint
        paired(':', true),             //
        paired(' ', true),             // the Windows certificate dialog
        "\u200E" + paired(' ', true),  // ... copied, with its left-to-right mark
        " " + bare + "\n",             // pasted with white space around
    };
    int n = 0;
    for (const std::string& form : accepted) {
        SCOPED_TRACE(form);
        // A fresh name for every form, as an output left by the round before would be refused
        // without --force.
        std::string a = pdf("a" + std::to_string(n++) + ".pdf");
        Outcome r = console({"sign", "--cert", form, a});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(verify_signed_document(a + ".signed").valid);
    }

    struct Refused {
        std::string form;
        const char* says;
    };
    // The forms that are "not hexadecimal" break the pairing: 58 of the 59 characters leave 19
    // pairs and a lone digit, then come two kinds of separator in one text, a separator inside a
    // pair, a doubled one, and words in front. The last two are clean digits of the wrong number,
    // 38 and 40 + 24 = 64, and get a message with the count instead.
    const Refused refused[] = {
        {paired(':', false).substr(0, 58), "is not hexadecimal"},  // a digit short of a pair
        {bare.substr(0, 2) + ":" + bare.substr(2, 2) + " " + bare.substr(4), "is not hexadecimal"},
        {bare.substr(0, 3) + ":" + bare.substr(3), "is not hexadecimal"},
        {bare.substr(0, 2) + "::" + bare.substr(2), "is not hexadecimal"},
        {"SHA1 Fingerprint=" + paired(':', false), "is not hexadecimal"},
        {bare.substr(0, 38), "has 38 hexadecimal digits; a thumbprint"},
        {bare + bare.substr(0, 24), "has 64 hexadecimal digits; a thumbprint"},
    };
    std::string b = pdf("b.pdf");
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.form);
        Outcome o = console({"sign", "--cert", r.form, b});
        EXPECT_EQ(o.status, 2);  // bad usage, with the pointer at the help
        // The message starts with the command's name and keeps to the form of the other usage
        // errors; b.pdf can serve every round because none of them signs it.
        EXPECT_EQ(o.err.rfind("brenvald-sign sign: the thumbprint ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(b + ".signed"));
}

TEST_F(Console, ADamagedStoreFileIsToldOncePerRun) {
    const std::string damaged = store_ + "/exported.p12";
    spit(damaged, "not PKCS#12");
#ifndef _WIN32  // Windows' names are Unicode: no name can be other than UTF-8 there
    // The lone byte E9 is not valid UTF-8, so this name cannot be passed on as text unchanged, and
    // the run must still succeed.
    spit(store_ + "/latin-1 name \xE9.pem", "no certificate");  // told, not a failure
#endif
    std::string a = pdf("a.pdf");
    // Must exist before the run, because it collects what the engine logs while it is alive.
    LogCapture log(engine_logger());
    // The lookup and the signing both read the store.
    Outcome r = console({"sign", "--cert", cert_text(cert_.info, "thumbprint"), a});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line =
        "The certificate file " + damaged + " is skipped: it is not a PKCS#12 file.";
    int told = 0;
    for (const LogRecord& rec : log.records()) {
        // Other records, such as one about the oddly named file, are passed over; only those that
        // name the damaged file are compared and counted.
        if (rec.message.find(damaged) == std::string::npos) continue;
        EXPECT_EQ(rec.level, LogLevel::Warning);
        EXPECT_EQ(rec.message, line);
        ++told;
    }
#ifdef _WIN32
    EXPECT_EQ(told, 0);  // the engine takes no notices from PowerShell's error stream there
#else
    // The store is read twice in this run, so a notice on each reading would give 2.
    EXPECT_EQ(told, 1);
#endif
}
