#pragma once
// The console program's help texts and its version lines. The manual page
// (man/brenvald-sign.1) describes the same commands and options.

#include <string>

namespace brenvald {

// Every command in a few lines, the options every command takes and the
// exit codes (demo-cert only where there is a store of our own).
std::string full_usage();

// The usage of one command ("sign", "verify", ...); null for an unknown one.
const char* command_usage(const std::string& command);

// "brenvald-sign 1.0.0", then the libxml2 and OpenSSL versions it runs with.
std::string version_text();

}  // namespace brenvald
