// Writing a document in place of another: permissions, long names, links,
// outputs put in place together, and what an interrupted or killed writer
// leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "brenvald/common/error.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/logging.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Replaces `path` in a single write_file_atomically call, the path most tests here take to the
// code under test. The same call has two outcomes: the file is in place on return, or, while a
// StagedOutputs has the path deferred, the content waits for commit() or the end of that object.
void write_text(const std::string& path, const std::string& text) {
    write_file_atomically(path, [&text](const OctetSink& sink) { sink(text.data(), text.size()); });
}

// Sorted because directory_iterator gives no order. Names starting with a dot are included, so a
// comparison with the full list also proves that no temporary stayed behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, and keeps the set-id and sticky bits along with the permissions. If stat fails,
// the expectation is recorded and the zeroed struct yields 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// In a child process: starts writing `path`, and ends itself by `sig` in the
// middle of it (after 8 MB).
int killed_while_writing(const std::string& path, int sig) {
    pid_t pid = fork();
    if (pid == 0) {
        try {
            write_file_atomically(path, [sig](const OctetSink& sink) {
                std::string block(1 << 20, 'x');
                for (int i = 0; i < 8; ++i) sink(block.data(), block.size());
                raise(sig);
                for (int i = 0; i < 8; ++i) sink(block.data(), block.size());
            });
        } catch (...) {
        }
        // Leaves without running exit handlers or the parent's copied destructors, which would
        // otherwise remove the TempDir the parent is still using. Reached only if the signal did
        // not end the child, and the parent then gets -1.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

}  // namespace

TEST(FileOutput, AReplacedFileKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir / "doc.signed";
    write_text(path, "first");
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 a new
    // file is expected to have 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mode_of(path), 0666 & ~mask);
    // Each mode is set on the existing file and must survive its replacement. 0444 shows that a
    // read-only file is replaced too.
    for (mode_t mode : {0600, 0640, 0444}) {
        chmod(path.c_str(), mode);
        write_text(path, "again");
        EXPECT_EQ(mode_of(path), mode);
        EXPECT_EQ(slurp(path), "again");
    }
}

TEST(FileOutput, TheLongestLegalNameCanBeWritten) {
    TempDir dir;
    // 255 octets is the usual limit for one name. A temporary named like the
    // `.other.signed.AAAAAA.brenvald-tmp` used further down is 21 octets longer than its output,
    // so even 241 would give 262 unless the name is cut.
    for (std::size_t length : {241u, 248u, 255u}) {
        std::string name(length - 7, 'n');
        name += ".signed";
        // With a name of several octets per character, the cut falls between them.
        std::string hebrew;
        while (hebrew.size() + 2 <= length - 7) hebrew += "\xD7\xA9";
        // Pads to the exact length when the room is odd: for 248 there are 241 octets before the
        // suffix, so 120 letters of two octets and one 'h'. For 241 and 255 the letters fill it
        // and nothing is added.
        hebrew += std::string(length - 7 - hebrew.size(), 'h') + ".signed";
        for (const std::string& n : {name, hebrew}) {
            SCOPED_TRACE(length);
            write_text(dir / n, "content");
            EXPECT_EQ(slurp(dir / n), "content");
        }
    }
    // Three lengths with two names each, and no temporaries besides.
    EXPECT_EQ(names_in(dir.path()).size(), 6u);
}

TEST(FileOutput, AnInterruptedWriteLeavesNothing) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        spit(dir / "doc.signed", "an earlier good file");
        // The writer must still die by the signal itself, so cleaning up may not turn it into an
        // ordinary exit.
        EXPECT_EQ(killed_while_writing(dir / "doc.signed", sig), sig);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.signed"});
        EXPECT_EQ(slurp(dir / "doc.signed"), "an earlier good file");
    }
}

TEST(FileOutput, WhatAKilledWriterLeftIsRemovedByTheNextRunInThatFolder) {
    TempDir dir;
    // SIGKILL cannot be handled, so the half-written temporary stays, and the output's own name
    // never appears.
    EXPECT_EQ(killed_while_writing(dir / "doc.signed", SIGKILL), SIGKILL);
    std::vector<std::string> left = names_in(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".doc.signed.", 0), 0u) << left[0];

    // One that a live writer holds stays; a file of the user's that merely
    // looks alike stays too.
    const std::string held = dir / ".other.signed.AAAAAA.brenvald-tmp";
    spit(held, "being written");
    int fd = open(held.c_str(), O_RDONLY);
    // The lock marks the writer as alive. flock belongs to the open file description, so it also
    // holds against another open in this same process.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    spit(dir / ".doc.signed.AAAAAA", "the user's");

    write_text(dir / "next.signed", "next");
    // Must come after the write: closing drops the lock, and the file would then count as
    // abandoned.
    close(fd);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".doc.signed.AAAAAA", ".other.signed.AAAAAA.brenvald-tmp",
                                        "next.signed"}));
}

TEST(FileOutput, ALinkAtTheOutputsNameIsReplacedNeverWrittenThrough) {
    struct Writer {
        const char* what;
        std::function<void(const std::string& path)> write;
    };
    const std::vector<Writer> writers = {
        {"an output", [](const std::string& p) { write_text(p, "new"); }},
        {"a debug artefact",
         [](const std::string& p) { EXPECT_TRUE(save_debug_file(p, "new", false)); }},
    };
    DEBUG_MODE = true;
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        TempDir dir;
        const std::string victim = dir / "victim";
        spit(victim, "the victim's");
        // An unusual mode, so that it is recognisable if it is copied through the link. A new file
        // under a mask of 022 would have 0644.
        chmod(victim.c_str(), 0606);
        const std::string out = dir / "out";
        ASSERT_EQ(symlink(victim.c_str(), out.c_str()), 0);
        w.write(out);
        EXPECT_EQ(slurp(victim), "the victim's");
        struct stat st {};
        // lstat looks at the name itself; stat would follow a surviving link and report the victim
        // as a regular file.
        ASSERT_EQ(lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_NE(st.st_mode & 0777, 0606u) << "the victim's permissions were taken";
        EXPECT_EQ(slurp(out), "new");
    }
    DEBUG_MODE = false;
}

TEST(FileOutput, DeferredOutputsAppearTogetherAndEachFailsAlone) {
    TempDir dir;
    const std::string a = dir / "a.signed", blocked = dir / "blocked.signed",
                      now = dir / "now.signed";
    fs::create_directories(fs::path(blocked) / "inside");  // a folder cannot be replaced
    {
        StagedOutputs staged;
        staged.defer(a);
        staged.defer(blocked);
        write_text(a, "a");
        write_text(blocked, "b");
        write_text(now, "now");  // not deferred: in place at once
        EXPECT_FALSE(fs::exists(a));
        EXPECT_EQ(slurp(now), "now");
        EXPECT_EQ(staged.waiting(), 2u);

        auto outcomes = staged.commit();
        // Outcomes come in the order of the defer calls, each a path with an exception pointer
        // that is null on success.
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0].first, a);
        EXPECT_FALSE(outcomes[0].second);
        EXPECT_EQ(outcomes[1].first, blocked);
        ASSERT_TRUE(outcomes[1].second);
        try {
            std::rethrow_exception(outcomes[1].second);
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::OutputUnwritable);
            EXPECT_NE(std::string(e.what()).find(blocked), std::string::npos) << e.what();
        }
        EXPECT_EQ(slurp(a), "a");

        // What waits when the stage closes is put in place then.
        staged.defer(a);
        write_text(a, "again");
        EXPECT_EQ(slurp(a), "a");
    }
    EXPECT_EQ(slurp(a), "again");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"a.signed", "blocked.signed", "now.signed"}));
}

// An output placed only where nothing is: a file that appears at its name
// after the output was written stays, and that output alone fails.
TEST(FileOutput, AKeptOutputNeverReplacesAFileThatAppeared) {
    TempDir dir;
    const std::string free = dir / "free.signed", taken = dir / "taken.signed";
    StagedOutputs staged;
    staged.defer(free, ExistingOutput::Keep);
    staged.defer(taken, ExistingOutput::Keep);
    write_text(free, "ours");
    write_text(taken, "ours");
    // Written straight to the name, after our output was staged and before the commit, which is
    // the moment a check made earlier would miss.
    spit(taken, "the user's");
    auto outcomes = staged.commit();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[0].second);
    ASSERT_TRUE(outcomes[1].second);
    try {
        std::rethrow_exception(outcomes[1].second);
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::OutputExists);
        EXPECT_NE(std::string(e.what()).find(taken), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(free), "ours");
    EXPECT_EQ(slurp(taken), "the user's");
    // The refused output's temporary is gone as well.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"free.signed", "taken.signed"}));
}

// A run killed (SIGKILL) while its outputs wait leaves complete temporaries
// beside them; the next run that keeps a record in the same private folder
// removes them, though it writes elsewhere. A live run's record and
// temporaries stay.
TEST(FileOutput, TheNextRunRemovesWhatAKilledRunNotedWhereverItLies) {
    TempDir run_folder, killed_out, live_out, next_out;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto child = [&](const fs::path& out, bool die) {
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            TemporariesRecord record(run_folder.path());
            StagedOutputs staged;
            for (int i = 0; i < 20; ++i) {
                const std::string path = out / ("d" + std::to_string(i) + ".pdf.signed");
                staged.defer(path, ExistingOutput::Keep);
                write_text(path, "a whole document");
            }
            // Tells the parent that all 20 outputs are written and waiting.
            ssize_t ignored = write(ready[1], "x", 1);
            (void)ignored;
            // No destructor runs, so the stage neither places its files nor removes them, and the
            // record stays.
            if (die) raise(SIGKILL);
            pause();
            _exit(0);
        }
        char c;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        return pid;
    };
    // The live run starts first: opening a record clears what dead runs left, so one opened after
    // the kill would empty the folder before it is counted.
    const pid_t live = child(live_out.path(), false);
    const pid_t killed = child(killed_out.path(), true);
    int status = 0;
    waitpid(killed, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(names_in(killed_out.path()).size(), 20u);
    EXPECT_EQ(names_in(run_folder.path()).size(), 2u);

    {
        TemporariesRecord next(run_folder.path());
        // Writes to a third folder, so the removal must come from the record and not from a look
        // through the output's own folder.
        write_text(next_out / "next.signed", "next");
        EXPECT_TRUE(names_in(killed_out.path()).empty());
        EXPECT_EQ(names_in(live_out.path()).size(), 20u);
        EXPECT_EQ(names_in(run_folder.path()).size(), 2u);  // the live run's and this one's
    }
    kill(live, SIGKILL);
    waitpid(live, &status, 0);
    close(ready[0]);
    close(ready[1]);
    // Opening the record is enough here, with no write after it. The one name left is its own:
    // `next` took its record away at the end of its block, and the killed run's was cleared.
    TemporariesRecord after(run_folder.path());
    EXPECT_TRUE(names_in(live_out.path()).empty());
    EXPECT_EQ(names_in(run_folder.path()).size(), 1u);
}
