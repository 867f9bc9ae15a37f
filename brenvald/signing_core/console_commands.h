#pragma once
// The console program's commands, on streams the tests can drive.

#include <iosfwd>
#include <string>
#include <vector>

namespace brenvald {

int run_console(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err);

}  // namespace brenvald
