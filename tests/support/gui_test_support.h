#pragma once
// What the desktop tests share: one offscreen QApplication per test process,
// the message-box seam answered by the test, waiting on the event loop with a
// deadline, a gate that holds a signing run at a checkpoint, and a private
// home, certificate store and temporary folder for signing through the
// PowerShell stand-in.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cert_store.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

// Failures show the text itself, not its UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace brenvald::testing {

// A button's or menu item's text as it reads, without its mnemonic mark
// ("&חתום" reads "חתום"; "&&" is a shown "&").
inline QString shown(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        else if (text[i] == '&') continue;
        out += text[i];
    }
    return out;
}

// The test process's application on the Qt platform `platform`, set up as
// the program sets up its own.
inline QApplication* make_test_application(const char* platform) {
    qputenv("QT_QPA_PLATFORM", platform);
    static int argc = 1;
    static char name[] = "brenvald-gui-test";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    // Tests open and close many windows; only the exit-code test wants the
    // loop to end with the last one.
    app->setQuitOnLastWindowClosed(false);
    apply_application_defaults(*app);
    return app;
}

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app_ = make_test_application("offscreen"); }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    QApplication* app_ = nullptr;
};

// A test that brings its own application (a real X display) defines
// BRENVALD_TEST_OWN_QT_APPLICATION first.
#ifndef BRENVALD_TEST_OWN_QT_APPLICATION
inline ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
#endif

// Runs the event loop (and pending deletions) until `done` holds; false when
// it still does not after `timeout_ms`.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

// Lets everything queued so far be delivered.
inline void drain_events() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct ShownMessage {
    MessageKind kind;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

inline const char* kind_name(MessageKind kind) {
    switch (kind) {
        case MessageKind::Information:
            return "information";
        case MessageKind::Warning:
            return "warning";
        case MessageKind::Critical:
            return "critical";
        case MessageKind::Question:
            return "question";
    }
    return "?";
}

// Records every box and dialog instead of showing it, and answers: boxes from
// `button_answers`, else with their default (or first) button, dialogs from `dialog_answers` in order
// (rejected when none is left), the file dialog with `next_files`.
class RecordingBoxes : public MessageBoxes {
  public:
    RecordingBoxes() { previous_ = set_message_boxes(this); }
    ~RecordingBoxes() override { set_message_boxes(previous_); }

    QMessageBox::StandardButton show_message(QWidget*, MessageKind kind, const QString& title,
                                             const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton default_button) override {
        messages.push_back({kind, title, text, buttons});
        events.push_back("open " + title.toStdString());
        if (while_shown) while_shown(messages.back());
        events.push_back("close " + title.toStdString());
        if (!button_answers.empty()) {
            const QMessageBox::StandardButton answer = button_answers.front();
            button_answers.pop_front();
            return answer;
        }
        if (default_button != QMessageBox::NoButton) return default_button;
        return QMessageBox::Ok;
    }

    int exec_dialog(QDialog& dialog) override {
        dialog_titles.push_back(dialog.windowTitle());
        if (dialog_answers.empty()) {
            dialog.reject();
        } else {
            auto answer = std::move(dialog_answers.front());
            dialog_answers.pop_front();
            answer(dialog);
        }
        return dialog.result();
    }

    QStringList open_file_names(QWidget*, const QString& caption, const QString& dir,
                                const QString& filter) override {
        file_dialogs.push_back({caption, dir, filter});
        QStringList out = next_files;
        next_files.clear();
        return out;
    }

    QString save_file_name(QWidget*, const QString& caption, const QString& suggested) override {
        save_dialogs.push_back({caption, suggested, {}});
        QString out = next_save_name;
        next_save_name.clear();
        return out;
    }

    struct FileDialog {
        QString caption, dir, filter;
    };
    std::vector<ShownMessage> messages;
    std::vector<std::string> events;
    std::function<void(const ShownMessage&)> while_shown;
    // Buttons that answer the next boxes, in order; then each box's default.
    std::deque<QMessageBox::StandardButton> button_answers;
    std::vector<QString> dialog_titles;
    std::deque<std::function<void(QDialog&)>> dialog_answers;
    QStringList next_files;
    std::vector<FileDialog> file_dialogs;
    QString next_save_name;               // the save dialog's answer
    std::vector<FileDialog> save_dialogs;  // dir: the suggested file

  private:
    MessageBoxes* previous_ = nullptr;
};

// The answer "חתום" with the given choice, or "ביטול".
inline std::function<void(QDialog&)> choose_signature(int id) {
    return [id](QDialog& d) {
        auto& dialog = dynamic_cast<SignatureTypeDialog&>(d);
        if (id == SignatureTypeDialog::kOnTopId) dialog.on_top_button()->click();
        if (id == SignatureTypeDialog::kParallelId) dialog.parallel_button()->click();
        dialog.sign_button()->click();
    };
}
inline std::function<void(QDialog&)> cancel_signature() {
    return [](QDialog& d) { dynamic_cast<SignatureTypeDialog&>(d).cancel_button()->click(); };
}

// Holds the thread that arrives until the test releases it (or a minute has
// passed, so a failing test cannot hang).
class Gate {
  public:
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
    }
    bool arrived() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrived_;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool arrived_ = false;
    bool released_ = false;
};

// A private home: the settings live in HOME/.config/brenvald.
class GuiEnvironment : public ::testing::Test {
  protected:
    GuiEnvironment() : home_(dir_.path() / "home") {
        fs::create_directories(home_ / ".config");
        env_.emplace_back("HOME", home_.string());
    }

    std::string file(const std::string& name,
                     const std::string& content = "%PDF-1.4\nbody\n%%EOF\n") const {
        std::string path = (dir_.path() / name).string();
        spit(path, content);
        return path;
    }

    fs::path settings_file() const { return home_ / ".config" / "brenvald" / "settings.json"; }

    TempDir dir_{"brenvald-gui"};
    fs::path home_;
    std::deque<ScopedEnv> env_;
};

// Besides the home: a certificate store with one signing certificate, a
// private temporary folder and a key-access log (one line per signer run that
// reaches the key), with the stand-in's chooser answered by "first".
class SigningEnvironment : public GuiEnvironment {
  protected:
    SigningEnvironment()
        : store_(dir_.path() / "store"),
          runtime_(dir_.path() / "runtime"),
          key_log_(dir_.path() / "key-access.log") {
        fs::create_directories(runtime_);
        chmod(runtime_.c_str(), 0700);
        env_.emplace_back("BRENVALD_CERT_STORE", store_.string());
        env_.emplace_back("XDG_RUNTIME_DIR", runtime_.string());
        env_.emplace_back("BRENVALD_KEY_ACCESS_LOG", key_log_.string());
        env_.emplace_back("BRENVALD_CERT_CHOICE", "first");
        TestCertOptions options;
        options.subject = {{"C", "IL"}, {"O", "Example Org"}, {"CN", "Test Signer"}};
        cert_ = make_test_certificate(options);
        write_to_store(cert_, store_, "signer", false, true);
        write_to_root_store(cert_, store_, "signer");
        info_ = certificate_record(cert_);
    }

    int key_accesses() const {
        std::string log = slurp(key_log_);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

    // A second certificate of the store, listed after the signer (so "first"
    // still chooses that one): a document it signed takes a parallel
    // signature by the signer, which one the signer signed does not.
    const CertificateInfo& co_signer_info() {
        if (!co_signer_) {
            TestCertOptions options;
            options.subject = {{"C", "IL"}, {"O", "Example Org"}, {"CN", "Co Signer"}};
            co_signer_ = make_test_certificate(options);
            write_to_store(*co_signer_, store_, "zz-co-signer", false, true);
            write_to_root_store(*co_signer_, store_, "zz-co-signer");
            co_signer_info_ = certificate_record(*co_signer_);
        }
        return co_signer_info_;
    }
    const StoreCertificate& co_signer_cert() {
        co_signer_info();
        return *co_signer_;
    }

    fs::path store_, runtime_, key_log_;
    StoreCertificate cert_;
    CertificateInfo info_;
    std::optional<StoreCertificate> co_signer_;
    CertificateInfo co_signer_info_;
};

}  // namespace brenvald::testing
