#pragma once
// The remote client's and the notices' lines: Hebrew, one per event, on
// standard output, in the program's log and in remote_log_file(), unless a
// test collects them.

#include <filesystem>
#include <functional>
#include <string>

namespace brenvald {

using LineSink = std::function<void(const std::string& utf8_line)>;
// Replaces the sink and returns the previous one.
LineSink set_console_sink(LineSink sink);
void write_console_line(const std::string& utf8_line);

// Velmora\remote_config.log in the user's application-data folder
// (%APPDATA% on Windows), beside the client's cache; appended to, one line
// per event with its local time.
std::filesystem::path remote_log_file();

}  // namespace brenvald
