/*
 * Turns a command's arguments into flags, values and operands, and holds the small services its
 * messages rest on. parse_options matches arguments against the command's own specs and the common
 * ones, then settles one verbosity, which apply_verbosity turns into log levels. A failed parse
 * hands back only a problem text, which usage_error can print with the matching exit status.
 * why_unreadable and shown supply the reason and the file name for lines about single files.
 */
#include "brenvald/signing_core/console/console_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "brenvald/common/files.h"
#include "brenvald/common/logging.h"

namespace brenvald {

namespace {

const OptionSpec kCommonOptions[] = {
    {"--quiet", 'q', false},
    {"--verbose", 'v', false},
    {"--debug", 0, false},
    {"--help", 'h', false},
};

}  // namespace

std::string ParsedOptions::value(const std::string& long_name) const {
    auto it = values.find(long_name);
    return it == values.end() ? std::string() : it->second;
}

std::optional<ParsedOptions> parse_options(const std::vector<std::string>& args,
                                           const std::vector<OptionSpec>& specs,
                                           std::string& problem) {
    // The common options go last, and the look-ups below run on to the last match, so a command's
    // spec with the name of a common option would lose to it.
    std::vector<OptionSpec> all(specs);
    all.insert(all.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
    ParsedOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            parsed.operands.insert(parsed.operands.end(), args.begin() + static_cast<long>(i) + 1,
                                   args.end());
            break;
        }
        if (a.size() < 2 || a[0] != '-') {
            parsed.operands.push_back(a);
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::optional<std::string> inline_value;
        if (a[1] == '-') {
            // Split at the first '=', so the value may hold more of them: "--output=a=b" gives the
            // name "--output" and the value "a=b".
            const std::size_t eq = a.find('=');
            const std::string name = a.substr(0, eq);
            for (const OptionSpec& s : all)
                if (name == s.long_name) spec = &s;
            if (spec && eq != std::string::npos) inline_value = a.substr(eq + 1);
        } else if (a.size() == 2) {
            for (const OptionSpec& s : all)
                if (s.short_name && a[1] == s.short_name) spec = &s;
        }
        if (!spec) {
            problem = "unknown option " + a;
            return std::nullopt;
        }
        const std::string name = spec->long_name;
        if (spec->takes_value) {
            if (!inline_value) {
                if (i + 1 >= args.size()) {
                    problem = name + " needs a value";
                    return std::nullopt;
                }
                // The next argument is taken whatever it looks like, so "-o --force" makes
                // "--force" the value; the step in i keeps the loop from reading it again as an
                // option.
                inline_value = args[++i];
            }
            parsed.values[name] = *inline_value;
        } else if (inline_value) {
            problem = name + " takes no value";
            return std::nullopt;
        }
        // Options with a value are entered here too, so has() tells "given with an empty value"
        // from "not given", which value() cannot.
        parsed.flags.insert(name);
    }
    // --verbose and --debug count as one level together, so giving both is allowed, and --debug
    // wins because it is assigned last.
    const int levels = static_cast<int>(parsed.has("--quiet")) +
                       static_cast<int>(parsed.has("--verbose") || parsed.has("--debug"));
    if (levels > 1) {
        problem = "--quiet goes with neither --verbose nor --debug";
        return std::nullopt;
    }
    if (parsed.has("--quiet")) parsed.verbosity = Verbosity::Quiet;
    if (parsed.has("--verbose")) parsed.verbosity = Verbosity::Verbose;
    if (parsed.has("--debug")) parsed.verbosity = Verbosity::Debug;
    parsed.help = parsed.has("--help");
    return parsed;
}

void apply_verbosity(Verbosity v) {
    const LogLevel level = v == Verbosity::Debug ? LogLevel::Debug : LogLevel::Info;
    root_logger().set_level(level);
    engine_logger().set_level(level);
    switch (v) {
        case Verbosity::Quiet:
            // Errors come on the command's own lines, with their reasons.
            set_console_log_levels(LogLevel::Error, LogLevel::NotSet);
            break;
        case Verbosity::Normal:
            set_console_log_levels(LogLevel::Warning, LogLevel::Warning);
            break;
        case Verbosity::Verbose:
            set_console_log_levels(LogLevel::Info, LogLevel::Error);
            break;
        case Verbosity::Debug:
            set_console_log_levels(LogLevel::Debug, LogLevel::Error);
            break;
    }
}

int usage_error(std::ostream& err, const std::string& command, const std::string& problem) {
    const std::string program = command.empty() ? "brenvald-sign" : "brenvald-sign " + command;
    err << program << ": " << problem << "\n"
        << "Try '" << program << " --help'.\n";
    return kExitUsage;
}

std::optional<Unreadable> why_unreadable(const std::string& path) {
    // Holds the file only for this call; it is closed on return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, &std::fclose);
    return why_unreadable(path, opened);
}

std::optional<Unreadable> why_unreadable(const std::string& path,
                                         std::unique_ptr<std::FILE, int (*)(std::FILE*)>& opened) {
    // Cleared first so that an error left by an earlier call is not taken for this one, and copied
    // right after the open, before another call can change it.
    errno = 0;
    opened.reset(open_regular_file(path));
    const int error = errno;
    if (opened) return std::nullopt;
    if (error == EISDIR) return Unreadable{ErrorCode::NotRegularFile, "cannot be read: it is a folder"};
    if (error == EINVAL)
        return Unreadable{ErrorCode::NotRegularFile,
                          "cannot be read: not a regular file (a FIFO or a device)"};
    // A failure that set no errno is reported as EIO, since the text for 0 would speak of success.
    return Unreadable{ErrorCode::FileUnreadable,
                      std::string("cannot be read: ") + std::strerror(error ? error : EIO)};
}

std::string shown(const std::string& name) {
    // A leading quote forces quoting, so a line that starts with one always holds an escaped name.
    // Bytes from 0x80 up count as plain, which leaves UTF-8 names readable.
    bool plain = name.empty() || name[0] != '"';
    for (unsigned char c : name) plain = plain && c >= 0x20 && c != 0x7F;
    if (plain) return name;
    std::string out = "\"";
    for (unsigned char c : name) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    // Four characters and the closing zero: byte 0x1B becomes \x1B.
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace brenvald
