// The console program itself, as a user or a script meets it: help and
// version, what each failure says, what it writes over, how much it says,
// Ctrl-C, and the completion (test_console_table holds the help, the manual
// page and the completion to the table of commands).

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_core/windows_crypto_signer.h"
#include "tests/support/signer_fixture.h"
#include "tests/support/test_process.h"

// Runs the built `brenvald-sign` as a child process and checks what a caller can see: exit status,
// the two output streams, and the files on the disk. The fixture writes its certificate's record
// to a JSON file that the signing runs take through --cert-info, so no test has to choose a
// certificate by hand. Most tests wait for the run to end and compare its captured output; the
// interrupt test starts the program itself, because it must send a signal while the run is alive.
// Where it matters whether a run got as far as the key, the tests compare key_accesses() before
// and after.
extern char** environ;

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// BRENVALD_BIN_DIR comes from the build, so the binary under test is the one just built and not
// one found on PATH.
const std::string kProgram = std::string(BRENVALD_BIN_DIR) + "/brenvald-sign";
// One level above the tests folder; the completion script is sourced from there.
const std::string kSourceDir = std::string(BRENVALD_TESTS_DIR) + "/..";

// `args` leaves out the program's own name. The result is there only once the run has ended, so a
// test that has to act during a run cannot use this.
Ran program(const std::vector<std::string>& args) { return run_captured(kProgram, args); }


// getline drops the newline, so "a\nb\n" gives two elements and no empty third, and an empty text
// gives none. An empty line in the text is kept as "", which the completion test has to remove.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Adds to the signer environment the certificate's record as a file, in the form the command line
// takes.
class Program : public SignerEnvironment {
  protected:
    void SetUp() override {
        // The base goes first: the lines below use dir_ and cert_, which come from it.
        SignerEnvironment::SetUp();
        cert_json_ = dir_ / "c.json";
        spit(cert_json_, cert_.info.dump());
    }
    // A co-signer's record: a document it signed takes a parallel signature
    // by the fixture's certificate.
    std::string co_signer_json() {
        // The path is fixed, so a second call within a test names the same file.
        const std::string path = dir_ / "co-signer.json";
        spit(path, co_signer().info.dump());
        return path;
    }
    // Path of the fixture certificate's record, set in SetUp and passed after --cert-info.
    std::string cert_json_;
};

}  // namespace

// The option and the command must print the same three lines and leave stderr empty.
TEST_F(Program, VersionIsTheProjectsWithItsLibraries) {
    for (const char* form : {"--version", "version"}) {
        SCOPED_TRACE(form);
        Ran r = program({form});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[0], std::string("brenvald-sign ") + BRENVALD_PROJECT_VERSION);
        // regex_match takes the whole line, so anything after the three numbers fails. Only the
        // shape is checked, as the test does not ask libxml2 for its version.
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("libxml2 [0-9]+\\.[0-9]+\\.[0-9]+")))
            << lines[1];
        // OpenSSL_version is called in the test's own process, so this holds while the test and
        // the program run with the same OpenSSL library.
        EXPECT_EQ(lines[2], OpenSSL_version(OPENSSL_VERSION));
    }
}

// Calls the bash completion function directly with the variables bash would set, and compares what
// it leaves in COMPREPLY. The comparison is of vectors, so the order of the offers counts too.
TEST_F(Program, CompletionOffersCommandsAndFiles) {
    const std::string thumbprint = cert_text(cert_.info, "thumbprint");
    fs::create_directories(dir_ / "folder");
    spit(dir_ / "doc.pdf", "%PDF");
    struct Case {
        std::string line;  // the words typed, the last one being completed
        std::vector<std::string> offered;
    };
    // `read -ra` splits each line at blanks, so no word in it, the temporary folder's path
    // included, may contain one.
    const Case cases[] = {
        {"brenvald-sign ver", {"verify", "version"}},
        {"brenvald-sign -v si", {"sign"}},
        {"brenvald-sign sign --par", {"--parallel"}},
        {"brenvald-sign sign --output-dir " + (dir_ / "f"), {dir_ / "folder"}},
        {"brenvald-sign verify " + (dir_ / "d"), {dir_ / "doc.pdf"}},
        {"brenvald-sign verify -- --j", {}},  // after "--" only file names
        {"brenvald-sign help ex", {"extract"}},
        {"brenvald-sign --he", {"--help"}},  // once, though it is also an option of every command
        // The store's thumbprints, as the program lists them.
        {kProgram + " sign --cert " + thumbprint.substr(0, 1), {thumbprint}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string offered;
        // After `bash -c` and its command, the next argument becomes $0 and the one after it $1,
        // so the script's path and the typed line arrive without quoting. COMP_CWORD is the last
        // index: "brenvald-sign ver" gives two words and a COMP_CWORD of 1.
        ASSERT_EQ(run_program({"/bin/bash", "-c",
                               "source \"$0\"; read -ra COMP_WORDS <<<\"$1\"; "
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _brenvald_sign; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"",
                               kSourceDir + "/completion/brenvald-sign", c.line},
                              &offered, nullptr),
                  0);
        std::vector<std::string> got = lines_of(offered);
        // With an empty COMPREPLY, printf still prints its format once, as a blank line. Without
        // this step the case that expects no offers would get one empty string.
        got.erase(std::remove(got.begin(), got.end(), ""), got.end());
        EXPECT_EQ(got, c.offered) << offered;
    }
}

// First one run per reason, each with a single file, so that the whole of stdout can be compared;
// then one run that mixes failures with a success.
TEST_F(Program, EachFailedLineSaysWhyAndTheRunIsSummed) {
    std::string a = pdf("a.pdf"), plain = pdf("plain.pdf"), taken = pdf("taken.pdf"),
                empty = pdf("empty.pdf", "");
    // These bytes are no signed document, so the comparison after the loop shows that no run wrote
    // over them.
    spit(taken + ".signed", "an earlier output");
    fs::create_directories(dir_ / "folder.pdf");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The arguments of each case are added after --cert-info, so a case may hold options as well
    // as the file.
    const Case cases[] = {
        {{dir_ / "missing.pdf"},
         "Failed: " + dir_ / "missing.pdf" + ": cannot be read: No such file or directory\n"},
        {{dir_ / "folder.pdf"},
         "Failed: " + dir_ / "folder.pdf" + ": cannot be read: it is a folder\n"},
        {{"--parallel", plain},
         "Failed: " + plain + ": not a signed document, so a further signature cannot be added\n"},
        {{taken}, "Failed: " + taken + ": " + taken + ".signed exists; --force replaces it\n"},
        {{empty}, "Failed: " + empty + ": the file is empty\n"},
        // Refused by the engine while the batch is collected: no signer run,
        // and no warning about an empty batch.
        {{"-o", dir_ / "nowhere/a.signed", plain},
         "Failed: " + plain + ": No such file or directory: '" + dir_ / "nowhere/a.signed" + "'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {"sign", "--cert-info", cert_json_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Ran r = program(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        // The engine's log stays out of it unless asked for.
        EXPECT_EQ(r.err, "Summary: 0 signed, 1 failed, 0 not reached\n");
    }
    EXPECT_EQ(slurp(taken + ".signed"), "an earlier output");
    // Read before the mixed run below, which does sign a.pdf and so reaches the key.
    EXPECT_EQ(key_accesses(), 0);  // each was refused before the card

    // One run of several: the lines in the order given, the summary last.
    Ran mixed = program({"sign", "--cert-info", cert_json_, dir_ / "missing.pdf", a, taken});
    // One signed file does not make up for the failed ones: the status is 1 as soon as a file
    // fails.
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out, "Failed: " + dir_ / "missing.pdf" +
                             ": cannot be read: No such file or directory\nSigned: " + a + " -> " +
                             a + ".signed\nFailed: " + taken + ": " + taken +
                             ".signed exists; --force replaces it\n");
    EXPECT_EQ(mixed.err, "Summary: 1 signed, 2 failed, 0 not reached\n");
    EXPECT_TRUE(xmlsec_verifies(a + ".signed"));
}

// Signs one file at each level of output and checks four things separately: the result line, the
// summary, the engine's INFO lines and its DEBUG lines.
TEST_F(Program, HowMuchARunSays) {
    struct Case {
        const char* option;
        bool results, summary, info, debug;
    };
    // Each row from the top shows at least what the one before it shows; -v and --verbose must
    // behave alike.
    const Case cases[] = {
        {"-q", false, false, false, false},
        {"", true, true, false, false},
        {"-v", true, true, true, false},
        {"--verbose", true, true, true, false},
        {"--debug", true, true, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // A new input for each case (say0.pdf, say1.pdf and so on): a second run over the same one
        // would fail on the output the first left behind.
        std::string in = pdf("say" + std::to_string(n++) + ".pdf");
        std::vector<std::string> args = {"sign", "--cert-info", cert_json_, in};
        // begin() + 1 is the place just after "sign". The empty option is left out altogether,
        // since an empty string would reach the program as an argument of its own.
        if (*c.option) args.insert(args.begin() + 1, c.option);
        Ran r = program(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.results ? "Signed: " + in + " -> " + in + ".signed\n" : "");
        // The search gives a bool that must equal the table's, so a summary that appears under -q
        // fails just as a missing one does elsewhere.
        EXPECT_EQ(r.err.find("Summary: 1 signed, 0 failed, 0 not reached\n") != std::string::npos,
                  c.summary)
            << r.err;
        EXPECT_EQ(r.err.find(" - xml_signer - INFO - Creating XML template...") != std::string::npos,
                  c.info)
            << r.err;
        EXPECT_EQ(r.err.find(" - DEBUG - ") != std::string::npos, c.debug) << r.err;
        EXPECT_TRUE(verify_signed_document(in + ".signed").valid);
    }
    // Before the command too.
    std::string in = pdf("before.pdf");
    Ran before = program({"-q", "sign", "--cert-info", cert_json_, in});
    EXPECT_EQ(before.status, 0);
    // Joined, the two streams are empty only if both are.
    EXPECT_EQ(before.out + before.err, "");
    // Quiet still says what failed.
    Ran failed = program({"sign", "-q", "--cert-info", cert_json_, in, dir_ / "missing.pdf"});
    // before.pdf was signed by the run above, so here it fails on its existing output, and both
    // files have a line to show even under -q.
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out,
              "Failed: " + in + ": " + in + ".signed exists; --force replaces it\nFailed: " +
                  dir_ / "missing.pdf" + ": cannot be read: No such file or directory\n");
}

// Follows one document through the ways of naming an output: the default name, --output,
// --output-dir, and the input's own path.
TEST_F(Program, OutputsAreReplacedOnlyWhenForced) {
    std::string a = pdf("a.pdf");
    // Signed by the other certificate first, so that the fixture's can add a parallel signature to
    // it.
    ASSERT_EQ(program({"sign", "--cert-info", co_signer_json(), a}).status, 0);
    // A parallel signature, then one on top of the same file: both would be
    // a.pdf.signed.signed.
    Ran parallel = program({"sign", "--cert-info", cert_json_, "--parallel", a + ".signed"});
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    // Kept to show that the refused run below leaves the file as it was, byte for byte.
    const std::string first = slurp(a + ".signed.signed");
    Ran on_top = program({"sign", "--cert-info", cert_json_, "--on-top", a + ".signed"});
    EXPECT_EQ(on_top.status, 1);
    EXPECT_EQ(slurp(a + ".signed.signed"), first);
    // Counted after the refusal, so the forced run alone must account for the one access added
    // below.
    const int runs = key_accesses();

    Ran forced = program({"sign", "--cert-info", cert_json_, "--on-top", "-f", a + ".signed"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // The type shows which run's output is in place: it was a parallel signature before -f, and is
    // an on-top one now.
    EXPECT_EQ(verify_signed_document(a + ".signed.signed").signature_type, "on_top");
    EXPECT_EQ(key_accesses(), runs + 1);

    // The input still carries just the co-signer's signature, and the new name keeps this run
    // clear of a.pdf.signed.signed, which exists by now.
    Ran to_file = program({"sign", "--cert-info", cert_json_, "--parallel", "--output",
                           dir_ / "beside.signed", a + ".signed"});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "Signed: " + a + ".signed -> " + dir_ / "beside.signed\n");
    EXPECT_EQ(verify_signed_document(dir_ / "beside.signed").signature_type, "parallel");

    fs::create_directories(dir_ / "out");
    std::string b = pdf("b.pdf");
    // a.pdf.signed already exists beside a.pdf, yet no -f is needed: the outputs here are
    // out/a.pdf.signed and out/b.pdf.signed, and those names are free.
    Ran to_dir = program({"sign", "--cert-info", cert_json_, "--output-dir", dir_ / "out", a, b});
    EXPECT_EQ(to_dir.status, 0) << to_dir.err;
    EXPECT_TRUE(verify_signed_document(dir_ / "out/a.pdf.signed").valid);
    EXPECT_TRUE(verify_signed_document(dir_ / "out/b.pdf.signed").valid);

    // The input itself is never the output, forced or not.
    Ran onto_input =
        program({"sign", "--cert-info", cert_json_, "--parallel", "-f", "-o", a + ".signed", a + ".signed"});
    EXPECT_EQ(onto_input.status, 1);
    EXPECT_EQ(onto_input.out, "Failed: " + a + ".signed: the output would replace the input\n");
    // The refusal left the input whole, with its signature still valid.
    EXPECT_TRUE(verify_signed_document(a + ".signed").valid);

    // No folder of this name was made. The complaint concerns the option and not one file, and it
    // is looked for on stderr.
    Ran no_folder = program({"sign", "--cert-info", cert_json_, "--output-dir", dir_ / "none", a});
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_NE(no_folder.err.find("is not a folder"), std::string::npos) << no_folder.err;
}

// Three runs over the same signed file: with --require-choice and no choice it is refused, without
// the option it is wrapped with a notice, and with a choice it is signed without one.
TEST_F(Program, ASignedDocumentWithoutAChoiceIsToldOrRefused) {
    std::string a = pdf("a.pdf");
    ASSERT_EQ(program({"sign", "--cert-info", co_signer_json(), a}).status, 0);
    // The co-signer's run has used the key already, so the refusal is measured against this count
    // and not against zero.
    const int runs = key_accesses();
    Ran refused = program({"sign", "--cert-info", cert_json_, "--require-choice", a + ".signed"});
    // Status 2, not the 1 of a file that failed, and no line on stdout: the command itself is
    // turned down before any file is handled.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("give --parallel"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(a + ".signed.signed"));
    EXPECT_EQ(key_accesses(), runs);

    Ran wrapped = program({"sign", "--cert-info", cert_json_, a + ".signed"});
    EXPECT_EQ(wrapped.status, 0);
    // rfind with position 0 can match only at the start, so this asks whether stderr begins with
    // the notice; the summary may follow it.
    EXPECT_EQ(wrapped.err.rfind("brenvald-sign: " + a +
                                    ".signed is already a signed document; it is wrapped as a new "
                                    "document",
                                0),
              0u)
        << wrapped.err;
    EXPECT_TRUE(verify_signed_document(a + ".signed.signed").valid);
    // With a choice there is nothing to say.
    Ran chosen = program({"sign", "--cert-info", cert_json_, "--require-choice", "--parallel",
                          "-o", dir_ / "p.signed", a + ".signed"});
    EXPECT_EQ(chosen.status, 0);
    // Comparing the whole of stderr proves the notice is absent. The run writes to p.signed
    // because the wrapping run above has taken the default name.
    EXPECT_EQ(chosen.err, "Summary: 1 signed, 0 failed, 0 not reached\n");
}

// A signer run that fails before the card gives its own reason on every
// file of the batch, never just "the batch signing failed".
TEST_F(Program, AFailedSignerRunGivesItsCause) {
    // The same two files serve every case, which works because none of the runs leaves an output
    // in the way of the next.
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf");
    // Not trusted: in the store, its copy in root gone (a card's self-signed
    // certificate, as the README's SoftHSM2 trial makes it).
    TestCertificate untrusted = make_certificate(store_, "untrusted", "/CN=Untrusted Signer");
    // Only the copy in root goes. The certificate itself stays in the store, so the reason is
    // missing trust and not "not in the certificate store".
    fs::remove(fs::u8path(store_) / "root" / "untrusted.pem");
    // Not in the store at all: made elsewhere.
    TestCertificate elsewhere = make_certificate(dir_ / "elsewhere", "elsewhere", "/CN=Elsewhere");
    // Trusted, but past its dates (a record keeps what the store said then).
    TestCertOptions old;
    // Negative offsets put both ends in the past: valid from 60 days ago (24 * 60 hours) until 30
    // days ago (24 * 30 hours).
    old.not_before = -std::chrono::hours(24 * 60);
    old.not_after = -std::chrono::hours(24 * 30);
    StoreCertificate expired = make_test_certificate(old);
    write_to_store(expired, store_, "expired", true, true);
    // Its copy in root leaves the dates as the one thing wrong with it; otherwise the run could
    // fail for lack of trust.
    write_to_root_store(expired, store_, "expired");
    struct Case {
        const char* name;
        CertificateInfo record;
        std::string reason, code;
    };
    const Case cases[] = {
        {"untrusted", untrusted.info,
         "the certificate is not trusted for signing on this computer: its chain does not reach "
         "a trusted root",
         "certificate_untrusted"},
        {"expired", certificate_record(expired),
         "the certificate is expired or not yet valid, so it cannot sign",
         "certificate_out_of_date"},
        {"not in the store", elsewhere.info, "the certificate is not in the certificate store",
         "certificate_not_found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dir_ / "record.json", c.record.dump());
        Ran r = program({"sign", "--cert-info", dir_ / "record.json", a, b});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Failed: " + a + ": " + c.reason + "\nFailed: " + b + ": " + c.reason +
                             "\n");
        // The same failure as JSON, for one file: parse takes the whole of stdout, so it must be
        // exactly one record. The reason is worded as in the text output, and the code is added.
        Ran j = program({"sign", "--cert-info", dir_ / "record.json", "--json", a});
        nlohmann::ordered_json line = nlohmann::ordered_json::parse(j.out);
        EXPECT_EQ(line["reason"], c.reason);
        EXPECT_EQ(line["code"], c.code);
        EXPECT_FALSE(fs::exists(a + ".signed"));
    }
    // Covers all six runs, two for each of the three cases.
    EXPECT_EQ(key_accesses(), 0);
}

// The private folder full: a small file system of its own over the folder,
// in a mount namespace of the run's own (root only).
TEST_F(Program, AFullPrivateFolderIsSaid) {
    // Being root is not enough, as a container may forbid new mount namespaces, so one is tried
    // out first.
    if (geteuid() != 0 || run_command("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and a mount namespace";
    const std::string a = pdf("a.pdf");
    // Status 99 marks a failed mount, to keep it apart from the program's own statuses. dd is
    // meant to end with an error once the 64k are used up, so its messages are dropped and its
    // status ignored. exec then puts the program in the shell's place, and its status is the one
    // returned.
    const std::string script =
        "mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$XDG_RUNTIME_DIR\" || exit 99\n"
        "dd if=/dev/zero of=\"$XDG_RUNTIME_DIR/filler\" bs=4k 2>/dev/null\n"
        "exec \"$@\"\n";
    Ran r;
    // The "sh" after the script is its $0, so "$@" starts at kProgram. The mount is seen only
    // inside the new namespace and goes away with it, so the fixture's folder needs no unmounting.
    r.status = run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", kProgram, "sign",
                            "--cert-info", cert_json_, a},
                           &r.out, &r.err);
    if (r.status == 99) GTEST_SKIP() << "tmpfs cannot be mounted here: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string start = "Failed: " + a +
                              ": the private folder for the signing run's files is full: no room "
                              "in " + runtime_ + " (";
    // Only the start is compared, up to the opening bracket; the system's own message is looked
    // for separately below.
    EXPECT_EQ(r.out.rfind(start, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(a + ".signed"));
    EXPECT_EQ(key_accesses(), 0);
}

// $XDG_RUNTIME_DIR of another user, as su leaves it: never written into, and
// the run goes on in a private folder of its own.
TEST_F(Program, APrivateFolderOfAnotherUserIsPassedOver) {
    // Only root may give a folder away with chown.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_EQ(chown(runtime_.c_str(), 65534, 65534), 0);
    const fs::path tmp = fs::u8path(dir_ / "tmp");
    fs::create_directories(tmp);
    // The program inherits this, so the folder it falls back to lies inside the test's own, where
    // it can be inspected and is removed with the rest.
    ScopedEnv own_tmp("TMPDIR", tmp.u8string());
    const std::string a = pdf("a.pdf");
    // -v lets the engine's log through to stderr, where the refusal of the folder is looked for.
    Ran r = program({"sign", "-v", "--cert-info", cert_json_, a});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Signed: " + a + " -> " + a + ".signed\n");
    EXPECT_NE(r.err.find("Refused the temporary folder " + runtime_ +
                         " (Temporary folder belongs to another user"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(xmlsec_verifies(a + ".signed"));
    EXPECT_TRUE(fs::is_empty(fs::u8path(runtime_)));
    // The folder of its own: ours, for us alone, and left empty.
    const fs::path own = tmp / ("brenvald-" + std::to_string(geteuid()));
    struct stat st {};
    // lstat does not follow a symbolic link, so the owner and mode are those of the entry itself.
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Lock files may stay behind; anything else left in the folder fails.
    for (const auto& e : fs::directory_iterator(own))
        EXPECT_EQ(e.path().extension(), ".lock") << e.path();
    // Hands the folder back to root, so the fixture ends with the owner it began with.
    ASSERT_EQ(chown(runtime_.c_str(), 0, 0), 0);
}

// One good and one missing file, so that both kinds of record appear, in the order the files were
// given.
TEST_F(Program, SignWritesOneJsonRecordPerFile) {
    std::string a = pdf("a.pdf");
    Ran r = program({"sign", "--cert-info", cert_json_, "--json", a, dir_ / "missing.pdf"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // ordered_json keeps the fields as they stand in the text, so the comparison of keys below
    // also fixes their order; plain json would sort them.
    nlohmann::ordered_json ok = nlohmann::ordered_json::parse(lines[0]);
    nlohmann::ordered_json failed = nlohmann::ordered_json::parse(lines[1]);
    std::vector<std::string> keys;
    for (auto& [k, v] : ok.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "output", "status", "reason", "code",
                                              "signer", "pin_tries_left"}));
    EXPECT_EQ(ok["path"], a);
    EXPECT_EQ(ok["output"], a + ".signed");
    EXPECT_EQ(ok["status"], "signed");
    // A signed file has the field all the same, with null in it, so a script can read every key
    // without testing for it.
    EXPECT_TRUE(ok["reason"].is_null());
    EXPECT_EQ(ok["signer"], cert_text(cert_.info, "subject"));
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["reason"], "cannot be read: No such file or directory");
    EXPECT_EQ(failed["code"], "file_unreadable");
}

// Ctrl-C while the run waits for the card: it ends there, nothing more is
// written, the summary says what was not reached, and the status is 130.
TEST_F(Program, AnInterruptEndsTheRunWithTheSummary) {
    std::string a = pdf("a.pdf", "%PDF a"), b = pdf("b.pdf", "%PDF b");
    const std::string out = dir_ / "run.out", err = dir_ / "run.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The output goes to files and not to pipes, so the test can read stderr again and again while
    // the program is still running.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {kProgram, "sign", "--cert-info", cert_json_, a, b};
    // The pointers lead into the strings of `args`, which must therefore stay unchanged until the
    // spawn. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    {
        // Another run holds the signer: this one waits before the card.
        ScriptRunLock other(runtime_, kDataSignerScript, kWaitingForSigning);
        // Started while `other` holds the lock, so the run cannot get past its wait.
        ASSERT_EQ(posix_spawn(&pid, kProgram.c_str(), &files, nullptr, argv.data(), environ), 0);
        // The signal may go out only when the program has said that it waits; sent earlier, it
        // could hit the start-up instead of the wait.
        while (slurp(err).find(kWaitingForSigning) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(kill(pid, SIGINT), 0);
        // Keeps the lock a little longer after the signal. If it were freed at once, the run might
        // get the signer before it acted on the interrupt.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    posix_spawn_file_actions_destroy(&files);
    ASSERT_TRUE(WIFEXITED(status));
    // 128 plus the signal's number: SIGINT is 2, which gives 130.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(slurp(out), "Not reached: " + a + "\nNot reached: " + b + "\n");
    const std::string e = slurp(err);
    EXPECT_NE(e.find("Summary: 0 signed, 0 failed, 2 not reached (interrupted)\n"),
              std::string::npos)
        << e;
    EXPECT_FALSE(fs::exists(a + ".signed"));
    EXPECT_FALSE(fs::exists(b + ".signed"));
    EXPECT_TRUE(nothing_left_in(runtime_));
}

// Covers unreadable inputs, a signer without an organisation, file names that look like options,
// --require-trusted, and extraction back to the source document.
TEST_F(Program, VerifySaysWhatCannotBeReadAndWhoIsNotTrusted) {
    fs::create_directories(dir_ / "folder.signed");
    Ran unreadable = program({"verify", dir_ / "missing.signed", dir_ / "folder.signed"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out,
              dir_ / "missing.signed" + ": cannot be read: No such file or directory\n" +
                  dir_ / "folder.signed" + ": cannot be read: it is a folder\n");

    // A signer without an organisation, in English output.
    TestCertificate no_org = make_certificate(store_, "no-org", "/CN=Plain Signer");
    spit(dir_ / "no-org.json", no_org.info.dump());
    std::string a = pdf("a.pdf"), b = pdf("-b.pdf");
    ASSERT_EQ(program({"sign", "--cert-info", cert_json_, a}).status, 0);
    // Names that start with "-", after "--", in the folder they are in.
    struct Cwd {
        // Changing folder affects the whole test process, so the destructor puts the old one back,
        // even when a failed ASSERT leaves the test early.
        fs::path was = fs::current_path();
        ~Cwd() { fs::current_path(was); }
    } cwd;
    // The program inherits this folder, so the bare name "-b.pdf" finds the file.
    fs::current_path(dir_.path());
    ASSERT_EQ(program({"sign", "--cert-info", dir_ / "no-org.json", "--", "-b.pdf"}).status, 0);
    Ran english = program({"verify", "--", "-b.pdf.signed"});
    EXPECT_EQ(english.status, 0) << english.err;
    EXPECT_NE(english.out.find("#1 Plain Signer / unknown: valid"), std::string::npos)
        << english.out;
    Ran json = program({"verify", "--json", "--", b + ".signed"});
    // The JSON is held to the constant kUnknown and not to the word printed in the text line.
    EXPECT_EQ(nlohmann::json::parse(json.out)["signature_info"][0]["organization"], kUnknown);

    Ran strict = program({"verify", "--require-trusted", a + ".signed", b + ".signed"});
    // Both signatures are valid, and a plain verify of -b.pdf.signed gave status 0 above; the
    // option turns missing trust into status 1 and names each signer with its file and signature
    // number.
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err, "Not trusted: Test Signer (" + a + ".signed #1, untrusted); Plain Signer (" +
                              b + ".signed #1, untrusted)\n");

    // Without "--" the name is read as options, and the command is refused with status 2.
    Ran option = program({"verify", "-b.pdf.signed"});
    EXPECT_EQ(option.status, 2);
    // With the source gone, the bytes compared at the end can only come from the extraction, which
    // writes to the input's name less ".signed".
    fs::remove(fs::u8path(b));
    Ran extracted = program({"extract", "--", "-b.pdf.signed"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(slurp(b), "%PDF-1.4\nbody\n%%EOF\n");
}

// Makes two demo certificates in a row and follows the paths printed on stderr to the files they
// name.
TEST_F(Program, EachDemoCertificateHasItsOwnNameAndSaysWhereItsKeyWent) {
    // A store of its own, so the fixture's store gets no demo certificates.
    ScopedEnv store("BRENVALD_CERT_STORE", dir_ / "demo-store");
    std::set<std::string> subjects;
    for (int i = 0; i < 2; ++i) {
        Ran r = program({"demo-cert"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Stdout must be the record and nothing else, as all of it is parsed; the notices go to
        // stderr.
        CertificateInfo record = CertificateInfo::parse(r.out);
        const std::string subject = record["subject"];
        // "20" and eight more characters make a date of ten, and the twelve before the Z a time
        // such as 07:08:09.123. The milliseconds are what can tell apart two certificates made
        // within the same second.
        EXPECT_TRUE(std::regex_search(
            subject, std::regex("^CN=Brenvald Demo Signer 20[0-9-]{8}T[0-9:.]{12}Z, ")))
            << subject;
        subjects.insert(subject);
        EXPECT_NE(r.err.find("TEST certificate, not for real signatures"), std::string::npos);
        std::smatch key;
        // The match points into r.err, so r must stay unchanged while `key` is in use. \S+ stops
        // at the first blank, so the store's path must not contain one.
        ASSERT_TRUE(std::regex_search(r.err, key, std::regex("Its private key is in (\\S+) ")))
            << r.err;
        EXPECT_EQ(fs::u8path(key[1].str()).parent_path(), fs::u8path(dir_ / "demo-store"));
        EXPECT_NE(slurp(key[1].str()).find("PRIVATE KEY"), std::string::npos);
        // Trusted through a copy without the key in the store's Root.
        std::smatch root;
        ASSERT_TRUE(std::regex_search(r.err, root, std::regex("its copy in (\\S+) makes it trusted")))
            << r.err;
        EXPECT_EQ(fs::u8path(root[1].str()).parent_path(), fs::u8path(dir_ / "demo-store") / "root");
        // The counterpart of the check above: the key's file holds "PRIVATE KEY", and the copy
        // that gives trust must not.
        EXPECT_EQ(slurp(root[1].str()).find("PRIVATE KEY"), std::string::npos);
    }
    // A set drops duplicates, so two entries mean that the two subjects differ.
    EXPECT_EQ(subjects.size(), 2u);
}
