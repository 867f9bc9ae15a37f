#pragma once
// Runs a program with exact arguments and no shell between, its standard
// output and error apart: on Windows through CreateProcessW with the command
// line quoted as the C runtime splits it, elsewhere through posix_spawn.

#include <filesystem>
#include <string>
#include <vector>

namespace brenvald::testing {

// argv[0] is the program's path (UTF-8). The exit status; -1 when it could
// not be started.
int run_program(const std::vector<std::string>& argv, std::string* out, std::string* err);

// A finished run: its exit status and what it wrote to each stream.
struct Ran {
    int status;
    std::string out, err;
};
// PROGRAM run with ARGS.
Ran run_captured(const std::string& program, const std::vector<std::string>& args);

// The running program's own file (GetModuleFileNameW on Windows), for a test
// that starts a copy of itself elsewhere.
std::filesystem::path own_program_path();

}  // namespace brenvald::testing
