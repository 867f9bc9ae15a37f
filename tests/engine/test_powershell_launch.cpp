// Which powershell.exe the engine starts: never one that lies in the working
// directory. On Windows the system's own by its full path; elsewhere the
// stand-in next to the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "brenvald/common/error.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(PowerShellLaunch, TheWorkingDirectorysPowerShellIsNeverChosen) {
    const fs::path before = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / "brenvald-launch-test";
    fs::create_directories(dir);
    std::ofstream(dir / "powershell.exe") << "#!/bin/sh\necho planted\n";
    fs::permissions(dir / "powershell.exe", fs::perms::owner_all);
    fs::current_path(dir);
    fs::path found;
    try {
        found = brenvald::find_powershell();
    } catch (...) {
        fs::current_path(before);
        fs::remove_all(dir);
        throw;
    }
    fs::current_path(before);
    fs::remove_all(dir);

#ifdef _WIN32
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(found, fs::path(std::wstring(system, n)) / L"WindowsPowerShell" / L"v1.0" /
                         L"powershell.exe");
#else
    EXPECT_EQ(found, fs::path(BRENVALD_BIN_DIR) / "powershell.exe");
#endif
    EXPECT_TRUE(found.is_absolute());
    EXPECT_NE(found.parent_path(), dir);
}

#ifndef _WIN32
using brenvald::testing::ScopedEnv;
using brenvald::testing::TempDir;

// A program put in PowerShell's place: what it is given and what it writes.
fs::path fake_powershell(const TempDir& dir, const std::string& body) {
    const fs::path p = dir.path() / "pwsh";
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

TEST(PowerShellLaunch, BrenvaldPowershellNamesThePowerShellToRun) {
    TempDir dir;
    const fs::path fake = fake_powershell(dir, "printf '%s|' \"$@\"\n");
    {
        ScopedEnv chosen("BRENVALD_POWERSHELL", fake.string());
        EXPECT_EQ(brenvald::find_powershell(), fake);
        brenvald::ProcessResult r = brenvald::run_powershell_script(dir.path() / "x.ps1");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.stdout_text, "-NoProfile|-NonInteractive|-ExecutionPolicy|Bypass|-File|" +
                                     (dir.path() / "x.ps1").string() + "|");
    }
    ScopedEnv missing("BRENVALD_POWERSHELL", (dir.path() / "none").string());
    try {
        brenvald::find_powershell();
        ADD_FAILURE() << "a missing program was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("BRENVALD_POWERSHELL"), std::string::npos) << e.what();
        EXPECT_EQ(brenvald::error_code_of(e), brenvald::ErrorCode::PowerShellUnavailable);
    }
}

// PowerShell's own complaint before the script runs (here naming a Hebrew
// folder) is in the console's code page 862 on a Hebrew Windows; it reaches
// the log readable. The script's output proper stays strict UTF-8.
TEST(PowerShellLaunch, StandardErrorInTheConsolesCodePageIsReadable) {
    TempDir dir;
    // "שלום" in code page 862 is 0x99 0x8C 0x85 0x8D.
    const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD";
    {
        ScopedEnv chosen(
            "BRENVALD_POWERSHELL",
            fake_powershell(dir, R"(printf 'File C:\\\231\214\205\215\\x.ps1 cannot be loaded.\n' >&2
exit 1
)")
                .string());
        brenvald::ProcessResult r = brenvald::run_powershell_script(dir.path() / "x.ps1");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.stderr_text, "File C:\\" + hebrew + "\\x.ps1 cannot be loaded.\n");
    }
    {
        ScopedEnv chosen("BRENVALD_POWERSHELL",
                         fake_powershell(dir, R"(printf '\371\354')").string());
        EXPECT_THROW(brenvald::run_powershell_script(dir.path() / "x.ps1"), std::runtime_error);
    }
    // The stand-in itself, told of a script that is not there.
    TempDir hebrew_dir("brenvald-" + hebrew);
    const fs::path script = fs::u8path((hebrew_dir / "missing.ps1"));
    brenvald::ProcessResult r = brenvald::run_powershell_script(script);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.stderr_text.find(script.u8string()), std::string::npos) << r.stderr_text;
}
#endif

}  // namespace
