#pragma once
// What each console command does, with its options read (console_table.cpp
// names them); each returns the exit status.

#include <iosfwd>

#include "brenvald/signing_core/console/console_options.h"

namespace brenvald {

int command_sign(const ParsedOptions& o, std::ostream& out, std::ostream& err);
int command_verify(const ParsedOptions& o, std::ostream& out, std::ostream& err);
int command_extract(const ParsedOptions& o, std::ostream& out, std::ostream& err);
int command_certs(const ParsedOptions& o, std::ostream& out, std::ostream& err);
int command_demo_cert(const ParsedOptions& o, std::ostream& out, std::ostream& err);
int command_version(const ParsedOptions& o, std::ostream& out, std::ostream& err);
int command_help(const ParsedOptions& o, std::ostream& out, std::ostream& err);

}  // namespace brenvald
