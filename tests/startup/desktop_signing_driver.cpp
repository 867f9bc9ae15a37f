// DRIVER_THUMBPRINT=THUMBPRINT desktop_signing_driver FILE...
// The real desktop program (its start-up, window, signing flow and event
// loop) with a stand-in for the person at the screen, for the Windows tests
// against PowerShell for Windows: the files are opened as the command line
// opens them (the signed ones verified at once), the certificate is looked
// up in the store by its thumbprint through the lookup script instead of the
// chooser, which needs a display, and "חתום מסמכים" is pressed. (The
// thumbprint comes in the environment: on Windows Qt reads the arguments from
// the process's command line, so they stay the program's own.) The
// signature-type question is answered per document by its name: "parallel"
// in it gives a parallel signature, anything else one on top. Every box is
// answered with its default button. Once the run's summary is closed the rows
// are said and the window closed. Lines for the test start with "driver: ".

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "brenvald/remote/remote_notification_handler.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "brenvald/signing_gui/verification_result_dialog.h"
#include "brenvald/startup/startup.h"

using namespace brenvald;

namespace {

void say(const QString& line) {
    std::printf("driver: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString one_line(QString text) {
    return without_isolates(text.replace(QLatin1Char('\n'), QLatin1String(" | ")));
}

}  // namespace

int main(int argc, char** argv) {
    const char* named = std::getenv("DRIVER_THUMBPRINT");
    if (!named || !*named || argc < 2) {
        std::fprintf(stderr, "usage: DRIVER_THUMBPRINT=THUMBPRINT desktop_signing_driver FILE...\n");
        return 2;
    }
    const std::string thumbprint = named;

    prepare_application_attributes();
    QApplication app(argc, argv);

    enum class Step { WaitingForWindow, Signing, Done } step = Step::WaitingForWindow;
    bool run_started = false;
    QTimer person;
    person.setInterval(50);
    QObject::connect(&person, &QTimer::timeout, [&] {
        BrenvaldApp* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* main = qobject_cast<BrenvaldApp*>(w)) {
                window = main;
            } else if (auto* result = qobject_cast<VerificationResultDialog*>(w)) {
                say("verification " + without_isolates(result->title_label()->text()));
                result->close_button()->click();
                return;
            } else if (auto* question = qobject_cast<SignatureTypeDialog*>(w)) {
                const QString name = without_isolates(question->document_label()
                                                          ? question->document_label()->text()
                                                          : QString());
                const bool parallel = name.contains(QLatin1String("parallel"));
                (parallel ? question->parallel_button() : question->on_top_button())->setChecked(true);
                say(QString("question %1: %2").arg(name, parallel ? "parallel" : "on top"));
                question->sign_button()->click();
                return;
            } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
                say("box " + one_line(box->windowTitle()) + ": " + one_line(box->text()));
                QAbstractButton* answer = box->defaultButton();
                if (!answer && !box->buttons().isEmpty()) answer = box->buttons().first();
                if (answer) answer->click();
                return;
            } else if (auto* notice = qobject_cast<RemoteNotificationDialog*>(w)) {
                say("notice " + notice->windowTitle());
                notice->close_button()->click();
                return;
            }
        }
        if (!window || QApplication::activeModalWidget()) return;
        switch (step) {
            case Step::WaitingForWindow:
                // Until the window has listed every file it was given.
                if (window->document_tree()->topLevelItemCount() < argc - 1) return;
                step = Step::Signing;
                // Outside this timer's slot: the flow's boxes run loops of
                // their own, in which this timer must go on answering them.
                QTimer::singleShot(0, window, [&, window] {
                    try {
                        std::vector<CertificateInfo> found = find_store_certificates(thumbprint);
                        if (found.empty()) {
                            say("no certificate " + QString::fromStdString(thumbprint));
                            step = Step::Done;
                            return;
                        }
                        say("certificate " + QString::fromStdString(cert_text(found.front(), "subject")));
                        window->on_certificate_selected(found.front());
                    } catch (const std::exception& e) {
                        say(QString("lookup failed: ") + e.what());
                        step = Step::Done;
                        return;
                    }
                    run_started = true;
                    window->sign_button()->click();
                });
                break;
            case Step::Signing:
                if (!run_started || window->signing_active() || window->signing_thread()) return;
                step = Step::Done;
                break;
            case Step::Done: {
                QTreeWidget* list = window->document_tree();
                for (int i = 0; i < list->topLevelItemCount(); ++i)
                    say("row " + one_line(list->topLevelItem(i)->text(0)) + ": " +
                        one_line(list->topLevelItem(i)->text(2)));
                say("closing the window");
                person.stop();
                window->close();
                break;
            }
        }
    });
    person.start();
    const int code = run_desktop_program(app);
    say(QString("exit %1").arg(code));
    return code;
}
