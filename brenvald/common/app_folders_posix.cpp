/*
 * Finds the home folder and the running program's folder by HOME, the password database and
 * Linux's /proc link.
 */
#include <pwd.h>
#include <unistd.h>

#include <system_error>

#include "brenvald/common/app_folders.h"

namespace fs = std::filesystem;

namespace brenvald {

fs::path home_folder() {
    if (fs::path home = env_path("HOME"); !home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return {};
}

fs::path program_directory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Without /proc the link cannot be read, and the result is empty.
    return ec ? fs::path() : self.parent_path();
}

}  // namespace brenvald
