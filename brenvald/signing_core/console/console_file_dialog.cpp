#include "brenvald/signing_core/console/console_file_dialog.h"

#ifdef _WIN32

#include <windows.h>

#include <commdlg.h>

#include <stdexcept>
#include <string>

namespace brenvald {

namespace {
std::string to_utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}
}  // namespace

std::string select_pdf_file() {
    // Windows' own dialog, without an owner window: the console program has none.
    static const wchar_t kFilters[] =
        L"All files (*.*)\0*.*\0"
        L"PDF & Signed files (*.pdf *.signed)\0*.pdf;*.signed\0"
        L"PDF files (*.pdf)\0*.pdf\0"
        L"Signed files (*.signed)\0*.signed\0";
    // Room for a long path: the dialog fails rather than truncate one.
    std::wstring buffer(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = kFilters;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (GetOpenFileNameW(&ofn)) return to_utf8(buffer.c_str());
    if (DWORD err = CommDlgExtendedError())
        throw std::runtime_error("The file dialog failed (error " + std::to_string(err) + ")");
    return {};  // cancelled
}

}  // namespace brenvald

#else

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
    // The last parenthesised list is what the dialog matches by; the label
    // before it, shown alone, keeps its own.
    QStringList out;
    for (const QString& filter : filters) {
        QString patterns = filter.mid(filter.lastIndexOf('(') + 1).chopped(1);
        if (patterns == QLatin1String("*.*")) patterns = QStringLiteral("*");
        out << filter + QStringLiteral(" (") + patterns + QStringLiteral(")");
    }
    return out;
}

QFileDialog::Options console_file_dialog_options() {
    return QFileDialog::HideNameFilterDetails;
}

std::string select_pdf_file() {
    // A console program has no application object of its own until it needs a
    // dialog; the dialog then stands alone, without a parent window.
    std::unique_ptr<QApplication> app;
#ifndef __APPLE__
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

#endif
