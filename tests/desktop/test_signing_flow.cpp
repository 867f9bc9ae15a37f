// The window's signing flow end to end: the certificate worker, the
// certificate chooser of the stand-in, the signature-type question, invalid
// ".signed" files, the summary boxes, one run at a time, and closing.

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QMessageBox>
#include <QTreeWidget>
#include <atomic>
#include <stdexcept>

#include "brenvald/config.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_core/xml_names.h"
#include "brenvald/signing_gui/cert_worker.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "brenvald/signing_gui/signing_worker.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/window_test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

using Checkpoint = SigningWorkerMulti::Checkpoint;

// ---- The certificate worker --------------------------------------------------------

struct SelectionOutcome {
    // Filled from cert_selected. The two fields are kept apart so that a test can tell one signal
    // from the other, and would notice if both had come.
    std::optional<CertificateInfo> selected;
    // Filled from error_occurred, with the text exactly as the worker sent it.
    std::optional<QString> error;
};

// Runs one selection on a thread of its own, as the window does.
SelectionOutcome select_on_thread(CertWorker::Selector selector = {}) {
    SelectionOutcome out;
    auto* thread = new QThread;
    auto* worker = new CertWorker(std::move(selector));
    // The worker has no parent, which moveToThread requires. It is moved before the thread starts,
    // so select_cert runs on the new thread and not on the test's.
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &CertWorker::select_cert);
    // The receiver lives on the test's thread, so both signals are queued to it and the lambdas
    // write `out` there, with no lock. It is declared after `out` and therefore destroyed first,
    // which cuts the connections before `out` goes.
    QObject receiver;
    QObject::connect(worker, &CertWorker::cert_selected, &receiver,
                     [&out](const CertificateInfo& info) { out.selected = info; });
    QObject::connect(worker, &CertWorker::error_occurred, &receiver,
                     [&out](const QString& m) { out.error = m; });
    // The QThread object belongs to the thread that created it, so quit is queued there as well,
    // behind the lambda connected earlier. The outcome is thus stored before the thread is told to
    // end. Both signals need this connection, or a refusal would leave the thread running.
    QObject::connect(worker, &CertWorker::cert_selected, thread, &QThread::quit);
    QObject::connect(worker, &CertWorker::error_occurred, thread, &QThread::quit);
    thread->start();
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    // The wait() below then blocks until the thread has really ended.
    EXPECT_TRUE(wait_until([thread] { return thread->isFinished(); }));
    thread->wait();
    // Delivers what is still queued for the receiver before the objects are deleted.
    drain_events();
    // The worker may be deleted from this thread because its own thread has finished by now.
    delete worker;
    delete thread;
    return out;
}

// Each row is one way a selection can end, with the one signal it must give. A record counts as
// chosen when "success" is the boolean true: the text "yes" is refused. A missing reason and an
// empty one give the same general wording, no record at all has a wording of its own, and an
// exception's text is passed on as it is.
TEST(CertificateWorker, EachOutcomeOfTheSelection) {
    struct {
        const char* name;
        CertWorker::Selector selector;
        bool selected;
        const char* error;
    } cases[] = {
        {"chosen",
         [] {
             return CertificateInfo{{"success", true}, {"thumbprint", "AB"}};
         },
         true, nullptr},
        {"refused with a reason",
         [] {
             return CertificateInfo{{"success", false}, {"error", "No certificate was selected"}};
         },
         false, "No certificate was selected"},
        {"refused without a reason",
         [] {
             return CertificateInfo{{"success", false}};
         },
         false, "שגיאה לא ידועה"},
        {"refused with an empty reason",
         [] {
             return CertificateInfo{{"success", false}, {"error", ""}};
         },
         false, "שגיאה לא ידועה"},
        {"success not true",
         [] {
             return CertificateInfo{{"success", "yes"}};
         },
         false, "שגיאה לא ידועה"},
        {"no record", []() -> std::optional<CertificateInfo> { return std::nullopt; }, false,
         "נכשלה בחירת תעודה"},
        {"raised",
         []() -> std::optional<CertificateInfo> { throw std::runtime_error("script gone"); }, false,
         "script gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionOutcome out = select_on_thread(c.selector);
        // Both fields are checked in every case, so a worker that sent both signals, or neither,
        // fails here. For "chosen" that means a record and no error; for "raised", no record and
        // the text "script gone".
        EXPECT_EQ(out.selected.has_value(), c.selected);
        if (c.selected) {
            EXPECT_EQ(cert_text(*out.selected, "thumbprint"), "AB");
        }
        EXPECT_EQ(out.error.has_value(), c.error != nullptr);
        if (c.error) {
            EXPECT_EQ(*out.error, c.error);
        }
    }
}

// A fixture under a name of its own: GoogleTest does not let TEST and TEST_F share one suite name,
// and CertificateWorker above is used with TEST.
class CertificateWorkerThroughTheStandIn : public SigningEnvironment {};

TEST_F(CertificateWorkerThroughTheStandIn, ChosenAndCancelled) {
    // No selector is passed, so the worker makes its own selection in the environment the fixture
    // set up, and the thumbprint must be that of the fixture's certificate.
    SelectionOutcome chosen = select_on_thread();
    ASSERT_TRUE(chosen.selected);
    EXPECT_EQ(cert_text(*chosen.selected, "thumbprint"), cert_.thumbprint());

    // Set after the first selection has ended, so it affects the second one alone.
    ScopedEnv cancel("BRENVALD_CERT_CHOICE", "cancel");
    SelectionOutcome cancelled = select_on_thread();
    EXPECT_FALSE(cancelled.selected);
    // The reason reaches the signal in English, as the selection gave it. The window adds its
    // Hebrew words around it later, as CancelledChooserSignsNothing shows.
    EXPECT_EQ(cancelled.error, QString("No certificate was selected"));
}

// ---- The signature-type dialog -----------------------------------------------------

TEST(SignatureTypeQuestion, Layout) {
    SignatureTypeDialog d;
    EXPECT_EQ(d.windowTitle(), "בחר סוג חתימה");
    EXPECT_EQ(d.minimumWidth(), 450);
    EXPECT_TRUE(d.button_group()->exclusive());
    // The ids carry the answer: the flow tests below choose by kParallelId and kOnTopId, and
    // KeysAndButtonsCloseIt expects 1 or 2 from checkedId().
    EXPECT_EQ(d.button_group()->id(d.parallel_button()), 1);
    EXPECT_EQ(d.button_group()->id(d.on_top_button()), 2);
    // One kind is checked from the start, so pressing Enter at once is already a complete answer:
    // parallel.
    EXPECT_EQ(d.button_group()->checkedId(), 1);
    EXPECT_EQ(shown(d.parallel_button()->text()), "חתימה במקביל לחתימה הקיימת");
    EXPECT_EQ(d.parallel_button()->toolTip(), "הוספת חתימה נוספת באותה רמה של החתימה הקיימת");
    EXPECT_EQ(shown(d.on_top_button()->text()), "חתימה מעל לחתימה הקיימת");
    EXPECT_EQ(d.on_top_button()->toolTip(), "הוספת חתימה ברמה נוספת מעל החתימה הקיימת");
    EXPECT_EQ(shown(d.sign_button()->text()), "חתום");
    // Being the default button is what lets Enter accept the dialog in the next test.
    EXPECT_TRUE(d.sign_button()->isDefault());
    // Blue, white and bold, with a border of its own so that Windows' style
    // paints the background (windows_high_dpi draws it there).
    const QString sheet = d.sign_button()->styleSheet();
    // Compared by its beginning, so rules that follow in the sheet may change without touching
    // this test.
    EXPECT_TRUE(sheet.startsWith("QPushButton { background-color: #0072C6; color: white; "
                                 "font-weight: bold; border: 1px solid #005a9e;"))
        << sheet.toStdString();
    EXPECT_EQ(shown(d.cancel_button()->text()), "ביטול");

    struct {
        const char* text;
        const char* style;
    } labels[] = {
        {"בחר כיצד ברצונך לחתום על הקובץ:", "font-size: 14pt; font-weight: bold;"},
        // Worded by what each does, indented on the right, the reading side's
        // start, in a grey of 7:1 on white.
        {"חתימה נוספת לצד החתימות הקיימות, על אותו תוכן. מתאימה לכמה אנשים שחותמים על אותו "
         "מסמך.",
         "color: #595959; margin-right: 24px;"},
        {"חתימה שמאשרת את המסמך החתום כולו, כולל החתימות שכבר בו (למשל אישור מנהל).",
         "color: #595959; margin-right: 24px;"}};
    // The labels are matched to the table by position, so the dialog has to create them in this
    // order.
    const QList<QLabel*> found = d.findChildren<QLabel*>();
    // An ASSERT, since the loop below indexes three labels. A fourth label in the dialog fails
    // here too and needs a row in the table.
    ASSERT_EQ(found.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i]->text(), labels[i].text);
        EXPECT_EQ(found[i]->styleSheet(), labels[i].style);
        // Qt mirrors a plain AlignLeft in a right-to-left widget, so in such a layout these texts
        // stand on the right. The comparison is exact: an added vertical flag would fail it.
        EXPECT_EQ(found[i]->alignment(), Qt::AlignLeft);
    }
}

// The checked id is compared along with the result, because Accepted alone does not say which
// signature was chosen. Leaving by Escape or by the cancel button keeps the id at 1.
TEST(SignatureTypeQuestion, KeysAndButtonsCloseIt) {
    struct {
        const char* name;
        std::function<void(SignatureTypeDialog&)> act;
        int result;
        int checked;
    } cases[] = {
        {"Enter", [](SignatureTypeDialog& d) { QTest::keyClick(&d, Qt::Key_Return); },
         QDialog::Accepted, 1},
        {"Escape", [](SignatureTypeDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
         QDialog::Rejected, 1},
        {"on top, then חתום",
         [](SignatureTypeDialog& d) {
             // Choosing a kind does not close the dialog; the sign button does. Hence Accepted
             // together with id 2.
             d.on_top_button()->click();
             d.sign_button()->click();
         },
         QDialog::Accepted, 2},
        {"ביטול", [](SignatureTypeDialog& d) { d.cancel_button()->click(); }, QDialog::Rejected, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignatureTypeDialog d;
        // Shown without exec(), so no nested event loop holds the test. It has to be visible
        // first, or the isVisible() check after the action would prove nothing.
        d.show();
        c.act(d);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), c.result);
        EXPECT_EQ(d.button_group()->checkedId(), c.checked);
    }
}

// ---- The window's flow -------------------------------------------------------------

class SigningFlow : public WindowTest {
  protected:
    // window_ empties itself when the window is deleted. The closing tests below rely on this and
    // wait for window_.isNull().
    SigningFlow() { window_ = new BrenvaldApp; }

    // A signed document made beforehand; its signer run is not counted.
    // Signed by a co-signer: the window's certificate may sign beside it.
    std::string signed_document(const std::string& name) {
        const std::string pdf = file(name);
        // Signing here uses the key as well, which is why the baseline is taken after it and not
        // before.
        EXPECT_TRUE(sign_pdf_with_xmldsig(pdf, pdf + ".signed", co_signer_info()));
        // Every call moves the baseline, so signer_runs() starts again from 0 after the latest
        // document made this way.
        baseline_ = key_accesses();
        return pdf + ".signed";
    }

    // Covers the selection and the run, but not the thread object. Callers that also need the
    // thread gone test signing_thread() beside it.
    bool idle() { return !w().signing_active() && !w().certificate_selection_active(); }

    // Presses "חתום מסמכים" and waits until the selection and the run are over.
    void sign_and_wait() {
        // Without a certificate the click first starts the selection, and the run follows from its
        // result. That is why the wait covers both.
        w().sign_button()->click();
        // A failed ASSERT leaves this helper and not the test that called it, so the caller's own
        // checks still run after a timeout.
        ASSERT_TRUE(wait_until([this] { return idle() && !w().signing_thread(); }));
        drain_events();
    }

    // Column 2 holds the status, both its text and its colour.
    QString row_text(const std::string& id) { return row(id)->text(2); }
    QString row_colour(const std::string& id) { return row(id)->foreground(2).color().name(); }
    // Looks the row up by the id kept under Qt::UserRole in column 0, so the tests do not depend
    // on the order of the rows.
    QTreeWidgetItem* row(const std::string& id) {
        for (int i = 0; i < w().document_tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = w().document_tree()->topLevelItem(i);
            if (item->data(0, Qt::UserRole).toString().toStdString() == id) return item;
        }
        // A missing row is reported once, and an empty item is returned so that callers can read
        // its text and colour without a null check. It is static because the caller gets a pointer
        // to it.
        ADD_FAILURE() << "no row for " << id;
        static QTreeWidgetItem none;
        return &none;
    }
    // The result of find() is used unchecked, so the id must belong to a document that is still in
    // the list.
    DocumentStatus status(const std::string& id) { return w().documents().find(id)->status; }

    // Counts every box recorded since the list was last cleared. A test that signs more than once
    // therefore clears boxes_.messages before the next run.
    void expect_one_box(MessageKind kind, const QString& title, const QString& text) {
        // An ASSERT, because the lines below read the first box.
        ASSERT_EQ(boxes_.messages.size(), 1u);
        EXPECT_EQ(boxes_.messages[0].kind, kind) << kind_name(boxes_.messages[0].kind);
        EXPECT_EQ(boxes_.messages[0].title, title);
        // The box's first paragraph; reasons and places follow after a blank line.
        EXPECT_EQ(first_paragraph(0), text);
        EXPECT_EQ(boxes_.messages[0].buttons, QMessageBox::Ok);
    }

    // Counts uses of the key since the baseline, not documents: two documents signed in one run
    // give 1.
    int signer_runs() const { return key_accesses() - baseline_; }

    QString first_paragraph(std::size_t box) const {
        // Cuts at the first blank line. From "A\nB\n\nC" it returns "A\nB", so a summary in two
        // lines, as in the "some failed" case, stays whole.
        return boxes_.messages.at(box).text.section("\n\n", 0, 0);
    }

    int baseline_ = 0;
};

// Takes the whole path once: press, selection, run, summary. Then it goes again with the
// certificate already known, which must skip the selection.
TEST_F(SigningFlow, FirstRunSelectsTheCertificateAndSignsTheNextWithoutAsking) {
    const auto ids = add({file("a.pdf"), file("b.pdf")});
    sign_and_wait();

    // The chosen certificate is kept and shown.
    ASSERT_TRUE(w().cert_info());
    EXPECT_EQ(cert_text(*w().cert_info(), "thumbprint"), cert_.thumbprint());
    // Names as one left-to-right unit each; dates as an Israeli writes them,
    // from the record's "1/3/2027 7:12:01 PM".
    auto ltr = [](const QString& t) { return QChar(0x2066) + t + QChar(0x2069); };
    // A name's parts ("CN=Test Signer,") as units of their own inside it.
    auto name = [&](const char* key) {
        // Splitting at ", " drops the separators, so the loop puts a comma back after every part
        // but the last. "CN=A, O=B" becomes the units "CN=A," and "O=B", joined by a space.
        const QStringList parts = QString::fromStdString(cert_text(info_, key)).split(", ");
        QStringList shown;
        for (int i = 0; i < parts.size(); ++i)
            shown << ltr(parts[i] + (i + 1 < parts.size() ? "," : ""));
        // The outer unit keeps the parts in their order within the right-to-left line; the inner
        // ones keep each part's own signs in place.
        return ltr(shown.join(' '));
    };
    auto date = [&](const char* key) {
        // Read with the C locale, so that "PM" is understood whatever the machine's language. The
        // month comes first in the record: "1/3/2027 7:12:01 PM" is 3 January and becomes
        // "03/01/2027 19:12:01".
        return ltr(QLocale::c()
                       .toDateTime(QString::fromStdString(cert_text(info_, key)),
                                   "M/d/yyyy h:mm:ss AP")
                       .toString("dd/MM/yyyy HH:mm:ss"));
    };
    EXPECT_EQ(w().cert_info_text()->toPlainText(),
              "נושא: " + name("subject") + "\nמנפיק: " + name("issuer") + "\nבתוקף מ: " +
                  date("validFrom") + "\nבתוקף עד: " + date("validTo"));
    EXPECT_FALSE(date("validFrom").contains("M"));  // "PM" is gone with the 24-hour clock
    expect_one_box(MessageKind::Information, "הצלחה", "כל 2 המסמכים נחתמו בהצלחה.");
    EXPECT_EQ(w().status_label()->text(), "הושלם: 2 מסמכים נחתמו, 0 נכשלו");
    EXPECT_EQ(w().status_label()->styleSheet(), "color: #1b7a43; font-weight: bold;");
    for (const std::string& id : ids) {
        EXPECT_EQ(row_text(id), "חתום");
        EXPECT_EQ(row_colour(id), "#1b7a43");
        EXPECT_EQ(status(id), DocumentStatus::Signed);
        EXPECT_TRUE(verify_signed_document(w().documents().find(id)->output_path).valid);
    }
    EXPECT_FALSE(w().progress_bar()->isVisible());
    EXPECT_EQ(w().progress_bar()->value(), 100);
    // Two documents, one use of the key: the run signs them as one batch.
    EXPECT_EQ(signer_runs(), 1);
    EXPECT_TRUE(w().sign_button()->isEnabled());

    // A second run: no chooser, only the new document.
    boxes_.messages.clear();
    const auto more = add({file("c.pdf")});
    // Pressed directly and not through sign_and_wait(), because the next two lines must see the
    // state right after the click, before any event is handled: the run has started and no
    // selection has.
    w().sign_button()->click();
    EXPECT_FALSE(w().certificate_selection_active());
    EXPECT_TRUE(w().signing_active());
    ASSERT_TRUE(wait_until([this] { return idle() && !w().signing_thread(); }));
    expect_one_box(MessageKind::Information, "הצלחה", "המסמך נחתם בהצלחה.");
    EXPECT_EQ(status(more[0]), DocumentStatus::Signed);
    // No baseline was taken here, so the count goes on from the first run: 1 + 1.
    EXPECT_EQ(signer_runs(), 2);
}

// The options menu's RSA-SHA256 item: kept in the settings, and the next run's
// signatures are made with it; taken off again, RSA-SHA1.
TEST_F(SigningFlow, TheAlgorithmOptionSignsTheNextRunAndIsKept) {
    // The starting point is asserted because trigger() toggles: from another state the two steps
    // below would swap their meaning.
    ASSERT_EQ(w().signature_algorithm(), kRsaSha1);
    ASSERT_FALSE(w().sha256_action()->isChecked());
    w().sha256_action()->trigger();
    EXPECT_TRUE(w().sha256_action()->isChecked());
    // Read back right after the trigger, so the choice must be saved at once and not when the
    // window closes.
    EXPECT_EQ(load_config().value("signature_algorithm", ""), "rsa-sha256");
    const auto first = add({file("a.pdf")});
    sign_and_wait();
    const std::string a = slurp(w().documents().find(first[0])->output_path);
    // The algorithm's identifier is looked for in the signed file itself, so the setting must have
    // reached the signature and not just the menu.
    EXPECT_NE(a.find(kRsaSha256Algorithm), std::string::npos);
    EXPECT_TRUE(verify_signed_document(w().documents().find(first[0])->output_path).valid);

    w().sha256_action()->trigger();
    // Turning the option off stores the other name; it does not remove the entry. An absent entry
    // would give the empty default and fail.
    EXPECT_EQ(load_config().value("signature_algorithm", ""), "rsa-sha1");
    const auto second = add({file("b.pdf")});
    boxes_.messages.clear();
    w().sign_button()->click();
    ASSERT_TRUE(wait_until([this] { return idle() && !w().signing_thread(); }));
    const std::string b = slurp(w().documents().find(second[0])->output_path);
    EXPECT_NE(b.find(kRsaSha1Algorithm), std::string::npos);
    // The absence is checked too: one reference to RSA-SHA256 left anywhere in the file would show
    // that the earlier setting still had a part in this run.
    EXPECT_EQ(b.find(kRsaSha256Algorithm), std::string::npos);
}

TEST_F(SigningFlow, NothingToSign) {
    // An empty list.
    w().sign_button()->click();
    // An empty list is a warning, while a list with nothing left to sign, below, is plain
    // information.
    expect_one_box(MessageKind::Warning, "אזהרה", "אנא בחר מסמך לחתימה.");

    // Only documents already signed: no chooser is opened.
    boxes_.messages.clear();
    const auto ids = add({file("a.pdf")});
    sign_and_wait();
    boxes_.messages.clear();
    // With this setting, a selection started by mistake would end in an error box and not in the
    // message expected below.
    ScopedEnv refuse("BRENVALD_CERT_CHOICE", "cancel");
    w().sign_button()->click();
    // Checked straight after the click, while a selection wrongly started could not yet have
    // reported its end.
    EXPECT_FALSE(w().certificate_selection_active());
    EXPECT_FALSE(w().signing_active());
    expect_one_box(MessageKind::Information, "מידע",
                   "אין מסמכים זמינים לחתימה. כל המסמכים כבר חתומים או סומנו כלא תקינים.");
}

TEST_F(SigningFlow, CancelledChooserSignsNothing) {
    ScopedEnv cancel("BRENVALD_CERT_CHOICE", "cancel");
    const auto ids = add({file("a.pdf")});
    sign_and_wait();
    EXPECT_FALSE(w().cert_info());
    // The label and the box use different Hebrew openings, but both end with the reason as the
    // selection gave it.
    EXPECT_EQ(w().status_label()->text(), "שגיאת תעודה: No certificate was selected");
    EXPECT_EQ(w().status_label()->styleSheet(), "color: #c0392b; font-weight: bold;");
    expect_one_box(MessageKind::Critical, "שגיאה",
                   "שגיאה בבחירת תעודה: No certificate was selected");
    // The document goes back to waiting, so the next press can offer it again.
    EXPECT_EQ(row_text(ids[0]), "ממתין לחתימה");
    EXPECT_EQ(status(ids[0]), DocumentStatus::Pending);
    EXPECT_FALSE(w().progress_bar()->isVisible());
    EXPECT_EQ(signer_runs(), 0);
    EXPECT_TRUE(w().sign_button()->isEnabled());
}

TEST_F(SigningFlow, CancelledTypeQuestionPutsTheSignedDocumentBack) {
    const std::string signed_doc = signed_document("s.pdf");
    const auto ids = add({signed_doc, file("a.pdf")});
    // One answer is queued for one question: the plain PDF beside the signed document must not ask
    // for a kind.
    boxes_.dialog_answers.push_back(cancel_signature());
    sign_and_wait();

    EXPECT_EQ(boxes_.dialog_titles, std::vector<QString>{"בחר סוג חתימה"});
    EXPECT_EQ(row_text(ids[0]), "ממתין לחתימה");
    EXPECT_EQ(row_colour(ids[0]), "#5f6b6d");
    EXPECT_EQ(status(ids[0]), DocumentStatus::Pending);
    // The output of signing "s.pdf.signed" again would be "s.pdf.signed.signed". A cancelled
    // question must leave none.
    EXPECT_FALSE(fs::exists(signed_doc + ".signed"));
    EXPECT_EQ(status(ids[1]), DocumentStatus::Signed);
    // The summary speaks of one document: the cancelled one counts neither as signed nor as
    // failed.
    expect_one_box(MessageKind::Information, "הצלחה", "המסמך נחתם בהצלחה.");

    // Only the question was there, and it was cancelled: nothing is signed.
    boxes_.messages.clear();
    // a.pdf is signed by now, so the cancelled document is the one left to offer, and its question
    // comes up again.
    boxes_.dialog_answers.push_back(cancel_signature());
    sign_and_wait();
    // No box here, unlike a cancelled certificate selection: the user has just declined, and the
    // status label is enough.
    EXPECT_TRUE(boxes_.messages.empty());
    EXPECT_EQ(w().status_label()->text(), "לא נחתמו מסמכים");
    EXPECT_FALSE(w().progress_bar()->isVisible());
    EXPECT_EQ(status(ids[0]), DocumentStatus::Pending);
}

TEST_F(SigningFlow, TheAnswerDecidesTheKindOfSignature) {
    struct {
        int choice;
        const char* kind;
    } cases[] = {{SignatureTypeDialog::kParallelId, "parallel"},
                 {SignatureTypeDialog::kOnTopId, "on_top"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Named after the kind, so the two passes share no files. The row signed in the first pass
        // stays in the list but is not offered again, so one answer per pass is enough.
        const std::string signed_doc = signed_document(std::string(c.kind) + ".pdf");
        const auto ids = add({signed_doc});
        boxes_.dialog_answers.push_back(choose_signature(c.choice));
        sign_and_wait();
        EXPECT_EQ(status(ids[0]), DocumentStatus::Signed);
        VerificationResult r = verify_signed_document(signed_doc + ".signed");
        EXPECT_TRUE(r.valid);
        // The kind is read back from the written file, not from the window's own record of the
        // answer.
        EXPECT_EQ(r.signature_type, c.kind);
        // Holds in both passes, as signed_document() takes a new baseline in each.
        EXPECT_EQ(signer_runs(), 1);
    }
}

// Three inputs mark the rule's limits: the suffix counts in capitals too, a PDF's opening mark
// does not rescue a file with the suffix, and without the suffix plain text is an ordinary
// document to sign.
TEST_F(SigningFlow, SignedSuffixWithoutASignedDocumentIsMarkedInvalid) {
    const auto ids = add({file("scan.SIGNED", "not a signed document"),
                          file("notes.txt.signed", "%PDF-1.4 a PDF with the wrong name"),
                          file("plain.txt", "plain text, signed as a new document")});
    sign_and_wait();
    // The warning comes first and the summary second. The run still goes on for the third file.
    ASSERT_EQ(boxes_.messages.size(), 2u);
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Warning);
    EXPECT_EQ(boxes_.messages[0].title, "קבצים לא תקינים");
    // Each name stands between U+2068 and U+2069, so a Latin name cannot disturb the order of the
    // Hebrew around it.
    EXPECT_EQ(boxes_.messages[0].text,
              "הקבצים הבאים מסתיימים ב-.signed אך אינם קבצים חתומים תקינים:\n\n"
              "\u2068scan.SIGNED\u2069\n\u2068notes.txt.signed\u2069\n\n"
              "קבצים אלו סומנו כלא תקינים ולא ייחתמו.");
    EXPECT_EQ(first_paragraph(1), "המסמך נחתם בהצלחה.");
    // The files found invalid are put aside before the question about the kind of signature, so
    // that question is not asked.
    EXPECT_TRUE(boxes_.dialog_titles.empty());
    for (const std::string& id : {ids[0], ids[1]}) {
        EXPECT_EQ(row_text(id), "לא תקין");
        EXPECT_EQ(row_colour(id), "#c0392b");
        // The stored status is the same as for a failed signature; the wording on the row is what
        // tells the two apart.
        EXPECT_EQ(status(id), DocumentStatus::Failed);
    }
    // The plain text file became a signed document of its own.
    EXPECT_EQ(verify_signed_document(w().documents().find(ids[2])->output_path).signature_type,
              "single");

    // Alone, an invalid file leaves nothing to sign.
    boxes_.messages.clear();
    add({file("only.signed", "junk")});
    sign_and_wait();
    // Just the warning: with no document left to sign there is no summary box.
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].title, "קבצים לא תקינים");
    EXPECT_EQ(w().status_label()->text(), "לא נחתמו מסמכים");
    EXPECT_FALSE(w().progress_bar()->isVisible());
}

TEST_F(SigningFlow, SummaryOfFailures) {
    struct {
        const char* name;
        // How many of the two input files are deleted from the disk after they were added, and so
        // how many must fail.
        int deleted;
        MessageKind kind;
        const char* title;
        const char* text;
        const char* status;
        // Bold without a colour when something failed; the green of a successful run must not
        // appear.
        const char* style;
    } cases[] = {
        {"every document failed", 2, MessageKind::Critical, "שגיאה", "כל 2 המסמכים נכשלו בחתימה.",
         "הושלם: 0 מסמכים נחתמו, 2 נכשלו", "font-weight: bold;"},
        {"some failed", 1, MessageKind::Information, "תוצאות חתימה",
         "מסמך אחד נחתם בהצלחה.\nמסמך אחד נכשל.", "הושלם: מסמך אחד נחתם, 1 נכשלו",
         "font-weight: bold;"},
    };
    // The order of the cases matters to clear_all(): it meets an empty list first and then two
    // failed rows, but no signed one. Of two files, deleting one gives "one signed, one failed".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case alone: failed rows of the one before would be offered again.
        w().clear_all();
        boxes_.messages.clear();
        const auto ids = add(
            {file(std::string("x-") + c.name + ".pdf"), file(std::string("y-") + c.name + ".pdf")});
        // Deletes from the front, so ids[0] is a failed document in both cases. The checks on its
        // row below depend on that.
        for (int i = 0; i < c.deleted; ++i) fs::remove(w().documents().find(ids[i])->path);
        sign_and_wait();
        expect_one_box(c.kind, c.title, c.text);
        EXPECT_EQ(w().status_label()->text(), c.status);
        EXPECT_EQ(w().status_label()->styleSheet(), c.style);
        EXPECT_EQ(row_text(ids[0]), "נכשל");
        EXPECT_EQ(row_colour(ids[0]), "#c0392b");
        EXPECT_EQ(status(ids[0]), DocumentStatus::Failed);
    }
    // Failed documents are offered again: once its file is back, the next
    // press signs exactly the one failed document.
    for (const DocumentItem& d : w().documents())
        if (d.status == DocumentStatus::Failed) file(fs::path(d.path).filename().string());
    boxes_.messages.clear();
    sign_and_wait();
    expect_one_box(MessageKind::Information, "הצלחה", "המסמך נחתם בהצלחה.");
    for (const DocumentItem& d : w().documents()) EXPECT_EQ(d.status, DocumentStatus::Signed);
}

TEST_F(SigningFlow, ErrorBeforeAnyDocumentThenTheSummary) {
    SigningWorkerMulti::set_checkpoint_hook([](Checkpoint where, std::size_t) {
        // Thrown on the worker's thread before any document is reached. It must come back as an
        // error box carrying this text, and the run must still end with a summary.
        if (where == Checkpoint::Grouping) throw std::runtime_error("out of memory");
    });
    const auto ids = add({file("a.pdf")});
    // While the error's box is open its event loop runs; the summary must
    // still wait until the box is closed.
    boxes_.while_shown = [this](const ShownMessage& m) {
        // Holds the first box open until the worker's thread is gone, so the end of the run falls
        // inside the box's event loop.
        if (m.text.startsWith("שגיאה בחתימת המסמכים"))
            wait_until([this] { return !w().signing_thread(); });
    };
    sign_and_wait();

    ASSERT_EQ(boxes_.messages.size(), 2u);
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Critical);
    EXPECT_EQ(boxes_.messages[0].title, "שגיאה");
    EXPECT_EQ(boxes_.messages[0].text, "שגיאה בחתימת המסמכים: out of memory");
    EXPECT_EQ(boxes_.messages[1].kind, MessageKind::Critical);
    EXPECT_EQ(boxes_.messages[1].title, "שגיאה");
    // Nothing was signed and nothing failed, hence "all 0" in the first sentence. The one document
    // is accounted for in the second paragraph.
    EXPECT_EQ(boxes_.messages[1].text,
              "כל 0 המסמכים נכשלו בחתימה.\n\nמסמך אחד לא הגיע לחתימה.");
    // A summary shown inside the error box would give open, open, close, close.
    EXPECT_EQ(boxes_.events,
              (std::vector<std::string>{"open שגיאה", "close שגיאה", "open שגיאה", "close שגיאה"}));
    // No document failed, so the summary is green; the document was never reached.
    EXPECT_EQ(w().status_label()->text(), "הושלם: 0 מסמכים נחתמו, 0 נכשלו, 1 לא הגיעו לחתימה");
    EXPECT_EQ(w().status_label()->styleSheet(), "color: #1b7a43; font-weight: bold;");
    // Not reached: waiting for the next run again.
    EXPECT_EQ(row_text(ids[0]), "ממתין לחתימה");
    EXPECT_EQ(status(ids[0]), DocumentStatus::Pending);
    EXPECT_FALSE(w().progress_bar()->isVisible());
}

// Holds the worker at its Batch checkpoint while the test's thread goes on using the window, so
// everything between arrived() and release() happens during a live run.
TEST_F(SigningFlow, OneRunAtATimeAndTheListMayChangeMeanwhile) {
    Gate gate;
    SigningWorkerMulti::set_checkpoint_hook([&gate](Checkpoint where, std::size_t) {
        if (where == Checkpoint::Batch) gate.arrive_and_wait();
    });
    const auto ids = add({file("a.pdf"), file("b.pdf")});
    // Two requests for a selection at once: the second is ignored.
    w().select_certificate();
    // Kept to compare with after the second request: a new selection would have replaced the
    // thread.
    QPointer<QThread> selection = w().cert_selection_thread();
    w().select_certificate();
    EXPECT_EQ(w().cert_selection_thread(), selection);
    EXPECT_FALSE(w().sign_button()->isEnabled());
    EXPECT_FALSE(w().sign_action()->isEnabled()) << "the menu item follows the button";
    ASSERT_TRUE(wait_until([this] { return !w().certificate_selection_active(); }));
    // A selection asked for by itself stores the certificate and starts no run, so the click below
    // is what begins the signing.
    ASSERT_TRUE(w().cert_info());

    w().sign_button()->click();
    ASSERT_TRUE(wait_until([&gate] { return gate.arrived(); }));
    QPointer<QThread> running = w().signing_thread();
    EXPECT_FALSE(w().sign_button()->isEnabled());
    EXPECT_FALSE(w().sign_action()->isEnabled());
    EXPECT_EQ(shown(w().sign_action()->text()), "חתום מסמך");
    // A second request while the run is held: ignored.
    w().sign_documents();
    // Called directly, past the disabled button and past sign_documents(), so perform_signing has
    // to refuse a second run by itself.
    w().perform_signing(ids);
    EXPECT_EQ(w().signing_thread(), running);
    // The refused requests are also silent: no box tells the user about them.
    EXPECT_TRUE(boxes_.messages.empty());
    // Adding a document meanwhile leaves the run alone.
    const auto later = add({file("later.pdf")});
    EXPECT_EQ(row_text(later[0]), "ממתין לחתימה");

    gate.release();
    ASSERT_TRUE(wait_until([this] { return idle() && !w().signing_thread(); }));
    expect_one_box(MessageKind::Information, "הצלחה", "כל 2 המסמכים נחתמו בהצלחה.");
    EXPECT_EQ(status(ids[0]), DocumentStatus::Signed);
    EXPECT_EQ(status(ids[1]), DocumentStatus::Signed);
    // The run keeps to the documents it began with. The later one has an output path from the
    // moment it is added, but no file there.
    EXPECT_EQ(status(later[0]), DocumentStatus::Pending);
    EXPECT_FALSE(fs::exists(w().documents().find(later[0])->output_path));
    EXPECT_TRUE(w().sign_button()->isEnabled());
    EXPECT_TRUE(w().sign_action()->isEnabled());
}

// ---- Closing -----------------------------------------------------------------------

TEST_F(SigningFlow, ClosingWithoutARunSavesTheKeptSettings) {
    add({file("a.pdf")});
    // Removed after the document was added, so that a file found later must have been written by
    // the closing.
    fs::remove(settings_file());
    window_->close();
    // The window deletes itself once closed, but through the event loop, so its end has to be
    // waited for.
    ASSERT_TRUE(wait_until([this] { return window_.isNull(); }));
    ASSERT_TRUE(fs::exists(settings_file()));
    ConfigRecord saved = ConfigRecord::parse(slurp(settings_file()));
    EXPECT_EQ(saved.at("recent_files").get<std::vector<std::string>>(),
              std::vector<std::string>{(dir_.path() / "a.pdf").string()});
}

TEST_F(SigningFlow, ClosingDuringARunStopsItWaitsBrieflyAndSaves) {
    Gate gate;
    SigningWorkerMulti::set_checkpoint_hook([&gate](Checkpoint where, std::size_t) {
        if (where == Checkpoint::Batch) gate.arrive_and_wait();
    });
    const auto ids = add({file("a.pdf"), file("b.pdf")});
    // Copied now, because the document list is gone together with the window when these paths are
    // checked.
    const std::vector<std::string> outputs = {w().documents().find(ids[0])->output_path,
                                              w().documents().find(ids[1])->output_path};
    w().sign_button()->click();
    ASSERT_TRUE(wait_until([&gate] { return gate.arrived(); }));
    // Taken while the run is held. They empty themselves when the objects are deleted, which is
    // how the end of the run is seen once the window no longer exists.
    QPointer<QThread> thread = w().signing_thread();
    QPointer<SigningWorkerMulti> worker = w().signing_worker();
    ASSERT_TRUE(thread && worker);
    fs::remove(settings_file());

    // Asked first; "No" goes on with the run and keeps the window.
    boxes_.button_answers.push_back(QMessageBox::No);
    // close() returns false when the window refuses to close, which the answer "No" must bring
    // about.
    EXPECT_FALSE(window_->close());
    EXPECT_FALSE(worker->stop_requested());
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Question);
    EXPECT_EQ(boxes_.messages[0].title, "החתימה עדיין פועלת");
    EXPECT_EQ(boxes_.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);

    // "Yes" stops it. The run is held inside its thread: closing must not
    // wait for it to end.
    window_->close();
    // Worker and thread must outlive the closing: the run is still inside its checkpoint and uses
    // them.
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->stop_requested());
    // The gate has not been released yet, so a close that waited for the run to end would not have
    // come back to this line.
    EXPECT_TRUE(thread->isRunning());
    EXPECT_TRUE(fs::exists(settings_file()));
    ASSERT_TRUE(wait_until([this] { return window_.isNull(); }));

    // Let go, the run ends at its next checkpoint and cleans up after itself.
    gate.release();
    ASSERT_TRUE(wait_until([&thread] { return thread.isNull(); }));
    EXPECT_TRUE(worker.isNull());
    // The stop came before the documents were written, so neither output may exist, not even in
    // part.
    EXPECT_FALSE(fs::exists(outputs[0]));
    EXPECT_FALSE(fs::exists(outputs[1]));
    // The Batch checkpoint comes before the key is used, so a run stopped there has not reached
    // the card.
    EXPECT_EQ(signer_runs(), 0);
    EXPECT_EQ(boxes_.messages.size(), 2u);  // the two questions, no summary
}

// Through the real boxes: a run that ends on its own while the question
// whether to stop it is open withdraws the question, keeps the window, and
// then shows its summary.
TEST_F(SigningFlow, ARunThatEndsWhileTheCloseQuestionIsOpenWithdrawsIt) {
    Gate gate;
    SigningWorkerMulti::set_checkpoint_hook([&gate](Checkpoint where, std::size_t) {
        if (where == Checkpoint::Batch) gate.arrive_and_wait();
    });
    const auto ids = add({file("a.pdf")});
    w().sign_button()->click();
    ASSERT_TRUE(wait_until([&gate] { return gate.arrived(); }));

    // Puts the real boxes in place and keeps the recorder, which is set again below so that the
    // rest of the test runs on it.
    MessageBoxes* recording = set_message_boxes(nullptr);
    QStringList seen;  // the boxes, in the order they were shown
    bool question_gone_before_summary = false;
    QTimer watcher;
    // A real box runs its own event loop inside close(), so the test's next line is not reached
    // while it is open. The timer fires in that loop and acts in the user's place.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer fires many times during one box. A title equal to the last one seen is
        // skipped, so each box is recorded and handled once.
        if (!box || (!seen.isEmpty() && seen.back() == box->windowTitle())) return;
        seen << box->windowTitle();
        if (box->windowTitle() == kCloseQuestionTitle) {
            gate.release();  // the run ends on its own; nobody answers
        } else {
            // Assumed gone, then disproved if a question box that is still visible is found. A
            // hidden one may remain as a child of the window and does not count.
            question_gone_before_summary = true;
            for (QMessageBox* other : w().findChildren<QMessageBox*>())
                if (other->isVisible() && other->windowTitle() == kCloseQuestionTitle)
                    question_gone_before_summary = false;
            // Nobody else would close the summary, and close() could not return while it is open.
            box->button(QMessageBox::Ok)->click();
        }
    });
    // Started before close(), which does not return until the boxes have been dealt with.
    watcher.start(10);
    EXPECT_FALSE(window_->close());
    watcher.stop();
    set_message_boxes(recording);

    // Both titles are there once close() has returned, so the summary too was shown and answered
    // during that call.
    EXPECT_EQ(seen, QStringList({kCloseQuestionTitle, "הצלחה"}));
    EXPECT_TRUE(question_gone_before_summary);
    ASSERT_FALSE(window_.isNull());
    EXPECT_EQ(w().documents().find(ids[0])->status, DocumentStatus::Signed);
    // Nothing is running now: closing asks nothing.
    window_->close();
    EXPECT_TRUE(wait_until([this] { return window_.isNull(); }));
}

// The run sees the stop while the window still waits for it, so its last
// signal arrives before the window has gone: no summary box may appear then,
// since it would stand alone on the screen and keep the program alive.
TEST_F(SigningFlow, ARunStoppedByClosingShowsNoSummary) {
    // Shared between the hook on the worker's thread and the test's thread, hence atomic. It stays
    // null until the run has been seen to arrive, which the hook's loop allows for.
    std::atomic<SigningWorkerMulti*> running{nullptr};
    std::atomic<bool> arrived{false};
    SigningWorkerMulti::set_checkpoint_hook([&](Checkpoint where, std::size_t) {
        if (where != Checkpoint::Batch) return;
        // Set before the loop: the test waits for this flag before it publishes the worker the
        // loop is looking for.
        arrived = true;
        // Held until the window's close has asked the run to stop.
        for (int i = 0; i < 60000; ++i) {
            // Read anew in each round, as the pointer may be published after the loop has begun.
            // The 60000 rounds of 1 ms bound the hold to about a minute, so a stop that does not
            // come fails the test and does not hang it.
            SigningWorkerMulti* worker = running;
            // Returning as soon as the stop is seen lets the run end while close() is still
            // waiting. A Gate released after close() had returned would come too late for that.
            if (worker && worker->stop_requested()) return;
            QThread::msleep(1);
        }
    });
    add({file("a.pdf"), file("b.pdf")});
    w().sign_button()->click();
    ASSERT_TRUE(wait_until([&arrived] { return arrived.load(); }));
    QPointer<QThread> thread = w().signing_thread();
    // Published before close() is called; otherwise the hook could not notice the stop.
    running = w().signing_worker();
    ASSERT_TRUE(thread);

    window_->close();
    ASSERT_TRUE(wait_until([this] { return window_.isNull(); }));
    ASSERT_TRUE(wait_until([&thread] { return thread.isNull(); }));
    // With window and thread both gone, handles what is still queued, so that a late summary would
    // be recorded before the boxes are counted.
    drain_events();
    // Only the question whether to stop.
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].title, "החתימה עדיין פועלת");
    EXPECT_EQ(signer_runs(), 0);
}

}  // namespace
