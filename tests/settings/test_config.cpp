// The settings store: folder choice, first run, filling from the defaults,
// recent files, damaged and unwritable files, and the exact file octets.
// Every test runs with HOME (on Windows APPDATA) pointing at a private
// temporary folder whose name is Hebrew.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brenvald/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The defaults as the file holds them: indent 4, no line end at the end.
const char kDefaultText[] = R"({
    "debug_mode": false,
    "output_suffix": ".signed",
    "recent_files": [],
    "window_size": {
        "width": 700,
        "height": 500
    },
    "appearance": {
        "theme": "default",
        "show_log": false
    }
})";

// A file's text as the store writes it on this platform: Windows line ends there.
std::string as_written(const std::string& text) {
#ifdef _WIN32
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

Strings keys_of(const ConfigRecord& record) {
    Strings keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    return keys;
}

Strings entries_of(const fs::path& dir) {
    Strings names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().u8string());
    return names;
}

class ConfigStore : public ::testing::Test {
  protected:
#ifdef _WIN32
    void SetUp() override {}
    fs::path dir() const { return home_.path() / "Brenvald"; }
#else
    void SetUp() override { fs::create_directory(home_.path() / ".config"); }
    fs::path dir() const { return home_.path() / ".config" / "brenvald"; }
#endif
    fs::path file() const { return dir() / "settings.json"; }
    void write_settings(const std::string& text) const {
        fs::create_directories(dir());
        spit(file(), text);
    }
    ConfigRecord stored() const { return ConfigRecord::parse(slurp(file())); }

    TempDir home_{"brenvald-config-\u05E9\u05DC\u05D5\u05DD"};
#ifdef _WIN32
    ScopedEnv home_env_{"APPDATA", home_.path().u8string()};
#else
    ScopedEnv home_env_{"HOME", home_.path().u8string()};
#endif
};

}  // namespace

#ifdef _WIN32
TEST(ConfigFolder, IsBrenvaldUnderAppDataElseUnderTheWorkingFolder) {
    TempDir appdata("brenvald-config-\u05E9\u05DC\u05D5\u05DD");
    {
        ScopedEnv env("APPDATA", appdata.path().u8string());
        EXPECT_EQ(get_config_dir(), appdata.path() / "Brenvald");
        EXPECT_TRUE(fs::is_directory(appdata.path() / "Brenvald"));
        load_config();
        EXPECT_TRUE(fs::is_regular_file(appdata.path() / "Brenvald" / "settings.json"));
    }
    TempDir work("brenvald-work");
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    {
        ScopedEnv env("APPDATA", "");  // removes it on Windows
        EXPECT_EQ(get_config_dir(), fs::path("Brenvald"));
        EXPECT_TRUE(fs::is_directory(work.path() / "Brenvald"));
    }
    fs::current_path(before);
}
#else
// Linux follows XDG_CONFIG_HOME (by default ~/.config, made when missing), as
// the manual page says; a fresh home gets no ~/Library.
TEST(ConfigFolder, FollowsXdgConfigHome) {
    struct Case {
        const char* name;
        const char* xdg_config_home;  // relative to the home; empty: unset
        fs::path expected;
    };
    const Case cases[] = {
        {"unset, no ~/.config yet", "", fs::path(".config") / "brenvald"},
        {"set", "settings-here", fs::path("settings-here") / "brenvald"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home("brenvald-config");
        ScopedEnv env("HOME", home.path().string());
        ScopedEnv xdg("XDG_CONFIG_HOME",
                      *c.xdg_config_home ? (home.path() / c.xdg_config_home).string() : "");

        const fs::path expected = home.path() / c.expected;
        EXPECT_EQ(get_config_dir(), expected);
        EXPECT_TRUE(fs::is_directory(expected));  // made with its missing parents
        EXPECT_EQ(get_config_file(), expected / "settings.json");
        load_config();
        EXPECT_TRUE(fs::is_regular_file(expected / "settings.json"));
        EXPECT_FALSE(fs::exists(home.path() / "Library"));
    }
}

// Settings an earlier version wrote elsewhere are kept where they are.
TEST(ConfigFolder, KeepsASettingsFileAlreadyInAnotherPlace) {
    TempDir home("brenvald-config");
    ScopedEnv env("HOME", home.path().string());
    ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "xdg").string());
    const fs::path library = home.path() / "Library" / "Application Support" / "Brenvald";
    fs::create_directories(library);
    spit(library / "settings.json", R"({"debug_mode": true})");
    EXPECT_EQ(get_config_file(), library / "settings.json");
    EXPECT_TRUE(get_debug_mode());
    EXPECT_EQ(update_recent_files("/home/u/b.pdf"), (Strings{"/home/u/b.pdf"}));
    EXPECT_EQ(load_config()["debug_mode"], true);

    // A file in ~/.config (the old default) comes before one in ~/Library; one
    // under XDG_CONFIG_HOME before both.
    fs::create_directories(home.path() / ".config" / "brenvald");
    spit(home.path() / ".config" / "brenvald" / "settings.json", R"({"debug_mode": false})");
    EXPECT_EQ(get_config_file(), home.path() / ".config" / "brenvald" / "settings.json");
    fs::create_directories(home.path() / "xdg" / "brenvald");
    spit(home.path() / "xdg" / "brenvald" / "settings.json", R"({"debug_mode": true})");
    EXPECT_EQ(get_config_file(), home.path() / "xdg" / "brenvald" / "settings.json");
}
#endif

TEST_F(ConfigStore, FirstRunWritesAndReturnsTheDefaults) {
    ASSERT_FALSE(fs::exists(dir()));
    LogCapture log(root_logger());

    const ConfigRecord config = load_config();

    EXPECT_EQ(keys_of(config), (Strings{"debug_mode", "output_suffix", "recent_files",
                                        "window_size", "appearance"}));
    EXPECT_EQ(config, DEFAULT_CONFIG);
    EXPECT_EQ(slurp(file()), as_written(kDefaultText));
    EXPECT_EQ(entries_of(dir()), Strings{"settings.json"});  // no temporary file left
    EXPECT_TRUE(log.empty());
}

TEST_F(ConfigStore, MissingTopLevelKeysAreFilledWithoutRewritingTheFile) {
    const std::string text = R"({"recent_files": ["/a.pdf"], "debug_mode": true})";
    write_settings(text);

    const ConfigRecord config = load_config();

    // The file's keys keep their order; the missing ones follow with their defaults.
    const ConfigRecord expected = {
        {"recent_files", ConfigRecord::array({"/a.pdf"})},
        {"debug_mode", true},
        {"output_suffix", ".signed"},
        {"window_size", {{"width", 700}, {"height", 500}}},
        {"appearance", {{"theme", "default"}, {"show_log", false}}},
    };
    EXPECT_EQ(config, expected);
    EXPECT_EQ(slurp(file()), text);
}

TEST_F(ConfigStore, NestedObjectsAreTakenAsStored) {
    write_settings(R"({"window_size": {"width": 1024}, "appearance": {}})");

    const ConfigRecord config = load_config();

    EXPECT_EQ(config["window_size"], (ConfigRecord{{"width", 1024}}));
    EXPECT_EQ(config["appearance"], ConfigRecord::object());
}

TEST_F(ConfigStore, UnknownKeysSurviveEveryChange) {
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* changed_key;
        ConfigRecord changed_value;
    };
    const Case cases[] = {
        {"update_recent_files", [] { update_recent_files("/new.pdf"); }, "recent_files",
         ConfigRecord::array({"/new.pdf", "/old.pdf"})},
        {"set_debug_mode", [] { set_debug_mode(true); }, "debug_mode", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRecord before = ConfigRecord::parse(R"({
            "plugin": {"name": "x", "levels": [1, 2]},
            "debug_mode": false,
            "recent_files": ["/old.pdf"],
            "zeta": "last"
        })");
        write_settings(before.dump());

        c.change();

        ConfigRecord expected = before;
        for (auto it = DEFAULT_CONFIG.begin(); it != DEFAULT_CONFIG.end(); ++it) {
            if (!expected.contains(it.key())) expected[it.key()] = it.value();
        }
        expected[c.changed_key] = c.changed_value;
        EXPECT_EQ(stored(), expected);
        EXPECT_EQ(load_config(), expected);
    }
}

TEST_F(ConfigStore, DebugModeRoundTrips) {
    EXPECT_FALSE(get_debug_mode());
    set_debug_mode(true);
    EXPECT_TRUE(get_debug_mode());
    EXPECT_EQ(stored()["debug_mode"], true);
    set_debug_mode(false);
    EXPECT_FALSE(get_debug_mode());

    // A value that is no boolean does not switch debug mode on.
    write_settings(R"({"debug_mode": "yes"})");
    EXPECT_FALSE(get_debug_mode());
}

TEST_F(ConfigStore, RecentFileAddedAgainMovesToTheFront) {
    for (const char* p : {"/a.pdf", "/b.pdf", "/c.pdf"}) update_recent_files(p);

    const Strings returned = update_recent_files("/a.pdf");

    EXPECT_EQ(returned, (Strings{"/a.pdf", "/c.pdf", "/b.pdf"}));
    EXPECT_EQ(get_recent_files(), returned);
}

TEST_F(ConfigStore, RecentFilesKeepTheMostRecentTen) {
    Strings returned;
    for (int i = 0; i <= 10; ++i) returned = update_recent_files("/doc" + std::to_string(i));

    ASSERT_EQ(returned.size(), 10u);
    EXPECT_EQ(returned.front(), "/doc10");
    EXPECT_EQ(returned.back(), "/doc1");  // /doc0, the oldest, is gone
    EXPECT_EQ(get_recent_files(), returned);

    EXPECT_EQ(update_recent_files("/doc11", 3), (Strings{"/doc11", "/doc10", "/doc9"}));
}

TEST_F(ConfigStore, RecentFilesCompareExactly) {
    // Letter case and slash direction are not folded: each spelling is its own entry.
    const Strings spellings = {"C:\\Docs\\a.pdf", "c:\\docs\\a.pdf", "C:/Docs/a.pdf",
                               "C:\\Docs\\A.PDF"};
    for (const auto& p : spellings) update_recent_files(p);

    EXPECT_EQ(get_recent_files(), Strings(spellings.rbegin(), spellings.rend()));
}

TEST_F(ConfigStore, RecentFilesOfAnOddShapeAreReplaced) {
    struct Case {
        const char* stored;
        Strings expected;
    };
    const Case cases[] = {
        {R"("not a list")", {"/b.pdf"}},
        {"null", {"/b.pdf"}},
        {R"([1, "/a.pdf", null, "/b.pdf"])", {"/b.pdf", "/a.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write_settings(std::string(R"({"recent_files": )") + c.stored + "}");
        EXPECT_EQ(update_recent_files("/b.pdf"), c.expected);
        EXPECT_EQ(get_recent_files(), c.expected);
    }
}

TEST_F(ConfigStore, DamagedFileYieldsTheDefaultsUntilTheNextSave) {
    const char* damaged[] = {
        R"({"debug_mode": tr)",            // cut off
        "",                                // empty
        "settings",                        // no JSON
        R"(["/a.pdf"])",                   // JSON, but no object
        "null",                            // JSON, but no object
        "{\"recent_files\": [\"\xff\"]}",  // no UTF-8
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        write_settings(text);
        LogCapture general(root_logger());
        LogCapture engine(engine_logger());

        EXPECT_EQ(load_config(), DEFAULT_CONFIG);
        EXPECT_TRUE(general.contains(LogLevel::Error, "Error loading config: "));
        EXPECT_TRUE(engine.empty());     // not shown in the window's log panel
        EXPECT_EQ(slurp(file()), text);  // the load leaves the file alone

        EXPECT_EQ(update_recent_files("/x.pdf"), Strings{"/x.pdf"});
        ConfigRecord expected = DEFAULT_CONFIG;
        expected["recent_files"] = ConfigRecord::array({"/x.pdf"});
        EXPECT_EQ(stored(), expected);
    }
}

TEST_F(ConfigStore, UnwritableFileIsLoggedAndKeepsTheCallerGoing) {
    // A folder in the file's place can be neither read nor replaced, even by root.
    fs::create_directories(file() / "occupied");
    LogCapture general(root_logger());
    LogCapture engine(engine_logger());

    EXPECT_FALSE(save_config(DEFAULT_CONFIG));
    EXPECT_TRUE(general.contains(LogLevel::Error, "Error saving config: "));
    EXPECT_EQ(entries_of(dir()), Strings{"settings.json"});  // the temporary file is removed

    EXPECT_EQ(update_recent_files("/x.pdf"), Strings{"/x.pdf"});
    EXPECT_EQ(load_config(), DEFAULT_CONFIG);
    EXPECT_TRUE(general.contains(LogLevel::Error, "Error loading config: "));
    EXPECT_TRUE(engine.empty());
}

TEST_F(ConfigStore, FileIsAsciiWithEscapesForHebrewAndEmoji) {
    ConfigRecord config = DEFAULT_CONFIG;
    config["recent_files"] = ConfigRecord::array({"/home/דנה/מסמך.pdf", "C:\\Users\\x\\😀.pdf"});
    config["note"] = "שלום\n";

    ASSERT_TRUE(save_config(config));

    // Lower-case hex; the emoji, beyond the BMP, as a surrogate pair.
    const char expected[] = R"({
    "debug_mode": false,
    "output_suffix": ".signed",
    "recent_files": [
        "/home/\u05d3\u05e0\u05d4/\u05de\u05e1\u05de\u05da.pdf",
        "C:\\Users\\x\\\ud83d\ude00.pdf"
    ],
    "window_size": {
        "width": 700,
        "height": 500
    },
    "appearance": {
        "theme": "default",
        "show_log": false
    },
    "note": "\u05e9\u05dc\u05d5\u05dd\n"
})";
    EXPECT_EQ(slurp(file()), as_written(expected));
    EXPECT_EQ(load_config(), config);
    EXPECT_EQ(get_recent_files(), config["recent_files"].get<Strings>());
}
