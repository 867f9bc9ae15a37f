// The real start-up with a stand-in for the person at the screen: it answers
// each notice by its close button half a second after it opened, closes a
// verification's result (saying its title row) as soon as it sees it, and
// closes the main window a second after it appeared (or as long as
// BRENVALD_DRIVER_CLOSE_MS says), once no dialog is open
// (saying each row of its list first); it says when it first sees the
// start-up splash, and whether the splash is still open beside the window. Everything else is the
// program's own start-up, event loop and quit. Lines for the test start with
// "driver: "; the program's own lines go to standard output as usual.

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTimer>
#include <cstdio>
#include <map>

#include "brenvald/remote/remote_notification_handler.h"
#include "brenvald/remote/startup_splash.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/verification_result_dialog.h"
#include "brenvald/startup/startup.h"

using namespace brenvald;

namespace {

void say(const QString& line) {
    std::printf("driver: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    prepare_application_attributes();
    QApplication app(argc, argv);

    // BRENVALD_DRIVER_CLOSE_MS: how long the window stays open (a second).
    bool given = false;
    const int asked = qEnvironmentVariableIntValue("BRENVALD_DRIVER_CLOSE_MS", &given);
    const int close_after_ms = given ? asked : 1000;
    std::map<QWidget*, QElapsedTimer> seen;
    bool splash_seen = false;
    QTimer person;
    person.setInterval(20);
    QObject::connect(&person, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            auto* notice = qobject_cast<RemoteNotificationDialog*>(w);
            auto* window = qobject_cast<BrenvaldApp*>(w);
            auto* splash = qobject_cast<StartupSplash*>(w);
            if (auto* result = qobject_cast<VerificationResultDialog*>(w)) {
                say("verification " + without_isolates(result->title_label()->text()));
                result->close_button()->click();
                continue;
            }
            if (splash) {
                if (!splash_seen) say("splash " + splash->heading());
                splash_seen = true;
                continue;
            }
            if (!notice && !window) continue;
            auto [it, fresh] = seen.try_emplace(w);
            if (fresh) {
                it->second.start();
                if (notice) {
                    say("notice " + notice->windowTitle());
                } else {
                    bool splash_open = false;
                    for (QWidget* other : QApplication::topLevelWidgets())
                        splash_open |= qobject_cast<StartupSplash*>(other) && other->isVisible();
                    say(splash_open ? "window shown beside the splash" : "window shown");
                }
            }
            if (notice && it->second.elapsed() >= 500) {
                seen.erase(it);  // a later notice may reuse the address
                notice->close_button()->click();
            } else if (window && it->second.elapsed() >= close_after_ms &&
                       !QApplication::activeModalWidget()) {
                QTreeWidget* list = window->document_tree();
                for (int i = 0; i < list->topLevelItemCount(); ++i)
                    say("row " + list->topLevelItem(i)->text(0) + ": " +
                        list->topLevelItem(i)->text(2));
                say("closing the window");
                window->close();
            }
        }
    });
    person.start();
    const int code = run_desktop_program(app);
    say(QString("exit %1").arg(code));
    return code;
}
