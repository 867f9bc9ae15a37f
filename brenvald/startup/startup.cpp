#include "brenvald/startup/startup.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include "brenvald/remote/quit_request.h"
#include "brenvald/remote/remote_notification_handler.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/startup/instance_channel.h"

namespace brenvald {

int run_event_loop(QApplication& app) {
    if (quit_delivered()) QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

QStringList files_of_arguments(const QStringList& arguments) {
    // Qt has taken its own options out of the list already.
    QStringList files;
    bool options_end = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (!options_end && a == QLatin1String("--")) {
            options_end = true;
            continue;
        }
        files << QFileInfo(a).absoluteFilePath();
    }
    return files;
}

int run_desktop_program(QApplication& app) {
    const QStringList files = files_of_arguments(app.arguments());
    // A window of this user is open already: it takes the files, and this
    // start is over before it polls or shows anything.
    if (hand_files_to_running_window(files)) return 0;
    apply_application_defaults(app);

    // The first poll runs before the window exists and may show notices or
    // queue a quit; the client and its notices live as long as the program.
    RemoteConfiguration remote = start_remote_configuration(app);

    // Deletes itself when closed; a quit request ends the loop with it open.
    QPointer<BrenvaldApp> window = new BrenvaldApp;
    window->show();
    // Later starts' files come here (the channel lives as long as the window).
    new InstanceChannel(window);
    remote.splash.reset();  // its wait is over
    // Once the loop runs, so that a verification's dialog stands over the
    // window the way it does after a click.
    if (!files.isEmpty())
        QTimer::singleShot(0, window, [window, files] { window->open_files(files); });
    const int code = run_event_loop(app);
    delete window;
    return code;
}

}  // namespace brenvald
