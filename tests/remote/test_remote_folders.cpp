// The remote client's files where a Windows user has them: its cache and the
// notices read under an APPDATA named in Hebrew, and deployment.json beside a
// program whose folder is named in Hebrew, found by the program's own path.
// Under Wine the test runs with a Hebrew locale, whose ANSI code page (1255)
// is what the narrow environment and path functions would have used.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "brenvald/common/app_folders.h"
#include "brenvald/common/files.h"
#include "brenvald/remote/console_output.h"
#include "brenvald/remote/deployment_settings.h"
#include "brenvald/remote/remote_config_manager.h"
#include "tests/support/remote_app_support.h"
#include "tests/support/test_process.h"

namespace brenvald::testing {
namespace {

const char kProbeOut[] = "BRENVALD_REMOTE_PROBE_OUT";
const char kToken[] = "test_token_abcdefghij_123";

// Started as the probe (a copy of this program in another folder): writes the
// deployment settings that the client takes from beside the program, one
// line each, and ends before any test runs.
const bool probe_done = [] {
    const std::string out = env_utf8(kProbeOut);
    if (out.empty()) return false;
    const DeploymentSettings s = load_deployment_settings(program_directory());
    std::ofstream(utf8_path(out), std::ios::binary)
        << s.api_url << "\n"
        << s.api_token << "\n"
        << s.ca_bundle << "\n";
    std::exit(0);
}();

const std::string kProfile = "\xD7\xA4\xD7\xA8\xD7\x95\xD7\xA4\xD7\x99\xD7\x9C";  // "פרופיל"
const std::string kProgram =
    "\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94 \xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\x94";  // "תוכנה בדיקה"

// The client makes its folder under the Hebrew APPDATA, writes the notices
// read there and reads them and its cache back in the next run.
TEST(RemoteFolders, CacheAndReadNoticesUnderAHebrewAppdata) {
    TempDir dir("brenvald-remote-folders");
    const fs::path appdata = dir.path() / utf8_path(kProfile) / "AppData" / "Roaming";
    fs::create_directories(appdata);
    ScopedEnv a("APPDATA", appdata.u8string());
    ensure_app();
    Capture capture;
    const fs::path velmora = appdata / "Velmora";
    EXPECT_EQ(remote_app_data_dir(), velmora);
    {
        RemoteConfigManager m("1.0.0", "https://127.0.0.1:1/api.php", kToken);
        EXPECT_TRUE(fs::is_directory(velmora));
        EXPECT_EQ(m.local_config_path, velmora / "remote_config_cache.json");
        m.mark_message_as_read(u8"הודעה");
    }
    EXPECT_EQ(slurp(velmora / "read_messages.json"), R"(["\u05d4\u05d5\u05d3\u05e2\u05d4"])");
    spit(velmora / "remote_config_cache.json",
         R"({"global_active": false, "expires_at": "2099-01-01T00:00:00"})");
    RemoteConfigManager again("1.0.0", "https://127.0.0.1:1/api.php", kToken);
    EXPECT_EQ(again.read_message_ids, std::set<std::string>{u8"הודעה"});
    EXPECT_TRUE(again.is_app_disabled()) << "the cache under the Hebrew folder was read";
    EXPECT_TRUE(capture.lines.empty()) << capture.lines[0];
}

#ifndef _WIN32
// Without APPDATA, Linux keeps the client's folder under XDG_DATA_HOME; the
// notices read and the cache of the old ~/Velmora are taken over once.
TEST(RemoteFolders, UnderXdgDataHomeTakingOverTheOldFolderOnce) {
    TempDir home("brenvald-remote-home");
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv a("APPDATA", "");
    ScopedEnv x("XDG_DATA_HOME", (home.path() / "data").string());
    ensure_app();
    const fs::path old = home.path() / "Velmora";
    fs::create_directories(old);
    spit(old / "read_messages.json", R"(["old"])");
    const fs::path velmora = home.path() / "data" / "Velmora";
    EXPECT_EQ(remote_app_data_dir(), velmora);
    RemoteConfigManager m("1.0.0", "https://127.0.0.1:1/api.php", kToken);
    EXPECT_EQ(m.local_config_path, velmora / "remote_config_cache.json");
    EXPECT_EQ(m.read_message_ids, std::set<std::string>{"old"});
    // Once: what the old folder says later is not read again.
    spit(old / "read_messages.json", R"(["older"])");
    RemoteConfigManager again("1.0.0", "https://127.0.0.1:1/api.php", kToken);
    EXPECT_EQ(again.read_message_ids, std::set<std::string>{"old"});
    ScopedEnv unset("XDG_DATA_HOME", "");
    EXPECT_EQ(remote_app_data_dir(), home.path() / ".local" / "share" / "Velmora");
}
#endif

// The client's lines, which a GUI program's standard output shows no one, go
// to a log file beside its cache, under the Hebrew APPDATA, appended to.
TEST(RemoteFolders, TheClientsLinesGoToItsLogFile) {
    TempDir dir("brenvald-remote-log");
    const fs::path appdata = dir.path() / utf8_path(kProfile) / "AppData" / "Roaming";
    fs::create_directories(appdata);
    ScopedEnv a("APPDATA", appdata.u8string());
    ensure_app();
    EXPECT_EQ(remote_log_file(), appdata / "Velmora" / "remote_config.log");
    {
        // The real sink: the client's own line for an endpoint that does not answer.
        RemoteConfigManager m("1.0.0", "https://127.0.0.1:1/api.php", kToken);
        m.check_remote_config();
    }
    write_console_line(u8"שורה שנייה");
    const std::string log = slurp(remote_log_file());
    const auto first_end = log.find('\n');
    ASSERT_NE(first_end, std::string::npos) << log;
    EXPECT_NE(log.find(u8"שגיאה בבדיקת תצורה מרוחקת"), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << "the token is never written";
    EXPECT_NE(log.find(u8" שורה שנייה\n"), std::string::npos) << log;
    EXPECT_EQ(log.substr(0, 2), "20") << "each line starts with its time: " << log;
}

// The real path: a copy of this program in a Hebrew folder reads the
// deployment.json beside it, the CA bundle's relative name taken from there.
TEST(RemoteFolders, DeploymentFileBesideAProgramInAHebrewFolder) {
    TempDir dir("brenvald-remote-folders");
    const fs::path program_dir = dir.path() / utf8_path(kProgram);
    fs::create_directories(program_dir);
    const fs::path copy = program_dir / own_program_path().filename();
    fs::copy_file(own_program_path(), copy);
    spit(program_dir / "deployment.json",
         std::string(R"({"remote_config_url": "https://config.example/api.php",)") +
             R"( "remote_config_token": ")" + kToken +
             R"(", "remote_config_ca_bundle": "ca.pem"})");
    const fs::path report = dir.path() / "report.txt";
    std::string out, err;
    {
        ScopedEnv u("BRENVALD_REMOTE_CONFIG_URL", ""), t("BRENVALD_REMOTE_CONFIG_TOKEN", ""),
            c("BRENVALD_REMOTE_CONFIG_CA_BUNDLE", "");
        ScopedEnv p(kProbeOut, report.u8string());
        ASSERT_EQ(run_program({copy.u8string()}, &out, &err), 0) << out << err;
    }
    std::ifstream in(report, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << out << err;
    EXPECT_EQ(lines[0], "https://config.example/api.php");
    EXPECT_EQ(lines[1], kToken);
    EXPECT_EQ(utf8_path(lines[2]), program_dir / "ca.pem");
}

}  // namespace
}  // namespace brenvald::testing
