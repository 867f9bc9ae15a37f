// What a run leaves in the window: rows that stand for their signed
// documents, the files they open, the question before an output is
// replaced, the reasons of failures, the stop button, and the keys.

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QCheckBox>
#include <QRadioButton>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <stdexcept>

#include "brenvald/common/error.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/output_exists_dialog.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "brenvald/signing_gui/signing_worker.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/window_test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

using Checkpoint = SigningWorkerMulti::Checkpoint;

// Takes the URLs the window hands to the system's viewer (QDesktopServices
// calls this slot instead of starting one).
class OpenedUrls : public QTextBrowser {
  public:
    // Qt finds the handler by slot name through the meta-object. QTextBrowser already declares
    // setSource as a virtual slot, so this class needs no meta-object of its own and the call
    // lands in the override below.
    OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "setSource"); }
    // The handler is registered for the whole process, so it has to go with this object; otherwise
    // later tests would still have their "file" URLs sent here.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("file"); }
    // The base is not called, so nothing is loaded. URLs are kept in the order they were opened,
    // and the tests index them by that order.
    void setSource(const QUrl& url) override { urls.push_back(url); }
    std::vector<QUrl> urls;
};

// Fixture with a fresh window for each test. The tests press the real buttons and then read the
// rows, the document list and the boxes recorded in boxes_; answers to dialogs must be queued
// before the press that opens them.
class RunOutcomes : public WindowTest {
  protected:
    RunOutcomes() { window_ = new BrenvaldApp; }

    // The first press may start a certificate selection before the run, so waiting on
    // signing_active() alone could end too early. The thread must be gone too, because a test may
    // start another run at once. A failed ASSERT leaves this helper, not the calling test.
    void sign_and_wait() {
        w().sign_button()->click();
        ASSERT_TRUE(wait_until([this] {
            return !w().signing_active() && !w().certificate_selection_active() &&
                   !w().signing_thread();
        }));
        drain_events();
    }
    // Takes the position in the tree, not a document id. It gives null past the last row, so
    // callers use it for rows they have just added.
    QTreeWidgetItem* row(int i) { return w().document_tree()->topLevelItem(i); }
    // The result of find is dereferenced unchecked, so the id must be one the list still holds;
    // ids from before a clear_all() do not qualify.
    const DocumentItem& doc(const std::string& id) { return *w().documents().find(id); }
};

TEST_F(RunOutcomes, ASignedRowStandsForItsSignedDocument) {
    const std::string pdf = file("a.pdf");
    const auto ids = add({pdf});
    sign_and_wait();
    ASSERT_EQ(doc(ids[0]).status, DocumentStatus::Signed);
    EXPECT_EQ(doc(ids[0]).signed_output, pdf + ".signed");
    EXPECT_EQ(row(0)->text(0), "a.pdf\n← a.pdf.signed");
    // The summary names the one folder the output went to.
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].text,
              "המסמך נחתם בהצלחה.\n\nהמסמכים החתומים נשמרו בתיקייה: " +
                  isolated_ltr(QString::fromStdString(dir_.path().string())));

    // Verifying the row checks what was written, not the PDF.
    row(0)->setSelected(true);
    w().verify_button()->click();
    EXPECT_TRUE(row(0)->text(2).startsWith("חתום")) << row(0)->text(2).toStdString();
    EXPECT_EQ(row(0)->data(2, Qt::UserRole).toString(), QString::fromStdString(pdf + ".signed"));
    EXPECT_TRUE(w().verification_results().at(ids[0]).valid);

    // Double-click and the menu reach the system's viewer and file manager;
    // the original comes out of the signed document into a private file.
    OpenedUrls opened;
    emit w().document_tree()->itemDoubleClicked(row(0), 0);
    std::unique_ptr<QMenu> menu(w().make_context_menu(row(0)));
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, QStringList({"פתח את המסמך החתום", "פתח את התיקייה", "פתח את המסמך המקורי"}));
    menu->actions()[1]->trigger();
    menu->actions()[2]->trigger();
    ASSERT_TRUE(wait_until([&opened] { return opened.urls.size() == 3u; }));
    EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), pdf + ".signed");
    EXPECT_EQ(opened.urls[1].toLocalFile().toStdString(), dir_.path().string());
    const std::string original = opened.urls[2].toLocalFile().toStdString();
    EXPECT_EQ(fs::path(original).filename(), "a.pdf");
    // In the private folder, and nothing else of the document left there.
    EXPECT_EQ(original.rfind(per_user_temp_dir().string(), 0), 0u) << original;
    EXPECT_EQ(slurp(original), slurp(pdf));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(original).parent_path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

// Only a PDF (by its mark and its first octets) goes to the desktop, under
// the name the document carries; anything else is offered "save as".
TEST_F(RunOutcomes, OnlyAPdfOriginalIsOpenedAndOthersAreOfferedSaveAs) {
    const std::string pdf = file("invoice-2027-01.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(pdf, pdf + ".signed", info_));
    // The signed file's own name says nothing of the original's.
    fs::rename(pdf + ".signed", dir_.path() / "a.top.signed");
    const std::string page = (dir_.path() / "invoice.html").string();
    spit(page, "<html><script>alert(1)</script></html>");
    ASSERT_TRUE(sign_pdf_with_xmldsig(page, page + ".signed", info_));
    fs::remove(page);
    // And a signature on top of it: the original is the PDF two levels down.
    const std::string top = (dir_.path() / "a.top.signed").string();
    ASSERT_TRUE(sign_on_top_of_signature(top, top + ".signed", info_));
    add({top, page + ".signed", top + ".signed"});
    OpenedUrls opened;

    for (int row : {0, 2}) {
        w().open_original(id_of(row));
        ASSERT_TRUE(wait_until([&opened, row] { return opened.urls.size() == (row ? 2u : 1u); }));
        const std::string original = opened.urls.back().toLocalFile().toStdString();
        EXPECT_EQ(fs::path(original).filename(), "invoice-2027-01.pdf");
        EXPECT_EQ(slurp(original), slurp(pdf));
    }

    for (bool save : {false, true}) {
        SCOPED_TRACE(save);
        boxes_.messages.clear();
        boxes_.button_answers.push_back(save ? QMessageBox::Save : QMessageBox::Cancel);
        boxes_.next_save_name = QString::fromStdString(page);
        w().open_original(id_of(1));
        ASSERT_TRUE(wait_until([this] { return !w().original_busy(); }));
        ASSERT_EQ(boxes_.messages.size(), 1u);
        EXPECT_EQ(boxes_.messages[0].buttons, QMessageBox::Save | QMessageBox::Cancel);
        EXPECT_TRUE(boxes_.messages[0].text.contains("אינו קובץ PDF"));
        ASSERT_TRUE(wait_until([&] { return fs::exists(page) == save; }, 10000));
        if (save) {
            EXPECT_EQ(boxes_.save_dialogs.back().dir, QString::fromStdString(page));
            EXPECT_EQ(slurp(page), "<html><script>alert(1)</script></html>");
        }
    }
    EXPECT_EQ(opened.urls.size(), 2u) << "nothing but the PDFs reached the desktop";
}

TEST_F(RunOutcomes, ARightClickOpensTheRowsMenu) {
    // Through the widget's own event, as the platform sends it.
    const std::string pdf = file("a.pdf");
    add({pdf});
    // The row needs a laid-out rectangle for its centre to mean anything, so the window is shown
    // and its events handled before the position is taken.
    w().show();
    drain_events();
    QWidget* viewport = w().document_tree()->viewport();
    const QPoint at = w().document_tree()->visualItemRect(row(0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    drain_events();
    // The test gets this far because the menu opens without blocking sendEvent. It is then found
    // as the application's active popup, since nothing hands it to the test.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "פתח את המסמך");
    // The third entry stays in the menu but disabled, so the positions of the actions are the same
    // for signed and unsigned rows.
    EXPECT_FALSE(menu->actions()[2]->isEnabled()) << "a PDF has no original inside";
    OpenedUrls opened;
    menu->actions()[0]->trigger();
    // trigger() runs the action but does not close the popup, so it is closed by hand.
    menu->close();
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), pdf);
}

TEST_F(RunOutcomes, TheOriginalOfAChangedDocumentIsNotOpened) {
    const std::string pdf = file("a.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(pdf, pdf + ".signed", info_));
    std::string text = slurp(pdf + ".signed");
    const std::size_t at = text.find("<SignatureValue>") + 20;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    spit(pdf + ".signed", text);
    add({pdf + ".signed"});
    OpenedUrls opened;
    w().open_original(w().documents().begin()->id);
    ASSERT_TRUE(wait_until([this] { return !w().original_busy(); }));
    EXPECT_TRUE(opened.urls.empty());
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Warning);
}

TEST_F(RunOutcomes, AnExistingOutputIsKeptReplacedOrWrittenBeside) {
    struct {
        const char* name;
        std::function<void(OutputExistsDialog&)> press;
        bool signed_now;
        const char* written;  // the file that holds the new signature, if any
    } cases[] = {
        {"keep", [](OutputExistsDialog& d) { d.keep_button()->click(); }, false, nullptr},
        {"closed", [](OutputExistsDialog& d) { d.reject(); }, false, nullptr},
        {"replace", [](OutputExistsDialog& d) { d.replace_button()->click(); }, true,
         "x.pdf.signed"},
        {"beside", [](OutputExistsDialog& d) { d.free_name_button()->click(); }, true,
         "x.pdf (2).signed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.button_answers.push_back(QMessageBox::Yes);  // the list may hold a signed row
        w().clear_all();
        boxes_.button_answers.clear();
        boxes_.messages.clear();
        boxes_.dialog_titles.clear();
        fs::remove(dir_.path() / "x.pdf (2).signed");
        const std::string pdf = file("x.pdf");
        spit(pdf + ".signed", "the earlier output");
        const auto ids = add({pdf});
        boxes_.dialog_answers.push_back(
            [&c](QDialog& d) { c.press(dynamic_cast<OutputExistsDialog&>(d)); });
        sign_and_wait();
        EXPECT_EQ(boxes_.dialog_titles, std::vector<QString>{"הקובץ החתום כבר קיים"});
        EXPECT_EQ(doc(ids[0]).status,
                  c.signed_now ? DocumentStatus::Signed : DocumentStatus::Pending);
        if (c.written) {
            EXPECT_TRUE(verify_signed_document((dir_.path() / c.written).string()).valid);
            EXPECT_EQ(doc(ids[0]).signed_output, (dir_.path() / c.written).string());
        } else {
            // Kept out of the run by its own state, to be asked about again.
            EXPECT_EQ(w().status_label()->text(), "לא נחתמו מסמכים: 1 דולגו כי קיים קובץ חתום");
            EXPECT_EQ(row(0)->text(2), "דולג: קיים קובץ חתום");
        }
        if (!c.written || std::string(c.written) != "x.pdf.signed") {
            EXPECT_EQ(slurp(pdf + ".signed"), "the earlier output");
        }
    }
}

// A name one octet within the limit: its output exists, and "beside it"
// would be too long. The card is never reached for a name that cannot be.
TEST_F(RunOutcomes, ANameTooLongForTheDiskIsRefusedBeforeTheCard) {
    const std::string pdf = file(std::string(244, 'n') + ".pdf");  // 248 octets
    spit(pdf + ".signed", "earlier");
    const std::string longer = file(std::string(250, 'l') + ".pdf");  // output 261 octets
    add({pdf, longer});
    const int card_runs = key_accesses();
    bool offered = true;
    boxes_.dialog_answers.push_back([&offered](QDialog& d) {
        auto& dialog = dynamic_cast<OutputExistsDialog&>(d);
        offered = dialog.free_name_button()->isEnabled();
        dialog.free_name_button()->click();  // does nothing when it is off
        if (d.result() != QDialog::Accepted) dialog.keep_button()->click();
    });
    sign_and_wait();
    EXPECT_FALSE(offered);
    EXPECT_EQ(slurp(pdf + ".signed"), "earlier");
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::path(pdf + " (2).signed"), ec));
    EXPECT_EQ(doc(id_of(1)).status, DocumentStatus::Failed);
    EXPECT_EQ(doc(id_of(1)).failure_code, static_cast<int>(ErrorCode::OutputUnwritable));
    EXPECT_EQ(key_accesses(), card_runs) << "the card was used";
}

// Files that appear at the outputs' names while the card signs (the name
// "write beside" chose, and a name that was free when the run began) stay as
// they are, and those documents fail with that reason.
TEST_F(RunOutcomes, AFileThatAppearsAtAnOutputsNameDuringTheRunIsKept) {
    const std::string x = file("x.pdf"), y = file("y.pdf");
    spit(x + ".signed", "the earlier output");
    const fs::path beside = dir_.path() / "x.pdf (2).signed";
    const std::string wrapper = (dir_.path() / "powershell-wrapper").string();
    spit(wrapper, "#!/bin/sh\ncase \"$*\" in *DataSigner*) printf 'the user' > " +
                      shell_quote(beside.string()) + "; printf 'the user' > " +
                      shell_quote(y + ".signed") + ";; esac\nexec " +
                      shell_quote(std::string(BRENVALD_BIN_DIR) + "/powershell.exe") +
                      " \"$@\"\n");
    chmod(wrapper.c_str(), 0700);
    env_.emplace_back("BRENVALD_POWERSHELL", wrapper);
    const auto ids = add({x, y});
    boxes_.dialog_answers.push_back(
        [](QDialog& d) { dynamic_cast<OutputExistsDialog&>(d).free_name_button()->click(); });
    sign_and_wait();
    for (const std::string& id : ids) {
        EXPECT_EQ(doc(id).status, DocumentStatus::Failed);
        EXPECT_EQ(doc(id).failure_code, static_cast<int>(ErrorCode::OutputExists));
    }
    EXPECT_EQ(slurp(beside.string()), "the user");
    EXPECT_EQ(slurp(y + ".signed"), "the user");
    EXPECT_EQ(slurp(x + ".signed"), "the earlier output");
}

TEST_F(RunOutcomes, TheSameOutputTwiceInOneRunIsAsked) {
    // One file listed twice: the second would silently replace the first.
    const std::string pdf = file("twice.pdf");
    // The list takes the same path twice as two entries. No output exists when the run starts, so
    // the one question asked belongs to the second entry, and one queued answer is enough.
    add({pdf, pdf});
    boxes_.dialog_answers.push_back(
        [](QDialog& d) { dynamic_cast<OutputExistsDialog&>(d).free_name_button()->click(); });
    sign_and_wait();
    EXPECT_EQ(boxes_.dialog_titles, std::vector<QString>{"הקובץ החתום כבר קיים"});
    EXPECT_TRUE(verify_signed_document(pdf + ".signed").valid);
    EXPECT_TRUE(verify_signed_document((dir_.path() / "twice.pdf (2).signed").string()).valid);
}

TEST_F(RunOutcomes, OneAnswerForEveryRemainingSignedDocument) {
    struct {
        const char* name;
        bool sign;  // "חתום" with "on top", or "ביטול"
    } cases[] = {{"signed on top", true}, {"cancelled", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.button_answers.push_back(QMessageBox::Yes);  // the list may hold a signed row
        w().clear_all();
        boxes_.button_answers.clear();
        boxes_.dialog_titles.clear();
        std::vector<std::string> signed_docs;
        for (const char* n : {"p.pdf", "q.pdf", "r.pdf"}) {
            const std::string pdf = file(std::string(c.name) + "-" + n);
            fs::remove(pdf + ".signed.signed");
            ASSERT_TRUE(sign_pdf_with_xmldsig(pdf, pdf + ".signed", info_));
            signed_docs.push_back(pdf + ".signed");
        }
        const auto ids = add(signed_docs);
        QString named, offered;
        boxes_.dialog_answers.push_back([&](QDialog& d) {
            auto& q = dynamic_cast<SignatureTypeDialog&>(d);
            named = q.document_label()->text();
            offered = shown(q.apply_to_all_box()->text());
            q.apply_to_all_box()->setChecked(true);
            if (c.sign) {
                q.on_top_button()->click();
                q.sign_button()->click();
            } else {
                q.cancel_button()->click();
            }
        });
        sign_and_wait();
        // One question, naming the first document and counting the others.
        EXPECT_EQ(boxes_.dialog_titles.size(), 1u);
        EXPECT_TRUE(named.contains(QString::fromStdString(fs::path(signed_docs[0]).filename())));
        EXPECT_EQ(offered, "החל על כל המסמכים החתומים הנותרים בריצה זו (2)");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(doc(ids[i]).status,
                      c.sign ? DocumentStatus::Signed : DocumentStatus::Pending);
            if (c.sign) {
                EXPECT_EQ(verify_signed_document(signed_docs[i] + ".signed").signature_type,
                          "on_top");
            }
        }
    }
}

TEST_F(RunOutcomes, EachFailureHasItsReasonInTheSummaryAndOnItsRow) {
    // Codes as the engine raises them; the window words them in Hebrew.
    SigningWorkerMulti::set_checkpoint_hook([](Checkpoint where, std::size_t i) {
        // The hook is called at several points of a run. Throwing at Sign makes that one document
        // fail and lets the run go on: index 1 (b.pdf) loses the card, and indexes 0 and 2 get the
        // wrong PIN.
        if (where != Checkpoint::Sign) return;
        if (i == 1) throw Error(ErrorCode::CardMissing, "The smart card was removed");
        throw Error(ErrorCode::WrongPin, "The card refused the PIN");
    });
    const auto ids = add({file("a.pdf"), file("b.pdf"), file("c.pdf")});
    sign_and_wait();
    ASSERT_EQ(boxes_.messages.size(), 1u);
    // Equal reasons are merged: a.pdf and c.pdf give "2 documents" for the wrong PIN, and b.pdf
    // gives "one document" for the card. The English messages of the errors do not appear.
    EXPECT_EQ(boxes_.messages[0].text,
              "כל 3 המסמכים נכשלו בחתימה.\n\nקוד PIN שגוי: 2 מסמכים\n"
              "הכרטיס החכם לא נמצא או הוצא: מסמך אחד");
    EXPECT_EQ(row(0)->toolTip(2), "נכשל: קוד PIN שגוי");
    EXPECT_EQ(row(1)->toolTip(2), "נכשל: הכרטיס החכם לא נמצא או הוצא");
    EXPECT_EQ(doc(ids[1]).failure_code, static_cast<int>(ErrorCode::CardMissing));
}

// A real signer run that fails before the card: each row gives the run's
// cause, not that the batch failed.
TEST_F(RunOutcomes, ARowGivesTheCauseOfTheFailedSignerRun) {
    fs::remove_all(store_ / "root");  // the self-signed certificate is trusted no more
    const auto ids = add({file("a.pdf"), file("b.pdf")});
    sign_and_wait();
    const QString reason =
        "התעודה אינה מהימנה לחתימה במחשב זה: שרשרת התעודות שלה אינה מגיעה לרשות אישורים מהימנה";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(row(i)->toolTip(2), "נכשל: " + reason);
        EXPECT_EQ(doc(ids[i]).failure_code, static_cast<int>(ErrorCode::CertificateUntrusted));
    }
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_TRUE(boxes_.messages[0].text.contains(reason + ": 2 מסמכים"))
        << boxes_.messages[0].text.toStdString();
    EXPECT_EQ(key_accesses(), 0);
}

TEST_F(RunOutcomes, WhatCannotBeSignedTrulyFailsBeforeTheCardWithItsReason) {
    // The window's certificate already signed one; another carries a document
    // type declaration; a PDF's name holds a carriage return.
    const std::string mine = file("mine.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(mine, mine + ".signed", info_));
    std::string text = slurp(mine + ".signed");
    text.insert(text.find('\n') + 1, "<!DOCTYPE sdoc:SignedRoot [<!ENTITY e \"x\">]>");
    const std::string doctype = file("doctype.signed", text);
    const auto ids = add({mine + ".signed", doctype, file("two\rlines.pdf"), file("good.pdf")});
    const int before = key_accesses();
    boxes_.dialog_answers.push_back([this](QDialog& d) {
        auto& q = dynamic_cast<SignatureTypeDialog&>(d);
        // While the question is open nothing is counted yet.
        EXPECT_EQ(w().progress_bar()->format(), "מכין את החתימה...");
        EXPECT_EQ(w().progress_bar()->value(), 0);
        q.apply_to_all_box()->setChecked(true);
        q.parallel_button()->click();
        q.sign_button()->click();
    });
    sign_and_wait();
    EXPECT_EQ(row(0)->toolTip(2), "נכשל: התעודה הנבחרת כבר חתמה על מסמך זה");
    EXPECT_EQ(row(1)->toolTip(2), "נכשל: המסמך מכיל הגדרת סוג מסמך (DOCTYPE), שאינה מותרת");
    EXPECT_EQ(row(2)->toolTip(2), "נכשל: שם הקובץ מכיל תו בקרה; יש לשנות את שם הקובץ");
    EXPECT_EQ(doc(ids[0]).failure_code, static_cast<int>(ErrorCode::SignedBySameCertificate));
    for (int i : {0, 1, 2}) EXPECT_FALSE(fs::exists(doc(ids[i]).output_path)) << i;
    EXPECT_EQ(doc(ids[3]).status, DocumentStatus::Signed);
    EXPECT_EQ(key_accesses(), before + 1);  // the good one alone reached the card
}

TEST_F(RunOutcomes, TheStopButtonEndsTheRunBeforeTheNextDocument) {
    Gate gate;
    SigningWorkerMulti::set_checkpoint_hook([&gate](Checkpoint where, std::size_t i) {
        if (where == Checkpoint::Sign && i == 1) gate.arrive_and_wait();
    });
    const auto ids = add({file("a.pdf"), file("b.pdf"), file("c.pdf")});
    w().sign_button()->click();
    ASSERT_TRUE(wait_until([&gate] { return gate.arrived(); }));
    drain_events();
    // One count over the run, forward only: three documents prepared, the
    // first signed is its fourth step of six.
    EXPECT_EQ(w().progress_bar()->format(), "חותם על המסמכים: 66%");
    EXPECT_EQ(w().progress_bar()->value(), 4);
    EXPECT_EQ(w().progress_bar()->maximum(), 6);
    EXPECT_TRUE(w().stop_button()->isVisibleTo(&w()));
    w().stop_button()->click();
    EXPECT_FALSE(w().stop_button()->isEnabled());
    gate.release();
    ASSERT_TRUE(wait_until([this] { return !w().signing_active() && !w().signing_thread(); }));
    drain_events();

    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].title, "החתימה נעצרה");
    EXPECT_TRUE(boxes_.messages[0].text.startsWith(
        "החתימה נעצרה לפי בקשתך.\nנחתמו: 1\nנכשלו: 0\nלא הגיעו לחתימה: 2\n\n"
        "הכרטיס החכם כבר חתם גם על 2 המסמכים שלא הגיעו לחתימה, אך החתימות לא נשמרו; "
        "יש לחתום עליהם שוב."))
        << boxes_.messages[0].text.toStdString();
    // Not told as a finished run.
    EXPECT_EQ(w().status_label()->text(), "נעצר: מסמך אחד נחתם, 0 נכשלו, 2 לא הגיעו לחתימה");
    EXPECT_FALSE(w().status_label()->styleSheet().contains("green"));
    EXPECT_EQ(doc(ids[0]).status, DocumentStatus::Signed);
    for (int i : {1, 2}) {
        EXPECT_EQ(doc(ids[i]).status, DocumentStatus::Pending);
        EXPECT_FALSE(fs::exists(doc(ids[i]).output_path)) << "no partial output";
    }
    EXPECT_FALSE(w().stop_button()->isVisibleTo(&w()));
}

// A large run is written several documents at a time: a stop while it is
// written ends the writing there, and the box counts what is on the disk.
TEST_F(RunOutcomes, AStopWhileALargeRunIsWrittenEndsTheWriting) {
    constexpr int kFiles = 40, kStopAt = 23;
    Gate gate;
    SigningWorkerMulti::set_checkpoint_hook([&gate](Checkpoint where, std::size_t i) {
        if (where == Checkpoint::Sign && i == kStopAt) gate.arrive_and_wait();
    });
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) files.push_back(file("f" + std::to_string(i) + ".pdf"));
    const auto ids = add(files);
    const int card_runs = key_accesses();
    w().sign_button()->click();
    ASSERT_TRUE(wait_until([&gate] { return gate.arrived(); }));
    w().stop_button()->click();
    gate.release();
    ASSERT_TRUE(wait_until([this] { return !w().signing_active() && !w().signing_thread(); }));
    drain_events();

    int written = 0;
    for (int i = 0; i < kFiles; ++i) {
        const DocumentItem& d = doc(ids[i]);
        const bool on_disk = fs::exists(d.output_path);
        EXPECT_EQ(on_disk, i < kStopAt) << i;
        EXPECT_EQ(d.status, on_disk ? DocumentStatus::Signed : DocumentStatus::Pending) << i;
        written += on_disk;
    }
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().string().find("brenvald-tmp"), std::string::npos) << entry.path();
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_TRUE(boxes_.messages[0].text.startsWith(
        QStringLiteral("החתימה נעצרה לפי בקשתך.\nנחתמו: %1\nנכשלו: 0\nלא הגיעו לחתימה: %2\n\n"
                       "הכרטיס החכם כבר חתם גם על %2 המסמכים")
            .arg(written)
            .arg(kFiles - written)))
        << boxes_.messages[0].text.toStdString();
    EXPECT_EQ(key_accesses() - card_runs, 1);
}

// A stop that reaches the run after its last document changed nothing: the
// run is told as finished.
TEST_F(RunOutcomes, AStopAfterTheLastDocumentIsNotToldAsAStop) {
    Gate gate;
    SigningWorkerMulti::set_checkpoint_hook([&gate](Checkpoint where, std::size_t) {
        if (where == Checkpoint::Batch) gate.arrive_and_wait();
    });
    const auto ids = add({file("a.pdf"), file("b.pdf")});
    w().sign_button()->click();
    ASSERT_TRUE(wait_until([&gate] { return gate.arrived(); }));
    // On the worker's thread, once the last document is written.
    QObject::connect(w().signing_worker(), &SigningWorkerMulti::document_status_updated,
                     w().signing_worker(),
                     [worker = w().signing_worker(), last = QString::fromStdString(ids[1])](
                         const QString& id, const QString& status, const QString&) {
                         if (id == last && status == "signed") worker->stop();
                     },
                     Qt::DirectConnection);
    gate.release();
    ASSERT_TRUE(wait_until([this] { return !w().signing_active() && !w().signing_thread(); }));
    drain_events();
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].title, "הצלחה");
    EXPECT_TRUE(w().status_label()->text().startsWith("הושלם: 2 מסמכים נחתמו"));
}

TEST_F(RunOutcomes, KeysReachTheirActions) {
    add({file("a.pdf"), file("b.pdf")});
    w().activateWindow();
    QApplication::setActiveWindow(&w());
    // Key events depend on an active window and on focus, so both are set before any key is sent.
    w().document_tree()->setFocus();
    row(0)->setSelected(true);
    QTest::keyClick(w().document_tree(), Qt::Key_Delete);
    EXPECT_EQ(w().document_tree()->topLevelItemCount(), 1);
    EXPECT_EQ(w().status_label()->text(), "הוסר מסמך אחד");
    QTest::keyClick(&w(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(boxes_.file_dialogs.size(), 2u);
    // Every control names itself to a screen reader.
    EXPECT_EQ(w().document_tree()->accessibleName(), "רשימת המסמכים");
    EXPECT_EQ(w().stop_button()->accessibleName(), "עצירת החתימה");
}

}  // namespace
