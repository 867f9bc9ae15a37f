#pragma once
// The console program's commands, on streams the tests can drive.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace brenvald {

// Without arguments the signing dialogue runs, with `select_pdf_file` as its
// open-file dialog; otherwise one of the commands for scripts.
int run_console(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, const std::function<std::string()>& select_pdf_file = {});

}  // namespace brenvald
