/*
 * Turns environment variables into paths and picks the per-user data folder from the first source
 * that is set.
 */
#include "brenvald/common/app_folders.h"

#include <system_error>

#include "brenvald/common/files.h"

namespace fs = std::filesystem;

namespace brenvald {

fs::path env_path(const char* name) {
    const std::string value = env_utf8(name);  // wide on Windows
    return value.empty() ? fs::path() : utf8_path(value);
}

fs::path app_data_folder() {
    if (fs::path appdata = env_path("APPDATA"); !appdata.empty()) return appdata;
    if (fs::path home = home_folder(); !home.empty()) return home;
    // With an error code, an unreadable working folder gives an empty path, not an exception.
    std::error_code ec;
    return fs::current_path(ec);
}

}  // namespace brenvald
