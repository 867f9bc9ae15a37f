// The desktop program: the application object with its icon, right-to-left
// layout and font, the main window, and the event loop whose value is the
// exit code.

#include <QApplication>
#include <QPointer>

#include "remote/remote_notification_handler.h"
#include "signing_gui/application_defaults.h"
#include "signing_gui/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    brenvald::apply_application_defaults(app);

    // The first poll runs before the window exists and may show notices or
    // queue a quit; the client and its notices live as long as the program.
    auto remote = brenvald::start_remote_configuration(app);

    // Deletes itself when closed; a quit request ends the loop with it open.
    QPointer<brenvald::BrenvaldApp> window = new brenvald::BrenvaldApp;
    window->show();
    const int code = app.exec();
    delete window;
    return code;
}
