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

#include "signing_core/powershell_bridge.h"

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

}  // namespace
