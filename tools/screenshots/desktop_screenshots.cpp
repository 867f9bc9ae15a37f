// Pictures of the windows whose look depends on the desktop: the stand-in's
// certificate chooser and PIN window, and the buttons that a GNOME desktop
// gives icons (a question box, Qt's own file dialog, a blocking notice). On
// an X display with a window manager each picture is taken from the screen,
// the manager's frame and title bar included; offscreen, the window alone.
// Usage: desktop_screenshots DIR (writes DIR/NN-name.png).

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brenvald/remote/remote_notification_handler.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "platform/cert_chooser.h"
#include "tools/screenshots/screenshot_support.h"

namespace fs = std::filesystem;
using namespace brenvald;
using brenvald::testing::settle;

namespace {

int run(const fs::path& dir) {
    fs::create_directories(dir);
    const bool on_screen = QGuiApplication::platformName() == "xcb";
    int count = 0;
    auto take = [&](QWidget* made, const std::string& name) {
        std::unique_ptr<QWidget> widget(made);
        widget->show();
        widget->raise();
        widget->activateWindow();
        settle(600);  // mapped, framed and drawn by the window manager
        QPixmap picture = widget->grab();
        if (on_screen) {
            const QRect frame = widget->frameGeometry();
            picture = widget->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                   frame.height());
        }
        ++count;
        const std::string number = (count < 10 ? "0" : "") + std::to_string(count);
        const fs::path file = dir / (number + "-" + name + ".png");
        if (!picture.save(QString::fromStdString(file.string()), "PNG"))
            throw std::runtime_error("cannot write " + file.string());
        widget->close();
        std::printf("%s\n", file.string().c_str());
    };

    // The title and message come from the selection script, as on Windows.
    take(new CertificateChooser(
             "Select Certificate", "Please select a certificate for digital signing",
             {{"CN=ישראל ישראלי, O=משרד לדוגמה, C=IL", "CN=Example Issuing CA, O=Example CA, C=IL",
               "12/21/2026 7:29:03 AM", "12/21/2027 7:29:03 AM"},
              {"CN=Dana Levi, OU=Finance, O=Example Org, C=IL", "CN=Smart Card CA, O=Example CA",
               "3/1/2026 9:00:00 AM", "3/1/2028 9:00:00 AM"}}),
         "standin-chooser");
    take(new PinWindow("Brenvald Card"), "standin-pin");
    take(make_message_box(nullptr, MessageKind::Question, QStringLiteral("החתימה עדיין פועלת"),
                          QStringLiteral("תהליך החתימה עדיין פועל.\nלעצור את החתימה ולסגור את "
                                         "התוכנה?\n(\"לא\" ממשיך בחתימה)"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
         "box-question");
    take(make_message_box(nullptr, MessageKind::Information, QStringLiteral("הצלחה"),
                          QStringLiteral("המסמך נחתם בהצלחה."), QMessageBox::Ok,
                          QMessageBox::NoButton),
         "box-ok");
    // As the window opens it, over a folder with a document in it, in the
    // detail view that shows sizes and dates.
    QTemporaryDir scratch;
    const QString folder = scratch.path() + QStringLiteral("/מסמכים");
    QDir().mkpath(folder);
    {
        QFile sample(folder + QStringLiteral("/חוזה.pdf"));
        if (sample.open(QIODevice::WriteOnly)) sample.write(QByteArray(599, 'x'));
    }
    QFileDialog* files = make_file_dialog(nullptr, QStringLiteral("בחר מסמכים"), folder,
                                          QStringLiteral("מסמכי PDF (*.pdf);;כל הקבצים (*)"));
    files->setOption(QFileDialog::DontUseNativeDialog);
    files->setViewMode(QFileDialog::Detail);
    take(files, "file-dialog");
    take(new RemoteNotificationDialog(QStringLiteral("עדכון נדרש"),
                                      QStringLiteral("גרסה 2.0.0 נדרשת כעת. יש לעדכן כדי להמשיך."),
                                      "error", true, QStringLiteral("הורד עדכון"),
                                      QStringLiteral("https://example.org/download")),
         "notice-blocking");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return brenvald::testing::screenshot_main(argc, argv, run);
}
