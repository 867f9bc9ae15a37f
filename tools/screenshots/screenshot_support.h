#pragma once
// What the programs that draw the interface into PNG files share: letting the
// event loop run a while, and the main that checks its argument and reports
// what went wrong.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>

#include "brenvald/signing_gui/application_defaults.h"

namespace brenvald::testing {

// Runs the event loop (deferred deletions included) for about `ms` milliseconds.
inline void settle(int ms = 50) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    } while (t.elapsed() < ms);
}

// `PROGRAM DIR`: the application as the desktop program sets it up, then `run`
// with DIR made absolute. 2 for bad usage, 1 when `run` raises.
inline int screenshot_main(int argc, char** argv,
                           const std::function<int(const std::filesystem::path&)>& run) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    prepare_application_attributes();
    QApplication app(argc, argv);
    apply_application_defaults(app);
    try {
        return run(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace brenvald::testing
