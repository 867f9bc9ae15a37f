#pragma once
// What the console's commands share: exit codes, how options are read, how
// much a run says and how a file name is shown.

#include <iosfwd>
#include <map>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brenvald/common/error.h"

namespace brenvald {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// -q: only what failed; default: results and real warnings; -v: the engine's
// log from info up; --debug: every level.
enum class Verbosity { Quiet, Normal, Verbose, Debug };

struct OptionSpec {
    const char* long_name;  // "--output"
    char short_name;        // 'o', or 0
    bool takes_value;
};

struct ParsedOptions {
    std::set<std::string> flags;                // long names of the options given
    std::map<std::string, std::string> values;  // the last value of each option given
    std::vector<std::string> operands;          // in order; after "--" whatever they look like
    Verbosity verbosity = Verbosity::Normal;
    bool help = false;

    bool has(const std::string& long_name) const { return flags.count(long_name) != 0; }
    std::string value(const std::string& long_name) const;
};

// Reads the arguments after the command by `specs` and the options that
// every command takes (-q, -v, --debug, -h). "--name=value" and "-o value"
// both work; a lone "-" is an operand. Nothing on a usage error, with the
// problem in `problem`.
std::optional<ParsedOptions> parse_options(const std::vector<std::string>& args,
                                           const std::vector<OptionSpec>& specs,
                                           std::string& problem);

// Sets the engine's log levels and what reaches standard error for `v`.
void apply_verbosity(Verbosity v);

// The problem and one line pointing at the command's --help; returns 2.
int usage_error(std::ostream& err, const std::string& command, const std::string& problem);

// Why an input cannot be read as a file ("cannot be read: it is a folder",
// "cannot be read: No such file or directory"), decided by the system's
// error; nothing when it can be.
struct Unreadable {
    ErrorCode code;  // FileUnreadable or NotRegularFile
    std::string reason;
};
std::optional<Unreadable> why_unreadable(const std::string& path);
// The same, keeping the file open for reading when it can be read (`opened`),
// so that it need not be opened again.
std::optional<Unreadable> why_unreadable(const std::string& path,
                                         std::unique_ptr<std::FILE, int (*)(std::FILE*)>& opened);

// A file name as the console's lines show it: one line each, so that a
// script reading them can tell the files apart. A name with a control
// character (a line break, say), or one that starts with a double quote, is
// written in double quotes with C escapes; every other name as it is.
std::string shown(const std::string& name);

}  // namespace brenvald
