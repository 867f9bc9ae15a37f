#pragma once
// The console's commands, one record each, after KeePassXC's Command: the
// dispatch, the full usage and each command's usage come from this table,
// and a test holds the manual page and the completion to it.

#include <iosfwd>
#include <string>
#include <vector>

#include "brenvald/signing_core/console/console_options.h"

namespace brenvald {

struct ConsoleCommand {
    const char* name;                 // "sign"
    const char* summary;              // its line in the full usage
    std::vector<OptionSpec> options;  // besides those of every command
    const char* usage;                // what `COMMAND --help` prints
    // Runs it with its options read and their verbosity applied; returns
    // the exit status.
    int (*run)(const ParsedOptions& options, std::ostream& out, std::ostream& err);
};

// The commands of this program in the order the full usage lists them
// (demo-cert only where there is a certificate store of our own).
const std::vector<ConsoleCommand>& console_commands();

// The command of that name; null when this program has none.
const ConsoleCommand* find_console_command(const std::string& name);

}  // namespace brenvald
