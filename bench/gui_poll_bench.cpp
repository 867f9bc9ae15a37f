// The window while a poll of the remote configuration waits for a slow
// service, for bench/bench_gui_poll.sh. Under X (Xvfb), key presses are sent
// to the window every 20 ms through the X server, as a user's come, and a 1 ms
// timer measures how long the interface thread's event loop was kept from
// running. Prints, for the hourly poll (in the background) and then for the
// poll that start-up waits for, "MODE LONGEST_STALL_MS LONGEST_KEY_WAIT_MS
// KEYS POLL_MS".
//   gui_poll_bench URL CA_BUNDLE CACHE_DIR

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "bench/x_key_sender.h"
#include "brenvald/remote/console_output.h"
#include "brenvald/remote/remote_config_manager.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/main_window.h"

using namespace brenvald;
using Clock = std::chrono::steady_clock;

namespace {

// Key presses in flight: sent by the X thread, taken by the interface thread.
struct Presses {
    std::mutex mutex;
    std::deque<Clock::time_point> sent;
    double longest_ms = 0;
    int handled = 0;
};

class KeyWatch : public QObject {
  public:
    explicit KeyWatch(Presses& p) : presses_(p) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            std::lock_guard<std::mutex> lock(presses_.mutex);
            if (!presses_.sent.empty()) {
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - presses_.sent.front())
                        .count();
                presses_.sent.pop_front();
                presses_.longest_ms = std::max(presses_.longest_ms, ms);
                ++presses_.handled;
            }
        }
        return false;
    }

  private:
    Presses& presses_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL CA_BUNDLE CACHE_DIR\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    apply_application_defaults(app);
    set_console_sink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });

    auto* window = new BrenvaldApp;
    RemoteConfigOptions options;
    options.ca_bundle = argv[2];
    RemoteConfigManager remote("1.0.0", argv[1], "bench_token_abcdefghij_12", argv[3], 60, options);
    {
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }

    for (const bool background : {true, false}) {
        Presses presses;
        KeyWatch watch(presses);
        app.installEventFilter(&watch);

        qint64 longest = 0;
        QElapsedTimer since_tick;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longest = std::max(longest, since_tick.nsecsElapsed());
            since_tick.restart();
        });
        std::atomic<bool> stop{false};
        const auto x_window = static_cast<unsigned long>(window->winId());
        std::thread sender([&presses, &stop, x_window] {
            bench::send_key_presses(
                x_window, 20,
                [&presses] {
                    std::lock_guard<std::mutex> lock(presses.mutex);
                    presses.sent.push_back(Clock::now());
                },
                stop);
        });

        QElapsedTimer poll;
        probe.start();
        since_tick.start();
        poll.start();
        if (background) {
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, [&] {
                if (!remote.poll_in_progress()) loop.quit();
            });
            check.start(5);
            // The timer's own slot, inside the loop: its time counts as a stall too.
            QTimer::singleShot(0, &remote, [&] {
                QMetaObject::invokeMethod(&remote.timer, "timeout", Qt::DirectConnection);
            });
            loop.exec();
        } else {
            remote.check_remote_config();
        }
        const qint64 poll_ns = poll.nsecsElapsed();
        longest = std::max(longest, since_tick.nsecsElapsed());

        stop = true;
        sender.join();
        // The presses still queued are handled now, and their wait counted.
        QEventLoop drain;
        QTimer::singleShot(300, &drain, &QEventLoop::quit);
        drain.exec();
        probe.stop();
        app.removeEventFilter(&watch);
        std::printf("%s %.1f %.1f %d %.0f\n", background ? "background" : "waited", longest / 1e6,
                    presses.longest_ms, presses.handled, poll_ns / 1e6);
        std::fflush(stdout);
    }
    window->close();
    return 0;
}
