// The main window as Windows shows it under the user's display scaling, with
// Windows' own platform: `window_dpi_check_win SCALE DIR` starts the
// application as the program does, opens the main window, and checks what
// Qt made of the screen's DPI: the window's device pixel ratio is SCALE, the
// window is SCALE times its size in real pixels on the screen, the fonts are
// as large as at 100 % in the window's units, the title icon is drawn from a
// pixmap SCALE times as large, and the header's title is whole beside the
// logo; the question's sign button is painted under Windows' own style. It
// writes DIR/window.png (the window as grabbed), DIR/screen.png (the
// whole screen, with the frame Windows draws) and DIR/result.txt (one line
// per check, "ok: " or "FAIL: ", then "exit N"), and exits with the number
// of failed checks; started through a Wine desktop the exit code is lost,
// hence the file.

#include <windows.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QProxyStyle>
#include <QStyle>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QWindow>
#include <cmath>
#include <cstdio>

#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/signature_type_dialog.h"

using namespace brenvald;

namespace {

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// The style under the application's proxy (brenvald/qt_style).
QString style_name() {
    QStyle* style = QApplication::style();
    if (auto* proxy = qobject_cast<QProxyStyle*>(style)) style = proxy->baseStyle();
    return style->objectName();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCALE DIR\n", argv[0]);
        return 2;
    }
    const double scale = std::atof(argv[1]);
    const QString dir = QString::fromLocal8Bit(argv[2]);
    prepare_application_attributes();
    QApplication app(argc, argv);
    apply_application_defaults(app);

    QFile file(dir + "/result.txt");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    int failures = 0;
    auto check = [&](bool ok, const QString& what) {
        out << (ok ? "ok: " : "FAIL: ") << what << "\n";
        out.flush();
        failures += ok ? 0 : 1;
    };
    auto close_to = [](double a, double b) { return std::abs(a - b) <= 0.02 * b + 1; };

    auto* window = new BrenvaldApp;
    settle(1500);  // shown, placed and fitted to the screen's free area
    QScreen* screen = window->screen();
    check(QGuiApplication::platformName() == "windows",
          "the platform is " + QGuiApplication::platformName());
    check(std::abs(window->devicePixelRatioF() - scale) < 0.01,
          QString("the window's device pixel ratio is %1 (screen: %2 logical dpi, %3 physical, "
                  "%4x%5 logical pixels)")
              .arg(window->devicePixelRatioF())
              .arg(screen->logicalDotsPerInch())
              .arg(screen->physicalDotsPerInch())
              .arg(screen->geometry().width())
              .arg(screen->geometry().height()));

    // The size Windows gives the window, in the screen's own pixels.
    RECT client{};
    GetClientRect(reinterpret_cast<HWND>(window->winId()), &client);
    const int native_width = client.right - client.left, native_height = client.bottom - client.top;
    check(close_to(native_width, window->width() * scale) && close_to(native_height, window->height() * scale),
          QString("the window is %1x%2 on the screen for %3x%4 of its own units")
              .arg(native_width)
              .arg(native_height)
              .arg(window->width())
              .arg(window->height()));

    // 10 points at 100 % are 13 pixels: so they stay in the window's units,
    // SCALE times as many on the screen.
    const int font_pixels = QFontInfo(window->font()).pixelSize();
    check(font_pixels >= 12 && font_pixels <= 14,
          QString("10 points are %1 pixels in the window's units").arg(font_pixels));

    const QSize icon = app.windowIcon().pixmap(window->windowHandle(), QSize(16, 16)).size();
    check(close_to(icon.width(), 16 * scale),
          QString("the 16-pixel title icon is drawn from a %1x%2 pixmap").arg(icon.width()).arg(icon.height()));

    QLabel* title = window->findChild<QLabel*>("headerLabel");
    QLabel* logo = nullptr;
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == "Velmora") logo = l;
    if (title && logo) {
        check(title->height() >= title->heightForWidth(title->width()) &&
                  !title->geometry().intersects(logo->geometry()),
              QString("the header's title is whole beside the logo (%1x%2, needs %3 high)")
                  .arg(title->width())
                  .arg(title->height())
                  .arg(title->heightForWidth(title->width())));
        check(logo->width() >= logo->sizeHint().width(),
              QString("the logo is whole (%1 of %2 wide)").arg(logo->width()).arg(logo->sizeHint().width()));
    } else {
        check(false, "the header's title and logo are there");
    }

    // Windows' own style paints no background-color on a button whose style
    // sheet sets no border: the question's sign button, white on light grey,
    // would show no caption.
    {
        SignatureTypeDialog question(window);
        question.show();
        settle(300);
        const QImage image = question.sign_button()->grab().toImage();
        int blue = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                blue += c.blue() > 120 && c.blue() > c.red() + 60 ? 1 : 0;
            }
        check(blue > image.width() * image.height() / 2,
              QString("the question's sign button is painted blue under the %1 style (%2 of %3 pixels)")
                  .arg(style_name())
                  .arg(blue)
                  .arg(image.width() * image.height()));
        question.sign_button()->grab().save(dir + "/sign-button.png", "PNG");
    }

    const QPixmap picture = window->grab();
    check(picture.save(dir + "/window.png", "PNG"),
          QString("the window's picture, %1x%2 pixels").arg(picture.width()).arg(picture.height()));
    screen->grabWindow(0).save(dir + "/screen.png", "PNG");
    out << "exit " << failures << "\n";
    file.close();
    delete window;
    return failures;
}
