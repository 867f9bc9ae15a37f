// Writing a document in place of another: permissions, long names, and what
// an interrupted or killed writer leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/file_output.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

void write_text(const std::string& path, const std::string& text) {
    write_file_atomically(path, [&text](const OctetSink& sink) { sink(text.data(), text.size()); });
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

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
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mode_of(path), 0666 & ~mask);
    for (mode_t mode : {0600, 0640, 0444}) {
        chmod(path.c_str(), mode);
        write_text(path, "again");
        EXPECT_EQ(mode_of(path), mode);
        EXPECT_EQ(slurp(path), "again");
    }
}

TEST(FileOutput, TheLongestLegalNameCanBeWritten) {
    TempDir dir;
    for (std::size_t length : {241u, 248u, 255u}) {
        std::string name(length - 7, 'n');
        name += ".signed";
        // With a name of several octets per character, the cut falls between them.
        std::string hebrew;
        while (hebrew.size() + 2 <= length - 7) hebrew += "\xD7\xA9";
        hebrew += std::string(length - 7 - hebrew.size(), 'h') + ".signed";
        for (const std::string& n : {name, hebrew}) {
            SCOPED_TRACE(length);
            write_text(dir / n, "content");
            EXPECT_EQ(slurp(dir / n), "content");
        }
    }
    EXPECT_EQ(names_in(dir.path()).size(), 6u);
}

TEST(FileOutput, AnInterruptedWriteLeavesNothing) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        spit(dir / "doc.signed", "an earlier good file");
        EXPECT_EQ(killed_while_writing(dir / "doc.signed", sig), sig);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.signed"});
        EXPECT_EQ(slurp(dir / "doc.signed"), "an earlier good file");
    }
}

TEST(FileOutput, WhatAKilledWriterLeftIsRemovedByTheNextRunInThatFolder) {
    TempDir dir;
    EXPECT_EQ(killed_while_writing(dir / "doc.signed", SIGKILL), SIGKILL);
    std::vector<std::string> left = names_in(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".doc.signed.", 0), 0u) << left[0];

    // One that a live writer holds stays; a file of the user's that merely
    // looks alike stays too.
    const std::string held = dir / ".other.signed.AAAAAA.brenvald-tmp";
    spit(held, "being written");
    int fd = open(held.c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    spit(dir / ".doc.signed.AAAAAA", "the user's");

    write_text(dir / "next.signed", "next");
    close(fd);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".doc.signed.AAAAAA", ".other.signed.AAAAAA.brenvald-tmp",
                                        "next.signed"}));
}
