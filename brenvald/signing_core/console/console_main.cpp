#include <iostream>
#include <string>
#include <vector>

#include "signing_core/console/console_commands.h"
#include "signing_core/console/console_file_dialog.h"

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // The dialogue prints Hebrew and symbols as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    return brenvald::run_console(args, std::cin, std::cout, std::cerr, brenvald::select_pdf_file);
}
