// One real poll of the remote configuration client against a service given
// on the command line, measured: for bench/bench_remote_hostile.sh.
// Usage: remote_hostile_bench URL CA_BUNDLE CACHE_DIR
// Prints: milliseconds of the poll, the cache file's size after it (-1 when
// there is none), and the client's first line.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "brenvald/remote/console_output.h"
#include "brenvald/remote/remote_config_manager.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL CA_BUNDLE CACHE_DIR\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::string first_line;
    brenvald::set_console_sink([&](const std::string& line) {
        if (first_line.empty()) first_line = line.substr(0, 160);
    });
    brenvald::RemoteConfigOptions options;
    options.ca_bundle = argv[2];
    brenvald::RemoteConfigManager manager("1.0.0", argv[1], "bench_token_abcdefghij_12", argv[3],
                                          60, options);
    QElapsedTimer timer;
    timer.start();
    manager.check_remote_config();
    const qint64 ms = timer.elapsed();
    std::error_code ec;
    const auto size = std::filesystem::file_size(manager.local_config_path, ec);
    std::printf("%lld %lld %s\n", static_cast<long long>(ms), ec ? -1LL : static_cast<long long>(size),
                first_line.empty() ? "(no line)" : first_line.c_str());
    return 0;
}
