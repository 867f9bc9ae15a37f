/*
 * Keeps one replaceable callable that ends the program, and two flags that the default callable
 * alone sets: `requested` at once, `delivered` when its timer fires.
 */
#include "brenvald/remote/quit_request.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>

namespace brenvald {
namespace {

std::atomic<bool> requested{false};
std::atomic<bool> delivered{false};

QuitRequester& quit_requester() {
    static QuitRequester requester = [] {
        requested = true;
        QTimer::singleShot(100, [] {
            delivered = true;
            QCoreApplication::quit();
        });
    };
    return requester;
}

}  // namespace

QuitRequester set_quit_requester(QuitRequester requester) {
    QuitRequester old = std::move(quit_requester());
    quit_requester() = std::move(requester);
    return old;
}

void request_application_quit() {
    // An empty requester turns the request into a no-op instead of raising std::bad_function_call.
    if (quit_requester()) quit_requester()();
}

bool quit_requested() {
    return requested;
}

bool quit_delivered() {
    return delivered;
}

}  // namespace brenvald
