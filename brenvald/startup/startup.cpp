#include "brenvald/startup/startup.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "brenvald/remote/quit_request.h"
#include "brenvald/remote/remote_notification_handler.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/main_window.h"

namespace brenvald {

int run_event_loop(QApplication& app) {
    if (quit_delivered()) QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

int run_desktop_program(QApplication& app) {
    apply_application_defaults(app);

    // The first poll runs before the window exists and may show notices or
    // queue a quit; the client and its notices live as long as the program.
    RemoteConfiguration remote = start_remote_configuration(app);

    // Deletes itself when closed; a quit request ends the loop with it open.
    QPointer<BrenvaldApp> window = new BrenvaldApp;
    window->show();
    remote.splash.reset();  // its wait is over
    const int code = run_event_loop(app);
    delete window;
    return code;
}

}  // namespace brenvald
