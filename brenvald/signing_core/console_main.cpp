/*
 * Hands the arguments after the program's name and the standard streams to run_console(), whose
 * result becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "console_commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return brenvald::run_console(args, std::cin, std::cout, std::cerr);
}
