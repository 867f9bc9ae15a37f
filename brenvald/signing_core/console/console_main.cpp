#include <iostream>
#include <string>
#include <vector>

#include "brenvald/signing_core/console/console_commands.h"
#include "brenvald/signing_core/console/console_file_dialog.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // The dialogue prints Hebrew and symbols as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // argv is in the ANSI code page, which has no Hebrew on most systems:
    // the arguments are taken as Windows holds them, in UTF-16.
    std::vector<std::string> args;
    int wargc = 0;
    if (wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc)) {
        for (int i = 1; i < wargc; ++i) {
            int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string a(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
            if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
            args.push_back(std::move(a));
        }
        LocalFree(wargv);
    } else {
        args.assign(argv + 1, argv + argc);
    }
#else
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    return brenvald::run_console(args, std::cin, std::cout, std::cerr, brenvald::select_pdf_file);
}
