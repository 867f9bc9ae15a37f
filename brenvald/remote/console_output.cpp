#include "brenvald/remote/console_output.h"

#include <QDateTime>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "brenvald/common/app_folders.h"
#include "brenvald/common/files.h"
#include "brenvald/common/logging.h"

namespace brenvald {
namespace {

// A GUI program's standard output reaches no one on Windows: each line also
// goes to the log file beside the client's cache, with the time, and to the
// program's log (its panel shows it once the window is open).
void write_everywhere(const std::string& line) {
    std::cout << line << std::endl;
    engine_logger().info(line);
    static std::mutex mutex;
    std::lock_guard<std::mutex> hold(mutex);
    std::error_code ec;
    const std::filesystem::path dir = remote_log_file().parent_path();
    std::filesystem::create_directories(dir, ec);
    if (std::FILE* f = open_file(remote_log_file().u8string(), "ab")) {
        const std::string stamp =
            QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
        std::fprintf(f, "%s %s\n", stamp.c_str(), line.c_str());
        std::fclose(f);
    }
}

LineSink& console_sink() {
    static LineSink sink = write_everywhere;
    return sink;
}

}  // namespace

std::filesystem::path remote_log_file() {
    return app_data_folder() / "Velmora" / "remote_config.log";
}

LineSink set_console_sink(LineSink sink) {
    LineSink old = std::move(console_sink());
    console_sink() = std::move(sink);
    return old;
}

void write_console_line(const std::string& utf8_line) {
    if (console_sink()) console_sink()(utf8_line);
}

}  // namespace brenvald
