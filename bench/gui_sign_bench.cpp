// One signing run of the desktop window, for bench/bench_gui_sign.sh: the
// files are listed, the certificate of CERT.json is taken as selected, "חתום
// מסמכים" is pressed, and the run is timed to its summary while a 1 ms timer
// on the interface thread measures the longest time the event loop was kept
// from running. Prints "STALL_MS TOTAL_MS ALL_SIGNED" (ALL_SIGNED 1 or 0).
//   gui_sign_bench CERT.json FILE...

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"

using namespace brenvald;

namespace {

// Answers at once; the summary box ends the measured run.
class Answering : public MessageBoxes {
  public:
    std::function<void(const QString&)> on_summary;
    QStringList files;

    QMessageBox::StandardButton show_message(QWidget*, MessageKind, const QString&,
                                             const QString& text, QMessageBox::StandardButtons,
                                             QMessageBox::StandardButton) override {
        if (on_summary) on_summary(text);
        return QMessageBox::Ok;
    }
    int exec_dialog(QDialog&) override { return 0; }
    QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override {
        return files;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CERT.json FILE...\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    apply_application_defaults(app);

    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const CertificateInfo cert = CertificateInfo::parse(text.str());

    Answering boxes;
    set_message_boxes(&boxes);
    for (int i = 2; i < argc; ++i) boxes.files << QString::fromLocal8Bit(argv[i]);

    auto* window = new BrenvaldApp;
    window->on_certificate_selected(cert);
    window->browse_button()->click();

    // The button is pressed on a window that is already drawn, as a user
    // would: its first paint (style sheet, fonts) is not part of the run.
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }

    QEventLoop loop;
    QElapsedTimer run, since_tick;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, since_tick.nsecsElapsed());
        since_tick.restart();
    });
    qint64 total = 0;
    QString summary;
    boxes.on_summary = [&](const QString& t) {
        total = run.nsecsElapsed();
        longest = std::max(longest, since_tick.nsecsElapsed());
        summary = t;
        loop.quit();
    };

    probe.start();
    run.start();
    since_tick.start();
    // The press runs inside the loop, so its own work counts as a stall too.
    QTimer::singleShot(0, window->sign_button(), &QPushButton::click);
    loop.exec();
    probe.stop();

    const bool all_signed = summary.section("\n\n", 0, 0) == QStringLiteral("כל %1 המסמכים נחתמו בהצלחה.").arg(argc - 2);
    std::printf("%.1f %.1f %d\n", longest / 1e6, total / 1e6, all_signed ? 1 : 0);
    window->close();
    set_message_boxes(nullptr);
    return all_signed ? 0 : 1;
}
