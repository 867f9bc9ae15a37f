// The desktop interface started alone, for working on the window: the
// application with right-to-left layout, Arial at 10 points and Qt's own
// texts in Hebrew, and the main window; no icon and no remote configuration.

#include <QApplication>
#include <QFont>

#include "brenvald/qt_style/font_size.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/main_window.h"

int main(int argc, char** argv) {
    brenvald::prepare_application_attributes();
    QApplication app(argc, argv);
    app.setLayoutDirection(Qt::RightToLeft);
    app.setFont(brenvald::application_font(brenvald::desktop_font()));
    brenvald::install_qt_translation(app);
    // Shows itself and is deleted when closed, which ends the loop.
    new brenvald::BrenvaldApp;
    return app.exec();
}
