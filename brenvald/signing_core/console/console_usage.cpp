#include "brenvald/signing_core/console/console_usage.h"

#include <libxml/parser.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "brenvald/version.h"
#include "brenvald/signing_core/console/console_table.h"

namespace brenvald {

namespace {

const char* const kUsageHead =
    "Usage: brenvald-sign [COMMAND [OPTION...] [--] [FILE...]]\n"
    "\n"
    "Without a command, signs one file in a dialogue: debug mode, the file, the\n"
    "certificate.\n"
    "\n"
    "Commands:\n";

const char* const kUsageTail =
    "\n"
    "Options of every command:\n"
    "  -q, --quiet    print only what failed\n"
    "  -v, --verbose  also print the engine's log on standard error\n"
    "      --debug    the engine's log at every level, debug included\n"
    "  -h, --help     print the command's usage\n"
    "\n"
    "Exit status:\n"
    "  0    every file signed, valid (and trusted when asked), extracted\n"
    "  1    something failed: a file not signed, not valid, not trusted or not\n"
    "       readable, no certificate\n"
    "  2    bad usage\n"
    "  130  sign was interrupted (Ctrl-C); what was signed stays\n"
    "\n"
    "Results go to standard output, one line per file (--json: one JSON record per\n"
    "line); messages and warnings to standard error.%MANUAL%\n";

// "21004" (libxml2's run-time version) as "2.10.4".
std::string dotted_libxml_version(const char* digits) {
    // strtol stops at the first character that is not a digit, so a suffix after the number is
    // dropped. A null pointer counts as "0" and comes out as "0.0.0".
    long n = std::strtol(digits ? digits : "0", nullptr, 10);
    // The last two pairs of decimal digits are the minor and the micro version, and what stands
    // before them is the major one. For 21004: 21004 / 10000 is 2, 21004 / 100 is 210 and 210 %
    // 100 is 10, 21004 % 100 is 4. For 20914 the result is "2.9.14".
    return std::to_string(n / 10000) + "." + std::to_string(n / 100 % 100) + "." +
           std::to_string(n % 100);
}

}  // namespace

std::string full_usage() {
    std::string text = kUsageHead;
    for (const ConsoleCommand& c : console_commands()) {
        std::string name = c.name;
        name.resize(std::max<std::size_t>(name.size() + 1, 11), ' ');
        text += "  " + name + c.summary + "\n";
    }
    text += kUsageTail;
    // Windows has no manual pages: there each command's --help is the manual.
    const std::string manual = "%MANUAL%";
#ifdef _WIN32
    const char* const pointer = " Each command's --help\ndescribes its options.";
#else
    const char* const pointer = " See brenvald-sign(1).";
#endif
    text.replace(text.find(manual), manual.size(), pointer);
    return text;
}

const char* command_usage(const std::string& command) {
    const ConsoleCommand* c = find_console_command(command);
    return c ? c->usage : nullptr;
}

std::string version_text() {
    // Starting from a std::string makes each + a concatenation; two plain literals could not be
    // added. OpenSSL's own version text already begins with the library's name, which is why no
    // label precedes it as "libxml2 " does.
    return std::string("brenvald-sign ") + kProgramVersion + "\n" + "libxml2 " +
           dotted_libxml_version(xmlParserVersion) + "\n" + OpenSSL_version(OPENSSL_VERSION) +
           "\n";
}

}  // namespace brenvald
