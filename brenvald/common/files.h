#pragma once
// Files named by UTF-8 paths. On Windows the narrow C library would read a
// path in the ANSI code page, so paths go through the wide functions there.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace brenvald {

// The path for a UTF-8 string.
std::filesystem::path utf8_path(const std::string& path);

// fopen for a UTF-8 path.
std::FILE* open_file(const std::string& path, const char* mode);

// Reads the whole file into `out`, straight into a buffer of the file's size.
// False, with errno telling why, when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& out);
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out);

}  // namespace brenvald
