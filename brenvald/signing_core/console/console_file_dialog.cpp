#include "signing_core/console/console_file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace brenvald {

std::string select_pdf_file() {
    // A console program has no application object of its own until it needs a
    // dialog; the dialog then stands alone, without a parent window.
    std::unique_ptr<QApplication> app;
#if !defined(_WIN32) && !defined(__APPLE__)
    // Without a display Qt would end the process; say why instead.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (!QApplication::instance() && !set("DISPLAY") && !set("WAYLAND_DISPLAY") &&
        !set("QT_QPA_PLATFORM"))
        throw std::runtime_error("No display for the file dialog (DISPLAY is not set)");
#endif
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "brenvald-sign";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    const QStringList filters = {
        QStringLiteral("All files (*.*)"),
        QStringLiteral("PDF & Signed files (*.pdf *.signed)"),
        QStringLiteral("PDF files (*.pdf)"),
        QStringLiteral("Signed files (*.signed)"),
    };
    QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                filters.join(QStringLiteral(";;")));
    return path.toStdString();
}

}  // namespace brenvald
