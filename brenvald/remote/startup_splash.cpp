/*
 * Builds a small frameless window with the application's icon beside a bold heading and a status
 * line. The constructor does all the work and leaves the window hidden, so the caller shows it;
 * heading() and status() read the text back from the labels.
 */
#include "brenvald/remote/startup_splash.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "brenvald/qt_style/font_size.h"

namespace brenvald {

StartupSplash::StartupSplash()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    // Never the active window: the first poll's notices come without a
    // parent, above it, and it takes no keys or clicks meant for them.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName("startup_splash");
    setWindowTitle(QString::fromUtf8("התוכנה מופעלת"));

    auto* frame = new QFrame(this);
    frame->setObjectName("startup_splash_frame");
    // The rule names the frame's id because QLabel is itself a QFrame: a rule for the class would
    // draw the border around the labels too.
    frame->setStyleSheet(
        "#startup_splash_frame { background-color: white; border: 1px solid #9e9e9e; }");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(14);
    auto* icon = new QLabel(frame);
    const QIcon app_icon = QApplication::windowIcon();
    if (!app_icon.isNull()) icon->setPixmap(app_icon.pixmap(48, 48));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    heading_ = new QLabel(QString::fromUtf8("התוכנה מופעלת"), frame);
    heading_->setStyleSheet("font-weight: bold; " + font_size_rule(10.5));
    status_ = new QLabel(QString::fromUtf8("בודקת את הגדרות התצורה, אנא המתינו…"), frame);
    text->addWidget(heading_);
    text->addWidget(status_);
    row->addLayout(text, 1);

    setMinimumWidth(340);
    // The size must be settled before the move, which subtracts the window's own centre. A 340 by
    // 100 window on a 1920 by 1040 area goes to 959 - 169 = 790 and 519 - 49 = 470.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QString StartupSplash::heading() const {
    return heading_->text();
}

QString StartupSplash::status() const {
    return status_->text();
}

}  // namespace brenvald
