#include "remote/quit_request.h"

#include <QCoreApplication>
#include <QTimer>

namespace brenvald {
namespace {

QuitRequester& quit_requester() {
    static QuitRequester requester = [] {
        QTimer::singleShot(100, [] { QCoreApplication::quit(); });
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
    if (quit_requester()) quit_requester()();
}

}  // namespace brenvald
