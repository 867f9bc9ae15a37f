/*
 * Finds the home folder and the running program's folder on Windows.
 */
#include <windows.h>

#include <string>

#include "brenvald/common/app_folders.h"

namespace fs = std::filesystem;

namespace brenvald {

fs::path home_folder() {
    return env_path("USERPROFILE");
}

fs::path program_directory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A cut path returns the buffer's full size, a whole one its length without the
        // terminator: 300 characters give 260 at first, then fit in 520.
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);  // cut at the buffer's end: a longer path
    }
}

}  // namespace brenvald
