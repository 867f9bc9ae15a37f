#include "brenvald/signing_core/console/console_table.h"

#include <algorithm>

#include "brenvald/signing_core/console/console_handlers.h"
#include "brenvald/signing_core/console/local_store.h"

namespace brenvald {

namespace {

const char* const kSignUsage =
    "Usage: brenvald-sign sign (--cert-info CERT.json | --cert THUMBPRINT) [OPTION...]\n"
    "                          [--] FILE...\n"
    "\n"
    "Signs each FILE to FILE.signed. The files of one run form one batch: the key is\n"
    "reached, and the PIN asked, once. Without --parallel or --on-top every FILE gets\n"
    "a first signature (a FILE that is already a signed document is wrapped as a new\n"
    "document, with a warning).\n"
    "\n"
    "  --cert-info CERT.json  the certificate record to sign with (demo-cert writes one)\n"
    "  --cert THUMBPRINT      the certificate of the store with that SHA-1 thumbprint\n"
    "  --parallel             add a signature beside those of each signed document\n"
    "  --on-top               sign each signed document as a whole\n"
    "  --require-choice       refuse a signed document given without --parallel or\n"
    "                         --on-top\n"
    "  -o, --output FILE      write the signed document of the one FILE there\n"
    "  --output-dir DIR       write each FILE.signed into DIR\n"
    "  -f, --force            replace outputs that exist (else they are refused)\n"
    "  --algorithm NAME       rsa-sha1 (the format's, the default) or rsa-sha256\n"
    "  --json                 one result record per FILE (path, output, status,\n"
    "                         reason, code, signer)\n"
    "  -q, -v, --debug, -h    as for every command\n"
    "\n"
    "One line per FILE: \"Signed: FILE -> OUTPUT\", \"Failed: FILE: REASON\" or\n"
    "\"Not reached: FILE\"; then a summary on standard error.\n"
    "Exit status: 0 every FILE signed, 1 any failed, 2 bad usage, 130 interrupted.\n";

const char* const kVerifyUsage =
    "Usage: brenvald-sign verify [--json] [--require-trusted] [OPTION...] [--] FILE...\n"
    "\n"
    "Checks every signature of each FILE, and whether each signer's certificate\n"
    "comes from an authority this installation trusts.\n"
    "\n"
    "  --json             one result record per FILE (JSON Lines)\n"
    "  --require-trusted  fail unless every signer is valid and trusted\n"
    "  -q, -v, --debug, -h  as for every command\n"
    "\n"
    "Exit status: 0 every FILE valid (and trusted with --require-trusted), 1 otherwise\n"
    "(a FILE that cannot be read included), 2 bad usage.\n";

const char* const kExtractUsage =
    "Usage: brenvald-sign extract [--output PATH] [--force] [OPTION...] [--] FILE\n"
    "\n"
    "Writes the original file that the signed document FILE carries, unwrapping\n"
    "signatures on top, beside FILE under the name the document gives, or to PATH.\n"
    "A file that exists there is replaced only with --force.\n"
    "\n"
    "  -o, --output PATH  write it to PATH instead\n"
    "  -f, --force        replace a file that exists, and extract even when a\n"
    "                     level's signatures are not all valid\n"
    "  -q, -v, --debug, -h  as for every command\n"
    "\n"
    "Exit status: 0 extracted, 1 not extracted, 2 bad usage.\n";

const char* const kCertsUsage =
    "Usage: brenvald-sign certs [--json] [OPTION...]\n"
    "\n"
    "Lists the certificates the selection offers: thumbprint, subject, validity.\n"
    "\n"
    "  --json  one certificate record per line, with \"usable\" (valid today)\n"
    "  -q, -v, --debug, -h  as for every command\n"
    "\n"
    "Exit status: 0 listed, 1 no certificate, 2 bad usage.\n";

const char* const kDemoCertUsage =
    "Usage: brenvald-sign demo-cert [--output FILE] [OPTION...]\n"
    "\n"
    "Creates a self-signed TEST certificate, valid for a year, with its private key in\n"
    "the certificate store, and writes its certificate record (for sign --cert-info)\n"
    "to standard output or FILE. Not for real signatures.\n"
    "\n"
    "  -o, --output FILE  write the record to FILE\n"
    "  -q, -v, --debug, -h  as for every command\n"
    "\n"
    "Exit status: 0 created, 1 not created, 2 bad usage.\n";

const char* const kVersionUsage =
    "Usage: brenvald-sign version (or brenvald-sign --version)\n"
    "\n"
    "Prints the program's version and the versions of libxml2 and OpenSSL it runs\n"
    "with.\n"
    "\n"
    "Exit status: 0 printed, 2 bad usage.\n";

const char* const kHelpUsage =
    "Usage: brenvald-sign help [COMMAND]\n"
    "\n"
    "Prints the program's usage, or the usage of COMMAND.\n"
    "\n"
    "Exit status: 0 printed, 2 bad usage (a COMMAND that does not exist).\n";

}  // namespace

const std::vector<ConsoleCommand>& console_commands() {
    static const std::vector<ConsoleCommand> all = [] {
        std::vector<ConsoleCommand> commands = {
            {"sign",
             "sign PDF files, or add a signature to signed documents",
             {{"--cert-info", 0, true},
              {"--cert", 0, true},
              {"--parallel", 0, false},
              {"--on-top", 0, false},
              {"--require-choice", 0, false},
              {"--output", 'o', true},
              {"--output-dir", 0, true},
              {"--force", 'f', false},
              {"--algorithm", 0, true},
              {"--json", 0, false}},
             kSignUsage,
             command_sign},
            {"verify",
             "check every signature of signed documents and who made it",
             {{"--json", 0, false}, {"--require-trusted", 0, false}},
             kVerifyUsage,
             command_verify},
            {"extract",
             "write the original file that a signed document carries",
             {{"--output", 'o', true}, {"--force", 'f', false}},
             kExtractUsage,
             command_extract},
            {"certs",
             "list the certificates the selection offers",
             {{"--json", 0, false}},
             kCertsUsage,
             command_certs},
            {"demo-cert",
             "create a TEST certificate in the certificate store",
             {{"--output", 'o', true}},
             kDemoCertUsage,
             command_demo_cert},
            {"version",
             "print the versions of the program and its libraries (--version)",
             {},
             kVersionUsage,
             command_version},
            {"help",
             "print this text, or a command's: help COMMAND (COMMAND --help)",
             {},
             kHelpUsage,
             command_help},
        };
        // Where the store is the system's, a test certificate would land
        // where Windows PowerShell never looks.
        if (!has_local_store())
            commands.erase(std::remove_if(commands.begin(), commands.end(),
                                          [](const ConsoleCommand& c) {
                                              return std::string(c.name) == "demo-cert";
                                          }),
                           commands.end());
        return commands;
    }();
    return all;
}

const ConsoleCommand* find_console_command(const std::string& name) {
    for (const ConsoleCommand& c : console_commands())
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace brenvald
