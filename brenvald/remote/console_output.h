#pragma once
// The remote client's and the notices' lines: Hebrew, one per event, on
// standard output unless a test collects them.

#include <functional>
#include <string>

namespace brenvald {

using LineSink = std::function<void(const std::string& utf8_line)>;
// Replaces the sink and returns the previous one.
LineSink set_console_sink(LineSink sink);
void write_console_line(const std::string& utf8_line);

}  // namespace brenvald
