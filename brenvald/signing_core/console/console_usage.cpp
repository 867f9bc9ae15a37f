#include "brenvald/signing_core/console/console_usage.h"

#include <libxml/parser.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "brenvald/version.h"
#include "brenvald/signing_core/console/local_store.h"

namespace brenvald {

namespace {

const char* const kFullUsage =
    "Usage: brenvald-sign [COMMAND [OPTION...] [--] [FILE...]]\n"
    "\n"
    "Without a command, signs one file in a dialogue: debug mode, the file, the\n"
    "certificate.\n"
    "\n"
    "Commands:\n"
    "  sign       sign PDF files, or add a signature to signed documents\n"
    "  verify     check every signature of signed documents and who made it\n"
    "  extract    write the original file that a signed document carries\n"
    "  certs      list the certificates the selection offers\n"
    "%DEMO%"
    "  version    print the versions of the program and its libraries (--version)\n"
    "  help       print this text, or a command's: help COMMAND (COMMAND --help)\n"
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
    "line); messages and warnings to standard error. See brenvald-sign(1).\n";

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
    "signatures on top, beside FILE under the name the document gives (never over\n"
    "an existing file).\n"
    "\n"
    "  -o, --output PATH  write it to PATH instead (replacing PATH)\n"
    "  -f, --force        extract even when a level's signatures are not all valid\n"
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
    "with.\n";

const char* const kHelpUsage =
    "Usage: brenvald-sign help [COMMAND]\n"
    "\n"
    "Prints the program's usage, or the usage of COMMAND.\n";

// "21004" (libxml2's run-time version) as "2.10.4".
std::string dotted_libxml_version(const char* digits) {
    long n = std::strtol(digits ? digits : "0", nullptr, 10);
    return std::to_string(n / 10000) + "." + std::to_string(n / 100 % 100) + "." +
           std::to_string(n % 100);
}

}  // namespace

std::string full_usage() {
    // Only where the program has a certificate store of its own.
    std::string text = kFullUsage;
    const std::string mark = "%DEMO%";
    text.replace(text.find(mark), mark.size(),
                 has_local_store()
                     ? "  demo-cert  create a TEST certificate in the certificate store\n"
                     : "");
    return text;
}

const char* command_usage(const std::string& command) {
    struct Entry {
        const char* name;
        const char* text;
    };
    static const Entry entries[] = {
        {"sign", kSignUsage},     {"verify", kVerifyUsage},       {"extract", kExtractUsage},
        {"certs", kCertsUsage},   {"demo-cert", kDemoCertUsage}, {"version", kVersionUsage},
        {"help", kHelpUsage},
    };
    if (command == "demo-cert" && !has_local_store()) return nullptr;
    for (const Entry& e : entries)
        if (command == e.name) return e.text;
    return nullptr;
}

std::string version_text() {
    return std::string("brenvald-sign ") + kProgramVersion + "\n" + "libxml2 " +
           dotted_libxml_version(xmlParserVersion) + "\n" + OpenSSL_version(OPENSSL_VERSION) +
           "\n";
}

}  // namespace brenvald
