/*
 * Sets up Qt in two steps around the creation of the application object: the scaling attributes
 * before it, then the look and the translation, which need the object.
 */
#include "brenvald/signing_gui/application_defaults.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "brenvald/qt_style/button_style.h"
#include "brenvald/qt_style/font_size.h"

namespace brenvald {

void prepare_application_attributes() {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void apply_application_defaults(QApplication& app) {
    app.setWindowIcon(QIcon(QString::fromUtf8(kWindowIconPath)));
    app.setLayoutDirection(Qt::RightToLeft);
    app.setFont(application_font(desktop_font()));
    apply_button_style();
    install_qt_translation(app);
}

bool install_qt_translation(QApplication& app) {
    static QTranslator* installed = nullptr;
    // A repeated call ends here, so the same texts are not loaded and installed twice.
    if (installed) return true;
    // The application owns the translator, since installTranslator does not take ownership.
    auto* translator = new QTranslator(&app);
    const QString name = QStringLiteral("qtbase_he");
    // The second folder is tried only when the first load fails.
    if (translator->load(name, QApplication::applicationDirPath() + "/translations") ||
        translator->load(name, QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(translator);
        installed = translator;
        return true;
    }
    delete translator;
    return false;
}

}  // namespace brenvald
