/*
 * Hands lines to one process-wide sink, at first standard output flushed after every line;
 * replacing it returns the old one, and an empty sink drops lines.
 */
#include "brenvald/remote/console_output.h"

#include <iostream>

namespace brenvald {
namespace {

LineSink& console_sink() {
    static LineSink sink = [](const std::string& line) { std::cout << line << std::endl; };
    return sink;
}

}  // namespace

LineSink set_console_sink(LineSink sink) {
    LineSink old = std::move(console_sink());
    console_sink() = std::move(sink);
    return old;
}

void write_console_line(const std::string& utf8_line) {
    if (console_sink()) console_sink()(utf8_line);
}

}  // namespace brenvald
