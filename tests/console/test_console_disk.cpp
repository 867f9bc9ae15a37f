// What `sign` says is on the disk: two runs at once, a file that appears at
// an output's name during a run, a low limit of open files, and a run ended
// by SIGTERM or SIGHUP. Each is the real program, started as a user starts it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "brenvald/signing_core/verification.h"
#include "tests/support/signer_fixture.h"

extern char** environ;

using namespace brenvald;
using namespace brenvald::testing;

namespace {

const std::string kProgram = std::string(BRENVALD_BIN_DIR) + "/brenvald-sign";
const std::string kStandIn = std::string(BRENVALD_BIN_DIR) + "/powershell.exe";

// A run of the program in the background, its output in files.
struct Started {
    pid_t pid = -1;
    std::string out, err;  // the files' paths

    int wait_status() const {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }
};

Started start(const std::vector<std::string>& args, const std::string& out,
              const std::string& err) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> owned = {kProgram};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : owned) argv.push_back(s.data());
    argv.push_back(nullptr);
    Started s;
    s.out = out;
    s.err = err;
    EXPECT_EQ(posix_spawn(&s.pid, kProgram.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (name.find(".brenvald-tmp") != std::string::npos) found.push_back(name);
    }
    return found;
}

class Disk : public SignerEnvironment {
  protected:
    void SetUp() override {
        SignerEnvironment::SetUp();
        cert_json_ = dir_ / "c.json";
        spit(cert_json_, cert_.info.dump());
        fs::create_directories(docs());
    }
    fs::path docs() const { return fs::path(dir_.path()) / "docs"; }
    // `n` small distinct PDFs in docs/, by name.
    std::vector<std::string> pdfs(int n) {
        std::vector<std::string> made;
        for (int i = 0; i < n; ++i) {
            const std::string path = docs() / ("d" + std::to_string(i) + ".pdf");
            spit(path, "%PDF-1.4\nsmall document " + std::to_string(i) + "\n");
            made.push_back(path);
        }
        return made;
    }
    std::vector<std::string> sign_args(const std::string& cert_json,
                                       const std::vector<std::string>& files) const {
        std::vector<std::string> args = {"sign", "--cert-info", cert_json};
        args.insert(args.end(), files.begin(), files.end());
        return args;
    }
    // A powershell.exe that runs `before` (sh) first, then the stand-in.
    void powershell_running_first(const std::string& before) {
        const std::string wrapper = dir_ / "powershell-wrapper";
        spit(wrapper, "#!/bin/sh\n" + before + "\nexec " + shell_quote(kStandIn) + " \"$@\"\n");
        chmod(wrapper.c_str(), 0700);
        env_.emplace_back("BRENVALD_POWERSHELL", wrapper);
    }
    std::string cert_json_;
};

// Two runs at once over the same files, each with its own certificate: one of
// them signs each file, the other says the output exists, and the document on
// the disk carries the signer of the run that said "Signed".
TEST_F(Disk, TwoRunsAtOnceEachSayOnlyWhatIsOnTheDisk) {
    TestCertificate second =
        make_certificate(store_, "second", "/C=IL/O=Example Org/CN=Second Signer");
    const std::string second_json = dir_ / "second.json";
    spit(second_json, second.info.dump());
    const std::vector<std::string> files = pdfs(40);
    Started one = start(sign_args(cert_json_, files), dir_ / "one.out", dir_ / "one.err");
    Started two = start(sign_args(second_json, files), dir_ / "two.out", dir_ / "two.err");
    const int one_status = one.wait_status(), two_status = two.wait_status();
    ASSERT_TRUE(WIFEXITED(one_status) && WIFEXITED(two_status));

    std::map<std::string, std::string> signer_of;  // file -> the subject of the run that signed it
    const std::regex signed_line("^Signed: (.*) -> (.*)$");
    for (const auto& [run, subject] : {std::pair{one.out, cert_text(cert_.info, "subject")},
                                       std::pair{two.out, cert_text(second.info, "subject")}}) {
        for (const std::string& line : lines_of(slurp(run))) {
            std::smatch m;
            if (!std::regex_match(line, m, signed_line)) {
                EXPECT_NE(line.find(".signed exists; --force replaces it"), std::string::npos)
                    << line;
                continue;
            }
            EXPECT_TRUE(signer_of.emplace(m[1].str(), subject).second)
                << m[1] << " reported signed by both runs";
        }
    }
    EXPECT_EQ(signer_of.size(), files.size());
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        VerificationResult r = verify_signed_document(f + ".signed");
        ASSERT_TRUE(r.valid);
        ASSERT_EQ(r.signature_info.size(), 1u);
        EXPECT_EQ(r.signature_info[0].subject, signer_of[f]);
    }
    // The second waited for the first and found every output there before the card.
    EXPECT_EQ(std::min(WEXITSTATUS(one_status), WEXITSTATUS(two_status)), 0);
    EXPECT_EQ(std::max(WEXITSTATUS(one_status), WEXITSTATUS(two_status)), 1);
    EXPECT_EQ(key_accesses(), 1);
    EXPECT_TRUE(temporaries_in(docs()).empty());
}

// A file made at an output's name after the run has checked the outputs (here
// while the card signs) stays as it is, and that document fails saying so; the
// others are signed. A group small enough to be written one by one, and one
// written in batches.
TEST_F(Disk, AFileThatAppearsAtAnOutputsNameDuringARunIsKept) {
    for (int count : {3, 40}) {
        SCOPED_TRACE(count);
        for (const auto& e : fs::directory_iterator(docs())) fs::remove(e.path());
        const std::vector<std::string> files = pdfs(count);
        const std::string planted = files[1] + ".signed";
        powershell_running_first("printf 'the user' > " + shell_quote(planted));
        Started run = start(sign_args(cert_json_, files), dir_ / "run.out", dir_ / "run.err");
        const int status = run.wait_status();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(slurp(planted), "the user");
        const std::vector<std::string> lines = lines_of(slurp(run.out));
        ASSERT_EQ(lines.size(), files.size()) << slurp(run.out);
        EXPECT_EQ(lines[1], "Failed: " + files[1] + ": " + planted + " exists; --force replaces it");
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i == 1) continue;
            EXPECT_EQ(lines[i], "Signed: " + files[i] + " -> " + files[i] + ".signed");
        }
        EXPECT_TRUE(xmlsec_verifies(files[0] + ".signed"));
        EXPECT_NE(slurp(run.err).find("Summary: " + std::to_string(count - 1) +
                                      " signed, 1 failed, 0 not reached\n"),
                  std::string::npos)
            << slurp(run.err);
        EXPECT_TRUE(temporaries_in(docs()).empty());
        env_.pop_back();
    }
}

// With a quarter of the usual limit of open files, a batch of 1,000 is signed
// whole and said so.
TEST_F(Disk, ALowLimitOfOpenFilesSignsAndReportsEveryFile) {
    const std::vector<std::string> files = pdfs(1000);
    std::string command = "ulimit -n 256 && exec " + shell_quote(kProgram) + " sign --cert-info " +
                          shell_quote(cert_json_) + " " + shell_quote((docs() / "").string()) +
                          "d*.pdf 2>&1";
    std::string out;
    ASSERT_EQ(run_command(command, &out), 0) << out.substr(0, 2000);
    std::size_t signed_lines = 0;
    for (const std::string& line : lines_of(out)) signed_lines += line.rfind("Signed: ", 0) == 0;
    EXPECT_EQ(signed_lines, files.size());
    EXPECT_NE(out.find("Summary: 1000 signed, 0 failed, 0 not reached\n"), std::string::npos);
    for (const std::string& f : files) ASSERT_TRUE(verify_signed_document(f + ".signed").valid) << f;
    EXPECT_TRUE(xmlsec_verifies(files.back() + ".signed"));
}

// SIGTERM while the outputs are being written ends the run as Ctrl-C does:
// every output in place has its Signed line, the rest are not reached and
// not there, the summary comes, and the status is 143. SIGHUP while the card
// signs: nothing is written, 129.
TEST_F(Disk, SigtermAndSighupEndARunAsCtrlCDoes) {
    const std::vector<std::string> files = pdfs(3000);
    Started run = start(sign_args(cert_json_, files), dir_ / "run.out", dir_ / "run.err");
    // Bounded only so that a run that never writes fails instead of hanging.
    for (int i = 0; i < 60000 && !fs::exists(files.front() + ".signed"); ++i) usleep(500);
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 143);

    std::size_t signed_count = 0, not_reached = 0;
    std::vector<std::string> lines = lines_of(slurp(run.out));
    ASSERT_EQ(lines.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool in_place = fs::exists(files[i] + ".signed");
        if (lines[i] == "Signed: " + files[i] + " -> " + files[i] + ".signed") {
            ++signed_count;
            EXPECT_TRUE(in_place) << files[i];
        } else {
            ++not_reached;
            EXPECT_EQ(lines[i], "Not reached: " + files[i]);
            EXPECT_FALSE(in_place) << files[i];
        }
    }
    EXPECT_GT(signed_count, 0u);
    EXPECT_GT(not_reached, 0u) << "the run ended before the signal";
    EXPECT_NE(slurp(run.err).find("Summary: " + std::to_string(signed_count) + " signed, 0 failed, " +
                                  std::to_string(not_reached) + " not reached (interrupted)\n"),
              std::string::npos)
        << slurp(run.err);
    EXPECT_TRUE(temporaries_in(docs()).empty());
    EXPECT_TRUE(nothing_left_in(runtime_));

    const std::vector<std::string> two = {pdf("a.pdf"), pdf("b.pdf")};
    powershell_running_first("kill -HUP $PPID");
    Started hung_up = start(sign_args(cert_json_, two), dir_ / "hup.out", dir_ / "hup.err");
    status = hung_up.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 129);
    EXPECT_EQ(slurp(hung_up.out), "Not reached: " + two[0] + "\nNot reached: " + two[1] + "\n");
    EXPECT_NE(slurp(hung_up.err).find("Summary: 0 signed, 0 failed, 2 not reached (interrupted)\n"),
              std::string::npos)
        << slurp(hung_up.err);
    EXPECT_FALSE(fs::exists(two[0] + ".signed"));
    EXPECT_TRUE(nothing_left_in(runtime_));
}

// kill -9 while the outputs are written leaves whole documents as hidden
// temporaries; the next run, though it writes into another folder, removes
// them through the record in the private folder.
TEST_F(Disk, TheNextRunRemovesTheTemporariesOfAKilledRun) {
    const std::vector<std::string> files = pdfs(3000);
    Started run = start(sign_args(cert_json_, files), dir_ / "run.out", dir_ / "run.err");
    for (int i = 0; i < 60000 && !fs::exists(files.front() + ".signed"); ++i) usleep(500);
    ASSERT_EQ(kill(run.pid, SIGKILL), 0);
    run.wait_status();
    ASSERT_FALSE(temporaries_in(docs()).empty()) << "the run was killed with nothing waiting";

    fs::create_directories(dir_ / "elsewhere");
    const std::string other = pdf("elsewhere/e.pdf");
    Started next = start(sign_args(cert_json_, {other}), dir_ / "next.out", dir_ / "next.err");
    const int status = next.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(next.err);
    EXPECT_TRUE(temporaries_in(docs()).empty());
    EXPECT_TRUE(nothing_left_in(runtime_));
}

}  // namespace
