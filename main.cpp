// The desktop program: the application object with its icon, right-to-left
// layout and font, the remote configuration, the main window, and the event
// loop whose value is the exit code.

#include <QApplication>

#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/startup/startup.h"

int main(int argc, char** argv) {
    brenvald::prepare_application_attributes();
    QApplication app(argc, argv);
    return brenvald::run_desktop_program(app);
}
