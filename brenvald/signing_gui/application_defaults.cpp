#include "signing_gui/application_defaults.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

namespace brenvald {

void apply_application_defaults(QApplication& app) {
    app.setWindowIcon(QIcon(QString::fromUtf8(kWindowIconPath)));
    app.setLayoutDirection(Qt::RightToLeft);
    app.setFont(QFont("Arial", 10));
}

}  // namespace brenvald
