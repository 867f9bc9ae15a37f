// The user's and the program's folders, found by their real names: a Hebrew
// profile folder in APPDATA and a Hebrew program folder holding
// deployment.json, read by a program started there. Under Wine the test runs
// with a Hebrew locale, whose ANSI code page (1255) is what the narrow
// environment and path functions would have used.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "brenvald/common/app_folders.h"
#include "brenvald/common/deployment_file.h"
#include "brenvald/common/files.h"
#include "tests/support/test_process.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brenvald::testing {
namespace {

const char kProbeOut[] = "BRENVALD_FOLDERS_PROBE_OUT";

// Started as the probe (a copy of this program in another folder): writes
// what it found, one line each, and ends before any test runs.
const bool probe_done = [] {
    const std::string out = env_utf8(kProbeOut);
    if (out.empty()) return false;
    std::string deployment_url;
    try {
        if (auto doc = read_deployment_file(program_directory()))
            deployment_url = deployment_string(*doc, "remote_config_url", "deployment.json");
    } catch (const std::exception& e) {
        deployment_url = std::string("error: ") + e.what();
    }
    std::ofstream(utf8_path(out), std::ios::binary)
        << program_directory().u8string() << "\n"
        << app_data_folder().u8string() << "\n"
        << deployment_url << "\n"
#ifdef _WIN32
        << GetACP() << "\n"
#endif
        ;
    std::exit(0);
}();

const std::string kHebrew = "\xD7\xA4\xD7\xA8\xD7\x95\xD7\xA4\xD7\x99\xD7\x9C";  // "פרופיל"
const std::string kProgram = "\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94 \xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\x94";  // "תוכנה בדיקה"

TEST(AppFolders, AppdataThenTheHomeFolder) {
    TempDir dir("brenvald-folders");
    const fs::path appdata = dir.path() / utf8_path(kHebrew) / "AppData" / "Roaming";
    const fs::path home = dir.path() / utf8_path(kHebrew);
#ifdef _WIN32
    const char* home_name = "USERPROFILE";
#else
    const char* home_name = "HOME";
#endif
    {
        ScopedEnv a("APPDATA", appdata.u8string()), h(home_name, home.u8string());
        EXPECT_EQ(app_data_folder(), appdata);
        EXPECT_EQ(env_path("APPDATA"), appdata);
    }
    {
        ScopedEnv a("APPDATA", ""), h(home_name, home.u8string());
        EXPECT_EQ(app_data_folder(), home);
        EXPECT_EQ(home_folder(), home);
        EXPECT_TRUE(env_path("APPDATA").empty());
    }
}

// The real path: a copy of this program in a Hebrew folder, started with a
// Hebrew APPDATA in its environment, finds its folder, deployment.json beside
// it and the application-data folder.
TEST(AppFolders, AProgramInAHebrewFolderFindsItsDeploymentFile) {
    TempDir dir("brenvald-folders");
    const fs::path program_dir = dir.path() / utf8_path(kProgram);
    const fs::path appdata = dir.path() / utf8_path(kHebrew) / "AppData" / "Roaming";
    fs::create_directories(program_dir);
    fs::create_directories(appdata);
    const fs::path copy = program_dir / own_program_path().filename();
    fs::copy_file(own_program_path(), copy);
    {
        std::ofstream(program_dir / "deployment.json", std::ios::binary)
            << R"({"remote_config_url": "https://config.example/api.php"})";
    }
    const fs::path report = dir.path() / "report.txt";
    std::string out, err;
    {
        ScopedEnv a("APPDATA", appdata.u8string());
        ScopedEnv p(kProbeOut, report.u8string());
        ASSERT_EQ(run_program({copy.u8string()}, &out, &err), 0) << out << err;
    }
    std::ifstream in(report, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
#ifdef _WIN32
    ASSERT_EQ(lines.size(), 4u) << out << err;
#ifdef BRENVALD_HEBREW_LOCALE
    EXPECT_EQ(lines[3], "1255") << "the probe's ANSI code page";
#endif
#else
    ASSERT_EQ(lines.size(), 3u) << out << err;
#endif
    EXPECT_EQ(utf8_path(lines[0]), program_dir);
    EXPECT_EQ(utf8_path(lines[1]), appdata);
    EXPECT_EQ(lines[2], "https://config.example/api.php");
}

}  // namespace
}  // namespace brenvald::testing
