#pragma once
// Where the program and its per-user files are, as the system names them. On
// Windows every lookup is wide: the narrow copies are in the ANSI code page,
// which turns a Hebrew profile or program folder into octets that are not
// UTF-8 (or into question marks).

#include <filesystem>

namespace brenvald {

// An environment variable as a path; empty when it is unset or empty.
std::filesystem::path env_path(const char* name);

// The user's home folder: %USERPROFILE% on Windows, $HOME elsewhere (then the
// password database's); empty when none is known.
std::filesystem::path home_folder();

// The folder of the per-user application data: %APPDATA%, or the home folder
// when APPDATA is unset or empty, or the working folder when neither is known.
std::filesystem::path app_data_folder();

// The folder of the running executable (GetModuleFileNameW on Windows);
// empty when the system cannot say.
std::filesystem::path program_directory();

}  // namespace brenvald
