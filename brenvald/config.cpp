#include "brenvald/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "brenvald/common/files.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/logging.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace brenvald {

const ConfigRecord DEFAULT_CONFIG = {
    {"debug_mode", false},
    {"output_suffix", ".signed"},
    {"recent_files", ConfigRecord::array()},
    {"window_size", {{"width", 700}, {"height", 500}}},
    {"appearance", {{"theme", "default"}, {"show_log", false}}},
};

namespace {

#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

#ifndef _WIN32
fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}
#endif

// Indent 4, ": " after keys, everything outside ASCII as \u escapes. The dump
// breaks lines only between tokens (a line feed inside a string is escaped),
// so every '\n' in it is a line end. No line end after the closing brace.
std::string serialize(const ConfigRecord& config) {
    const std::string text = config.dump(4, ' ', true);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += kLineEnd;
        else
            out += c;
    }
    return out;
}

std::string read_file(const fs::path& file) {
    std::string text;
    if (!read_whole_file(file.u8string(), text))
        throw std::runtime_error("cannot read " + file.u8string() + ": " + errno_text());
    return text;
}

// Entries that are not strings cannot be paths; they are dropped.
std::vector<std::string> strings_of(const ConfigRecord& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

fs::path get_config_dir() {
#ifdef _WIN32
    // The wide form keeps a profile folder with a Hebrew name intact.
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    fs::path dir = appdata && *appdata ? fs::path(appdata) / L"Brenvald" : fs::path(L"Brenvald");
#else
    const fs::path home = home_dir();
    const fs::path dot_config = home / ".config" / "brenvald";
    const fs::path library = home / "Library" / "Application Support" / "Brenvald";
    std::error_code ec;
    fs::path dir;
#ifdef __APPLE__
    // Settings once written stay where they are.
    if (fs::exists(dot_config / "settings.json", ec))
        dir = dot_config;
    else if (fs::exists(library / "settings.json", ec))
        dir = library;
    else
        dir = fs::is_directory(home / ".config", ec) ? dot_config : library;
#else
    // Linux: the XDG folder (XDG_CONFIG_HOME, by default ~/.config), made
    // when missing. Settings an earlier version wrote in another place stay
    // there, so that nobody starts afresh.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const fs::path base = config_home && *config_home && fs::path(config_home).is_absolute()
                              ? fs::path(config_home)
                              : home / ".config";
    dir = base / "brenvald";
    if (!fs::exists(dir / "settings.json", ec)) {
        for (const fs::path& earlier : {dot_config, library})
            if (fs::exists(earlier / "settings.json", ec)) {
                dir = earlier;
                break;
            }
    }
#endif
#endif
    // A folder that cannot be made shows up as the load's or the save's logged
    // failure, so callers never see an exception from here.
    std::error_code create_error;
    fs::create_directories(dir, create_error);
    return dir;
}

fs::path get_config_file() {
    return get_config_dir() / "settings.json";
}

ConfigRecord load_config() {
    const fs::path file = get_config_file();
    std::error_code ec;
    if (fs::status(file, ec).type() == fs::file_type::not_found) {
        save_config(DEFAULT_CONFIG);
        return DEFAULT_CONFIG;
    }
    try {
        ConfigRecord config = ConfigRecord::parse(read_file(file));
        if (!config.is_object()) throw std::runtime_error("the settings are not a JSON object");
        // Only the top level: nested objects stay as the file holds them.
        for (auto it = DEFAULT_CONFIG.begin(); it != DEFAULT_CONFIG.end(); ++it) {
            if (!config.contains(it.key())) config[it.key()] = it.value();
        }
        return config;
    } catch (const std::exception& e) {
        root_logger().error(std::string("Error loading config: ") + e.what());
        return DEFAULT_CONFIG;
    }
}

bool save_config(const ConfigRecord& config) {
    try {
        // Serialised first: a record that cannot be written leaves the file untouched.
        const std::string text = serialize(config);
        // Through a temporary file renamed over the old one: a crash or a full
        // disk mid-write leaves the old settings intact.
        write_file_atomically(get_config_file().u8string(),
                              [&text](const OctetSink& sink) { sink(text.data(), text.size()); });
        return true;
    } catch (const std::exception& e) {
        root_logger().error(std::string("Error saving config: ") + e.what());
        return false;
    }
}

std::vector<std::string> update_recent_files(const std::string& filepath, std::size_t max_entries) {
    ConfigRecord config = load_config();
    std::vector<std::string> recent = strings_of(config["recent_files"]);
    // Exact equality: the same file spelt with another case or slash is another entry.
    recent.erase(std::remove(recent.begin(), recent.end(), filepath), recent.end());
    recent.insert(recent.begin(), filepath);
    if (recent.size() > max_entries) recent.resize(max_entries);
    config["recent_files"] = recent;
    save_config(config);
    return recent;
}

std::vector<std::string> get_recent_files() {
    return strings_of(load_config()["recent_files"]);
}

bool get_debug_mode() {
    const ConfigRecord config = load_config();
    auto it = config.find("debug_mode");
    return it != config.end() && it->is_boolean() && it->get<bool>();
}

void set_debug_mode(bool enabled) {
    ConfigRecord config = load_config();
    config["debug_mode"] = enabled;
    save_config(config);
}

void set_stored_signature_algorithm(const std::string& name) {
    ConfigRecord config = load_config();
    config["signature_algorithm"] = name;
    save_config(config);
}

}  // namespace brenvald
