#pragma once
// What every test of the remote client and the start-up shares, on Linux and
// on Windows: an offscreen application, and capture of the client's lines and
// quit requests.

#include <QApplication>
#include <QFont>
#include <string>
#include <vector>

#include "brenvald/remote/console_output.h"
#include "brenvald/remote/quit_request.h"
#include "tests/support/test_support.h"

namespace brenvald::testing {

inline QApplication& ensure_app() {
    static int argc = 1;
    static char name[] = "brenvald-remote-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        set_env("QT_QPA_PLATFORM", "offscreen");
        // The tests' own service is on 127.0.0.1; a proxy of the machine's
        // would not reach it. The proxy test sets its own.
        for (const char* name : {"https_proxy", "http_proxy", "all_proxy", "no_proxy"})
            unset_env(name);
        auto* made = new QApplication(argc, argv);
        // The font start-up sets on a desktop of the standard size; the
        // notices' titles are sized beside it.
        made->setFont(QFont(QStringLiteral("Arial"), 10));
        return made;
    }();
    return *app;
}

// Collects the lines and quit requests while it lives.
class Capture {
  public:
    Capture() {
        old_sink_ = set_console_sink([this](const std::string& l) { lines.push_back(l); });
        old_quit_ = set_quit_requester([this] { ++quits; });
    }
    ~Capture() {
        set_console_sink(old_sink_);
        set_quit_requester(old_quit_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines;
    int quits = 0;

  private:
    LineSink old_sink_;
    QuitRequester old_quit_;
};

inline bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace brenvald::testing
