// The files a signing run keeps off Windows: the private temporary folder
// when a shared one was planted, the run lock when the program is ended by a
// signal, the data files when the folder fills, and the outputs of a large
// group, put in place together.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "brenvald/signing_core/batch_runner.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_core/windows_crypto_signer.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_fixture.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

// Runs `body` in a child process; the signal that ended it, or 100 plus its
// exit status.
int in_child(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 100 + WEXITSTATUS(status);
}

class RunFiles : public SignerEnvironment {};

TEST_F(RunFiles, APlantedSharedFolderFallsBackToOneUnderTheUsersCache) {
    const fs::path shared = fs::path(dir_.path()) / "tmp";
    const fs::path cache = fs::path(dir_.path()) / "cache";
    const fs::path fallback = cache / "brenvald" / "temp";
    const fs::path planted = shared / ("brenvald-" + std::to_string(geteuid()));
    const fs::path elsewhere = fs::path(dir_.path()) / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a folder open to everyone", [&] { fs::create_directory(planted); chmod(planted.c_str(), 0777); }},
        {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, planted); }},
        {"a file", [&] { spit(planted, "x"); }},
    };
    temp_.reset();  // no $XDG_RUNTIME_DIR: cron, su, ssh
    unset_env("XDG_RUNTIME_DIR");
    ScopedEnv tmpdir("TMPDIR", shared.string());
    ScopedEnv xdg_cache("XDG_CACHE_HOME", cache.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared);
        fs::create_directories(shared);
        chmod(shared.c_str(), 01777);
        c.plant();
        LogCapture log;
        EXPECT_EQ(per_user_temp_dir(), fallback);
        EXPECT_EQ(mode_of(fallback) & 07777, 0700u);
        EXPECT_TRUE(log.contains(LogLevel::Warning,
                                 "Refused the temporary folder " + planted.string()));
    }
    // And the user can sign, through that folder.
    std::string in = pdf("fallback.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));
    EXPECT_TRUE(nothing_left_in(fallback));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(RunFiles, TheRunLockGoesWithAProgramEndedBySignal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EQ(in_child([&] {
                      ScriptRunLock lock(fs::u8path(runtime_), "DataSigner.ps1", "waiting");
                      raise(sig);
                  }),
                  sig);
        EXPECT_TRUE(nothing_left_in(runtime_));
    }
}

TEST_F(RunFiles, AFolderThatFillsKeepsNoDataFile) {
    // A file size limit stands in for the full folder: the second item does
    // not fit, the first was written already.
    const std::vector<Bytes> items = {Bytes(100, 1), Bytes(64 * 1024, 2)};
    EXPECT_EQ(in_child([&] {
                  signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{16 * 1024, 16 * 1024};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  try {
                      sign_data_with_windows_crypto(cert_.info, items);
                  } catch (const std::exception& e) {
                      if (std::string(e.what()).find("Cannot write") != std::string::npos)
                          _exit(3);
                  }
                  _exit(1);
              }),
              103);
    EXPECT_TRUE(nothing_left_in(runtime_));
    EXPECT_EQ(key_accesses(), 0);
}

// More documents than wait at once: signed one after another and put in
// place a chunk at a time, the chunk's files flushed and renamed together;
// each is told in order, as signed only once its own file is in place, and
// one that fails (its output blocked, its PDF changed after the card, a file
// that appeared at its name) fails alone.
TEST_F(RunFiles, ALargeGroupsOutputsArePutInPlaceTogetherAndToldInOrder) {
    std::vector<GroupDocument> docs;
    for (int i = 0; i < 150; ++i) {
        std::string in = pdf("d" + std::to_string(i) + ".pdf", "%PDF-1.4 " + std::to_string(i));
        docs.push_back({std::to_string(i), in, in + ".signed"});
    }
    const std::size_t blocked = 7, changed = 70, appeared = 140;
    std::vector<std::pair<std::size_t, bool>> told;
    std::vector<ErrorCode> codes(docs.size(), ErrorCode::General);
    GroupHooks hooks;
    hooks.after_execute = [&] {
        // Cannot be replaced, and found only when it is put in place: the
        // outputs were checked before the card was reached.
        fs::create_directories(docs[blocked].output_path + "/blocked");
        spit(docs[changed].path, "%PDF-1.4 not what the card signed");
    };
    hooks.before_sign = [&](std::size_t i) {
        if (i == appeared) spit(docs[appeared].output_path, "the user's own");
    };
    hooks.signed_one = [&](std::size_t i, bool ok) {
        // Each document told as signed is in place by then.
        if (ok) {
            EXPECT_TRUE(fs::is_regular_file(docs[i].output_path)) << i;
        }
        told.emplace_back(i, ok);
    };
    hooks.finished_one = [&](std::size_t i, const SignResult& r) { codes[i] = r.code(); };
    LogCapture log;
    sign_group(SignatureType::Regular, docs, cert_.info, hooks);
    ASSERT_EQ(told.size(), docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(told[i].first, i);
        EXPECT_EQ(told[i].second, i != blocked && i != changed && i != appeared) << i;
    }
    EXPECT_TRUE(log.contains(LogLevel::Error, "Cannot write " + docs[blocked].output_path));
    EXPECT_EQ(codes[changed], ErrorCode::DocumentChanged);
    EXPECT_FALSE(fs::exists(docs[changed].output_path));
    EXPECT_EQ(codes[appeared], ErrorCode::OutputExists);
    EXPECT_EQ(slurp(docs[appeared].output_path), "the user's own");
    for (std::size_t i : {std::size_t(0), std::size_t(63), std::size_t(64), std::size_t(149)})
        EXPECT_TRUE(verify_signed_document(docs[i].output_path).valid) << i;
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().string().find("brenvald-tmp"), std::string::npos) << e.path();
    EXPECT_EQ(key_accesses(), 1);
}

}  // namespace
