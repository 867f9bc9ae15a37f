// Renders every kind of notice, and the start-up splash, offscreen into PNG
// files, for review.
// Usage: brenvald-notice-screenshots DIR

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "brenvald/qt_style/button_style.h"
#include "brenvald/remote/remote_notification_handler.h"
#include "brenvald/remote/startup_splash.h"

namespace {

// One row describes one picture: `file` names the PNG inside DIR, and the other fields go to the
// `RemoteNotificationDialog` constructor in the order they stand here. `main` fills a table of
// these rows and for each one builds, shows, grabs and saves a dialog; the splash follows once the
// table is done. The first picture that cannot be saved ends the run with 1, leaving the earlier
// ones on disk.
struct Notice {
    const char* file;
    const char* title;
    // UTF-8, and may hold markup: the first row uses `<b>` and `<br>`.
    const char* message;
    const char* type;
    bool blocking;
    // Set together with `action_url` or not at all: each row gives both or neither.
    std::optional<QString> action_text;
    std::optional<QString> action_url;
    // False in every blocking row; among the others only notice_info_no_checkbox.png turns it off.
    bool dont_show_again;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setLayoutDirection(Qt::RightToLeft);
    app.setFont(QFont("Arial", 10));
    brenvald::apply_button_style();  // as the program's start-up does
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) return 1;

    const QString link = "https://example.org/download";
    const Notice notices[] = {
        {"notice_info.png", "הודעת מערכת", "שלום! זוהי <b>הודעה</b> לבדיקה.<br>שורה שנייה.", "info",
         false, std::nullopt, std::nullopt, true},
        {"notice_info_no_checkbox.png", "הודעת מערכת", "הודעה ללא תיבת סימון.", "info", false,
         std::nullopt, std::nullopt, false},
        {"notice_warning.png", "אזהרה", "השרת יעבור תחזוקה הלילה.", "warning", false,
         QString("פרטים נוספים"), link, true},
        {"notice_error.png", "שגיאה", "אירעה תקלה בשירות.", "error", false, std::nullopt,
         std::nullopt, true},
        {"notice_update.png", "עדכון חדש זמין",
         "גרסה 2.0.0 תהפוך לנדרשת בעוד 3 ימים. מומלץ לעדכן בהקדם.", "update", false,
         QString("הורד עדכון"), link, true},
        {"notice_blocking.png", "הודעה חוסמת", "יש לסגור את התוכנה.", "warning", true,
         QString("פרטים"), link, false},
        {"notice_app_disabled.png", "האפליקציה הושבתה", "האפליקציה הושבתה על ידי המנהל", "error",
         true, std::nullopt, std::nullopt, false},
        {"notice_link.png", "הודעת מערכת",
         "לפרטים נוספים על הגרסה החדשה של Brenvald יש לבקר בכתובת "
         "<a href='https://example.org/downloads/brenvald/latest'>"
         "https://example.org/downloads/brenvald/latest</a> או לפנות לתמיכה.",
         "info", false, std::nullopt, std::nullopt, true},
        {"notice_update_required.png", "עדכון נדרש",
         "גרסה 2.0.0 נדרשת כעת. יש לעדכן כדי להמשיך להשתמש באפליקציה.", "error", true,
         QString("הורד עדכון"), link, false},
    };
    for (const auto& n : notices) {
        brenvald::RemoteNotificationDialog dialog(QString::fromUtf8(n.title),
                                                  QString::fromUtf8(n.message), n.type, n.blocking,
                                                  n.action_text, n.action_url, n.dont_show_again);
        dialog.adjustSize();
        dialog.show();
        const QString path = dir.filePath(n.file);
        if (!dialog.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        dialog.hide();
        std::printf("%s\n", qPrintable(path));
    }

    // The start-up splash, which stands before the notices of the first poll.
    app.setWindowIcon(QIcon("resources/VelmoraLogo.ico"));
    brenvald::StartupSplash splash;
    splash.show();
    const QString splash_path = dir.filePath("startup_splash.png");
    if (!splash.grab().save(splash_path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(splash_path));
        return 1;
    }
    std::printf("%s\n", qPrintable(splash_path));
    return 0;
}
