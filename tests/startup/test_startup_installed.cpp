// The desktop program's real start-up as an installed copy meets it on a
// user's machine: the program in a folder named in Hebrew with the
// deployment's deployment.json beside it, the user's APPDATA under a profile
// named in Hebrew, Qt's offscreen platform. Runs on Linux and, under Wine
// with a Hebrew locale, on Windows, where each of these names went through
// the ANSI code page before.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "brenvald/common/files.h"
#include "tests/support/test_process.h"
#include "tests/support/test_support.h"

namespace brenvald::testing {
namespace {

#ifdef _WIN32
const char kDriver[] = "startup_driver.exe";
#else
const char kDriver[] = "startup_driver";
#endif

const std::string kProfile = "\xD7\xA4\xD7\xA8\xD7\x95\xD7\xA4\xD7\x99\xD7\x9C";  // "פרופיל"
const std::string kProgram =
    "\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94 \xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\x94";  // "תוכנה בדיקה"

std::vector<std::string> driver_lines(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("driver: ", 0) == 0 && line.rfind("driver: splash", 0) != 0)
            out.push_back(line.substr(8));
    }
    return out;
}

// The service named by deployment.json cannot be reached (nothing listens on
// port 1): the client says so, has made its folder under the Hebrew APPDATA,
// and the main window opens all the same and closes with the program.
TEST(InstalledStartUp, FromAHebrewFolderWithAHebrewProfile) {
    TempDir dir("brenvald-installed");
    const fs::path program_dir = dir.path() / utf8_path(kProgram);
    const fs::path appdata = dir.path() / utf8_path(kProfile) / "AppData" / "Roaming";
    fs::create_directories(program_dir);
    fs::create_directories(appdata);
    const fs::path program = program_dir / kDriver;
    fs::copy_file(utf8_path(std::string(BRENVALD_BIN_DIR) + "/" + kDriver), program);
    spit(program_dir / "deployment.json",
         R"({"remote_config_url": "https://127.0.0.1:1/api.php",)"
         R"( "remote_config_token": "test_token_abcdefghij_123"})");

    std::string out, err;
    int status;
    {
        ScopedEnv a("APPDATA", appdata.u8string()), q("QT_QPA_PLATFORM", "offscreen");
        ScopedEnv u("BRENVALD_REMOTE_CONFIG_URL", ""), t("BRENVALD_REMOTE_CONFIG_TOKEN", ""),
            c("BRENVALD_REMOTE_CONFIG_CA_BUNDLE", "");
        ScopedEnv p1("https_proxy", ""), p2("http_proxy", ""), p3("all_proxy", "");
        status = run_program({program.u8string()}, &out, &err);
    }
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(driver_lines(out),
              (std::vector<std::string>{"window shown", "closing the window", "exit 0"}))
        << out << err;
    EXPECT_TRUE(fs::is_directory(appdata / "Velmora")) << out << err;
    // The poll went to the deployment's endpoint: it failed there, not for
    // want of an endpoint.
    const std::string failed = u8"שגיאה בבדיקת תצורה מרוחקת: ";
    const auto at = out.find(failed);
    ASSERT_NE(at, std::string::npos) << out << err;
    const std::string reason = out.substr(at + failed.size(), out.find('\n', at) - at - failed.size());
    EXPECT_EQ(reason.find("no remote configuration endpoint"), std::string::npos)
        << "deployment.json beside the program was not followed: " << reason;
}

}  // namespace
}  // namespace brenvald::testing
