// Pictures of the desktop interface: the main window, the signature-type
// dialog and every message box of the signing flow, each grabbed as it is
// shown while the real flows run against the PowerShell stand-in and a test
// certificate; then the list verified with the log panel shown, a result
// dialog, and each menu open. Usage: gui_screenshots DIR (writes
// DIR/NN-name.png).

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/cert_store.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/common/error.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/output_exists_dialog.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "brenvald/signing_gui/signing_worker.h"
#include "tools/screenshots/screenshot_support.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace brenvald;

using brenvald::testing::settle;

namespace {

bool wait_until(const std::function<bool()>& done, int timeout_ms = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        settle(5);
    }
    return true;
}

class Pictures {
  public:
    explicit Pictures(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

    void take(QWidget& widget, const std::string& name) {
        widget.raise();
        settle();
        save(widget.grab(), name);
    }

    void save(const QPixmap& picture, const std::string& name) {
        ++count_;
        const std::string number = (count_ < 10 ? "0" : "") + std::to_string(count_);
        const fs::path file = dir_ / (number + "-" + name + ".png");
        if (!picture.save(QString::fromStdString(file.u8string()), "PNG"))
            throw std::runtime_error("cannot write " + file.u8string());
        std::printf("%s\n", file.u8string().c_str());
    }

  private:
    fs::path dir_;
    int count_ = 0;
};

// Shows every box and dialog for real, photographs it, and answers it.
class PhotographingBoxes : public MessageBoxes {
  public:
    explicit PhotographingBoxes(Pictures& pictures) : pictures_(pictures) {}

    // Names for the next boxes, in the order they will appear.
    void expect(std::initializer_list<const char*> names) {
        for (const char* n : names) names_.push_back(n);
    }
    std::deque<std::function<void(SignatureTypeDialog&)>> dialog_answers;
    // For the other dialogs (the existing-output question), in order.
    std::deque<std::function<void(QDialog&)>> other_answers;
    QStringList next_files;

    QMessageBox::StandardButton show_message(QWidget* parent, MessageKind kind,
                                             const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton default_button) override {
        std::unique_ptr<QMessageBox> box(
            make_message_box(parent, kind, title, text, buttons, default_button));
        box->show();
        pictures_.take(*box, next_name("box"));
        box->close();
        return QMessageBox::Ok;
    }

    int exec_dialog(QDialog& dialog) override {
        dialog.show();
        pictures_.take(dialog, next_name("dialog"));
        auto* question = dynamic_cast<SignatureTypeDialog*>(&dialog);
        if (!question) {
            if (other_answers.empty()) {
                dialog.reject();
            } else {
                other_answers.front()(dialog);
                other_answers.pop_front();
            }
            return dialog.result();
        }
        auto& d = *question;
        if (dialog_answers.empty()) {
            d.cancel_button()->click();
        } else {
            dialog_answers.front()(d);
            dialog_answers.pop_front();
        }
        return dialog.result();
    }

    QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override {
        QStringList out = next_files;
        next_files.clear();
        return out;
    }
    QString save_file_name(QWidget*, const QString&, const QString&) override { return {}; }

  private:
    std::string next_name(const char* fallback) {
        if (names_.empty()) return fallback;
        std::string n = names_.front();
        names_.pop_front();
        return n;
    }
    Pictures& pictures_;
    std::deque<std::string> names_;
};

std::string write_file(const fs::path& dir, const std::string& name, const std::string& content) {
    const fs::path p = dir / fs::u8path(name);
    std::ofstream(p, std::ios::binary) << content;
    return p.u8string();
}

int run(const fs::path& out_dir) {
    // A private world: settings, certificate store, temporary folder.
    using brenvald::testing::set_env;
    const brenvald::testing::TempDir temp("brenvald-screenshots");
    const fs::path work = temp.path();
    fs::create_directories(work / "home" / ".config");
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path docs = work / fs::u8path("מסמכים");
    fs::create_directories(docs);
    set_env("HOME", (work / "home").u8string());
    set_env("APPDATA", (work / "home").u8string());
    set_env("BRENVALD_CERT_STORE", (work / "store").u8string());
    const brenvald::testing::ScopedPrivateTemp runtime(work / "runtime");
    set_env("BRENVALD_CERT_CHOICE", "first");

    // Issued by an authority in the store's Root, so that the stand-in signs.
    TestCertOptions authority;
    authority.ca = true;
    authority.subject = {{"C", "IL"}, {"O", "Example CA"}, {"CN", "Example Issuing CA"}};
    const StoreCertificate ca = make_test_certificate(authority);
    TestCertOptions options;
    options.subject = {{"C", "IL"}, {"O", "משרד לדוגמה"}, {"CN", "ישראל ישראלי"}};
    options.issued_by = &ca;
    StoreCertificate cert = make_test_certificate(options);
    write_to_store(cert, work / "store", "signer", false, true);
    write_to_root_store(ca, work / "store", "issuing-ca");

    const std::string pdf = "%PDF-1.4\n" + std::string(3000, 'x') + "\n%%EOF\n";
    Pictures pictures(out_dir);
    PhotographingBoxes boxes(pictures);
    set_message_boxes(&boxes);

    auto* window = new BrenvaldApp;
    auto add_files = [&](std::initializer_list<std::string> paths) {
        for (const std::string& p : paths) boxes.next_files << QString::fromStdString(p);
        window->browse_button()->click();
    };
    // Failed rows are offered again by the next press; a scenario that must
    // not meet them takes them out first.
    auto remove_rows = [&](std::initializer_list<const char*> names) {
        QTreeWidget* tree = window->document_tree();
        tree->clearSelection();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            for (const char* n : names)
                if (tree->topLevelItem(i)->text(0).startsWith(QString::fromUtf8(n)))
                    tree->topLevelItem(i)->setSelected(true);
        window->remove_selected_documents();
    };
    auto sign_and_wait = [&] {
        window->sign_button()->click();
        if (!wait_until([&] {
                return !window->signing_active() && !window->certificate_selection_active() &&
                       !window->signing_thread();
            }))
            throw std::runtime_error("the signing run did not end");
        settle();
    };
    settle(200);
    pictures.take(*window, "main-empty");

    boxes.expect({"box-no-documents"});
    window->sign_button()->click();

    add_files({write_file(docs, "חוזה שכירות.pdf", pdf)});
    set_env("BRENVALD_CERT_CHOICE", "cancel");
    boxes.expect({"box-certificate-error"});
    sign_and_wait();
    set_env("BRENVALD_CERT_CHOICE", "first");

    // A signed document (question), an invalid ".signed", one good PDF and one
    // deleted after listing.
    const std::string earlier = write_file(docs, "הצעת מחיר.pdf", pdf);
    if (!sign_pdf_with_xmldsig(earlier, earlier + ".signed", certificate_record(cert)))
        throw std::runtime_error("cannot make the signed document");
    const std::string gone = write_file(docs, "טיוטה.pdf", pdf);
    add_files({earlier + ".signed", write_file(docs, "סריקה.signed", "not a signed document"),
               write_file(docs, "report.pdf", pdf + std::string(600000, 'y')), gone});
    fs::remove(gone);
    boxes.dialog_answers.push_back([](SignatureTypeDialog& d) { d.sign_button()->click(); });
    boxes.expect({"dialog-signature-type", "box-invalid-files", "box-some-failed"});
    sign_and_wait();

    remove_rows({"טיוטה"});
    boxes.expect({"box-nothing-to-sign"});
    window->sign_button()->click();

    add_files({write_file(docs, "אישור.pdf", pdf)});
    boxes.expect({"box-success"});
    sign_and_wait();

    const std::string lost1 = write_file(docs, "lost-1.pdf", pdf);
    const std::string lost2 = write_file(docs, "lost-2.pdf", pdf);
    add_files({lost1, lost2});
    fs::remove(lost1);
    fs::remove(lost2);
    boxes.expect({"box-all-failed"});
    sign_and_wait();
    remove_rows({"lost-"});

    // An unexpected error of the run: its box, then the summary; the document
    // it never reached keeps "מעבד...".
    SigningWorkerMulti::set_checkpoint_hook([](SigningWorkerMulti::Checkpoint where, std::size_t) {
        if (where == SigningWorkerMulti::Checkpoint::Grouping)
            throw std::runtime_error("Not enough memory");
    });
    add_files({write_file(docs, "נספח א.pdf", pdf)});
    boxes.expect({"box-run-error", "box-run-error-summary"});
    sign_and_wait();
    SigningWorkerMulti::set_checkpoint_hook({});

    // The card refuses the PIN for two documents and is taken out for a
    // third: each reason once in the summary, with its count.
    SigningWorkerMulti::set_checkpoint_hook([](SigningWorkerMulti::Checkpoint where, std::size_t i) {
        if (where != SigningWorkerMulti::Checkpoint::Sign) return;
        if (i == 2) throw Error(ErrorCode::CardMissing, "The smart card was removed");
        throw Error(ErrorCode::WrongPin, "The card refused the PIN");
    });
    add_files({write_file(docs, "הזמנה 1.pdf", pdf), write_file(docs, "הזמנה 2.pdf", pdf),
               write_file(docs, "הזמנה 3.pdf", pdf)});
    boxes.expect({"box-failure-reasons"});
    sign_and_wait();
    SigningWorkerMulti::set_checkpoint_hook({});
    add_files({write_file(docs, "מכתב.pdf", pdf)});
    window->document_tree()->clearSelection();
    pictures.take(*window, "main-documents");
    window->clear_all();

    // Two signed documents: the question names the first and offers to answer
    // for the other; an output that exists already is asked about.
    const std::string letter = write_file(docs, "מכתב.pdf", pdf);
    fs::remove(letter + ".signed");
    const std::string minutes = write_file(docs, "פרוטוקול.pdf", pdf);
    for (const std::string& p : {letter, minutes})
        if (!sign_pdf_with_xmldsig(p, p + ".signed", certificate_record(cert)))
            throw std::runtime_error("cannot make the signed document");
    const std::string invoice = write_file(docs, "חשבונית.pdf", pdf);
    write_file(docs, "חשבונית.pdf.signed", "an earlier output");
    add_files({letter + ".signed", minutes + ".signed", invoice});
    boxes.dialog_answers.push_back([](SignatureTypeDialog& d) {
        d.apply_to_all_box()->setChecked(true);
        d.sign_button()->click();
    });
    boxes.other_answers.push_back([](QDialog& d) {
        dynamic_cast<OutputExistsDialog&>(d).free_name_button()->click();
    });
    boxes.expect({"dialog-signature-type-named", "dialog-output-exists", "box-success-folder"});
    sign_and_wait();

    // A run held at its third document: the bar counts, the stop button
    // shows; stopping leaves the rest for the next run.
    std::atomic<bool> held{false}, go_on{false};
    SigningWorkerMulti::set_checkpoint_hook(
        [&held, &go_on](SigningWorkerMulti::Checkpoint where, std::size_t i) {
            if (where != SigningWorkerMulti::Checkpoint::Sign || i != 2) return;
            held = true;
            for (int n = 0; n < 60000 && !go_on; ++n) QThread::msleep(1);
        });
    std::vector<std::string> batch;
    for (int n = 1; n <= 5; ++n)
        batch.push_back(write_file(docs, "קבלה " + std::to_string(n) + ".pdf", pdf));
    for (const std::string& p : batch) boxes.next_files << QString::fromStdString(p);
    window->browse_button()->click();
    window->sign_button()->click();
    if (!wait_until([&held] { return held.load(); }))
        throw std::runtime_error("the run did not reach its third document");
    settle(100);
    pictures.take(*window, "main-running");
    window->stop_button()->click();
    boxes.expect({"box-stopped"});
    go_on = true;
    if (!wait_until([&] { return !window->signing_active() && !window->signing_thread(); }))
        throw std::runtime_error("the stopped run did not end");
    settle();
    SigningWorkerMulti::set_checkpoint_hook({});

    window->document_tree()->clearSelection();
    pictures.take(*window, "main-after-runs");

    // A signed row's menu: its signed document, its folder, the original.
    {
        QTreeWidgetItem* signed_row = window->document_tree()->topLevelItem(0);
        QMenu* menu = window->make_context_menu(signed_row);
        const QRect at = window->document_tree()->visualItemRect(signed_row);
        menu->popup(window->document_tree()->viewport()->mapToGlobal(at.center()));
        settle();
        QPixmap picture = window->grab();
        {
            QPainter painter(&picture);
            painter.drawPixmap(window->mapFromGlobal(menu->pos()), menu->grab());
        }
        menu->close();
        pictures.save(picture, "menu-row");
    }

    // Every row verified, with the log panel shown; then one row's result
    // again from its status cell.
    window->show_log_checkbox()->click();
    boxes.expect({"box-verification-done"});
    window->verify_documents();
    window->document_tree()->clearSelection();
    pictures.take(*window, "main-verified-log");
    QTreeWidgetItem* verified = window->document_tree()->topLevelItem(1);
    boxes.expect({"dialog-verification-result"});
    window->on_document_tree_item_clicked(verified, 2);

    // The original of a signed document that is not a PDF: offered "save as"
    // only.
    {
        const std::string page = write_file(docs, "טופס.html", "<html><body>טופס</body></html>");
        if (!sign_pdf_with_xmldsig(page, page + ".signed", certificate_record(cert)))
            throw std::runtime_error("cannot make the signed page");
        add_files({page + ".signed"});
        const int last = window->document_tree()->topLevelItemCount() - 1;
        boxes.expect({"box-original-not-pdf"});
        window->open_original(
            window->document_tree()->topLevelItem(last)->data(0, Qt::UserRole).toString().toStdString());
        if (!wait_until([&] { return !window->original_busy(); }))
            throw std::runtime_error("the original was not taken out");
        settle();
    }

    // Each menu open over the window, the recent files beside "קובץ". Menus
    // are windows of their own, so each is painted onto the window's picture.
    for (QAction* entry : window->menuBar()->actions()) {
        QMenu* menu = entry->menu();
        const QRect at = window->menuBar()->actionGeometry(entry);
        // Right to left: a menu opens leftwards from the point it is given.
        menu->popup(window->menuBar()->mapToGlobal(QPoint(at.right(), at.bottom() + 1)));
        settle();
        QMenu* submenu = nullptr;
        for (QAction* a : menu->actions())
            if (a->menu() == window->recent_menu()) submenu = a->menu();
        QPoint sub_at;
        if (submenu) {
            for (QAction* a : menu->actions())
                if (a->menu() == submenu) {
                    menu->setActiveAction(a);
                    sub_at = menu->mapToGlobal(menu->actionGeometry(a).topLeft());
                }
            submenu->popup(sub_at);
            settle();
        }
        QPixmap picture = window->grab();
        {
            QPainter painter(&picture);
            painter.drawPixmap(window->mapFromGlobal(menu->pos()), menu->grab());
            if (submenu) painter.drawPixmap(window->mapFromGlobal(submenu->pos()), submenu->grab());
        }
        if (submenu) submenu->hide();
        menu->hide();
        static const char* const names[] = {"menu-file", "menu-certificate", "menu-options",
                                            "menu-help"};
        const int index = window->menuBar()->actions().indexOf(entry);
        pictures.save(picture, index >= 0 && index < 4 ? names[index] : "menu");
    }

    window->close();
    settle();
    set_message_boxes(nullptr);
    fs::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return brenvald::testing::screenshot_main(argc, argv, run);
}
