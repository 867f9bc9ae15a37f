#include "signing_core/console/console_file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace brenvald {

QStringList console_file_filters() {
    const QStringList filters = {
        QStringLiteral("All files (*.*)"),
        QStringLiteral("PDF & Signed files (*.pdf *.signed)"),
        QStringLiteral("PDF files (*.pdf)"),
        QStringLiteral("Signed files (*.signed)"),
    };
#ifdef _WIN32
    return filters;
#else
    // The last parenthesised list is what the dialog matches by; the label
    // before it, shown alone, keeps its own.
    QStringList out;
    for (const QString& filter : filters) {
        QString patterns = filter.mid(filter.lastIndexOf('(') + 1).chopped(1);
        if (patterns == QLatin1String("*.*")) patterns = QStringLiteral("*");
        out << filter + QStringLiteral(" (") + patterns + QStringLiteral(")");
    }
    return out;
#endif
}

QFileDialog::Options console_file_dialog_options() {
#ifdef _WIN32
    return {};
#else
    return QFileDialog::HideNameFilterDetails;
#endif
}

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
    QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                console_file_filters().join(QStringLiteral(";;")),
                                                nullptr, console_file_dialog_options());
    return path.toStdString();
}

}  // namespace brenvald
