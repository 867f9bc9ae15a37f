// The window's smaller flows: verification and its result dialogs, the menu
// bar, the recent-files menu, removing and clearing, the two switches, the log
// panel's place in the window, dropped files, and settings that outlive the
// window. Every box and dialog is answered by the test.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>

#include "brenvald/config.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_gui/info_dialogs.h"
#include "brenvald/signing_gui/log_panel.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/signing_worker.h"
#include "brenvald/signing_gui/verification_result_dialog.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/window_test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

using Checkpoint = SigningWorkerMulti::Checkpoint;

// Drives a real main window for each test. A test calls open(), fills the list with add(), acts
// through the window's own buttons and menu items, then compares the rows, the status line, the
// stored settings and what boxes_ recorded. Answers to dialogs must be queued in boxes_ before the
// action that opens them, because the tests check the result straight after the click, without
// waiting.
class WindowFlows : public WindowTest {
  protected:
    // The window goes first, then the process-wide state is put back. The debug switch changes
    // both DEBUG_MODE and the engine logger's level, and either one left over would change what
    // the next test in the same process sees.
    ~WindowFlows() override {
        close_window();
        DEBUG_MODE = false;
        engine_logger().set_level(LogLevel::NotSet);
    }

    // The window is held through a pointer that turns null once the window is destroyed, which is
    // what tests wait for after close(). A test that opens a second window must wait for that
    // first, since this assignment replaces the only handle to the earlier one.
    BrenvaldApp& open() {
        window_ = new BrenvaldApp;
        return *window_;
    }
    // Rows stand in the order the documents were added, so row(i) matches the i-th id returned by
    // add() until something is removed. An index past the end gives null.
    QTreeWidgetItem* row(int i) const { return window_->document_tree()->topLevelItem(i); }

    // A signed document with `signatures` parallel signatures.
    std::string signed_document(const std::string& name, int signatures = 1) {
        // Each signature goes into a new file with one more ".signed" on its name, and the last
        // path is returned. With signatures = 2, "two.pdf" becomes "two.pdf.signed" signed with
        // info_, then "two.pdf.signed.signed" signed with co_signer_info(). The checks are EXPECT
        // because fatal assertions can't be used in a function that returns a value.
        const std::string pdf = file(name);
        std::string current = pdf + ".signed";
        EXPECT_TRUE(sign_pdf_with_xmldsig(pdf, current, info_));
        for (int i = 1; i < signatures; ++i) {
            const std::string next = current + ".signed";
            // Each by a certificate of its own: one certificate signs a content once.
            EXPECT_TRUE(sign_parallel_signature(current, next, i == 1 ? co_signer_info() : info_));
            current = next;
        }
        return current;
    }

    // Clicks the cell as a user would, in the middle of it.
    void click_cell(int row_index, int column) {
        // visualRect() gives viewport coordinates, so the click is sent to the viewport and not to
        // the tree. Pending events are run first, otherwise the rectangle could belong to the old
        // column widths and the click land in a neighbouring column.
        QTreeWidget* tree = w().document_tree();
        drain_events();  // the columns are fitted after changes
        const QRect rect = tree->visualRect(tree->model()->index(row_index, column));
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    // The texts of a menu's entries, separators as "-".
    static QStringList entries(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : shown(a->text()));
        return out;
    }
    // Finds a top-level menu by its visible title. A missing one is recorded as a non-fatal
    // failure and gives null, as ASSERT can't be used in a function with a result.
    QMenu* menu(const QString& title) {
        for (QAction* a : w().menuBar()->actions())
            if (shown(a->text()) == title) return a->menu();
        ADD_FAILURE() << "no menu " << title.toStdString();
        return nullptr;
    }
    QAction* item(const QString& menu_title, const QString& text) {
        for (QAction* a : menu(menu_title)->actions())
            if (shown(a->text()) == text) return a;
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }
    // Unlike item(), this returns null without recording a failure, so a test that isn't sure of
    // the entry has to assert it before triggering it.
    QAction* recent_item(const QString& text) {
        for (QAction* a : w().recent_menu()->actions())
            if (shown(a->text()) == text) return a;
        return nullptr;
    }

    // Records the dialogs the window runs, with their file name labels.
    void expect_dialogs(int count) {
        // Queues one handler for each dialog expected. The handler checks that the dialog is a
        // verification result owned by the window, notes its title and rejects it so that the
        // window's code can go on. A handler that no dialog used stays in the queue and would
        // answer a later one, so callers expecting no dialog must clear dialog_answers.
        for (int i = 0; i < count; ++i) {
            boxes_.dialog_answers.push_back([this](QDialog& d) {
                auto* dialog = dynamic_cast<VerificationResultDialog*>(&d);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->parentWidget(), window_.data());
                shown_titles_ << dialog->title_label()->text();
                d.reject();
            });
        }
    }

    // Titles in the order the dialogs opened. They add up over a test, so a test that checks
    // several clicks clears the list between them.
    QStringList shown_titles_;
};

// A file name as the window puts it into a Hebrew text: isolated.
QString iso(const QString& name) {
    // U+2068 (first strong isolate) and U+2069 (pop directional isolate) keep a Latin file name
    // from being reordered with the right-to-left text around it. Expected texts must contain both
    // characters, or the comparison fails though the two strings look the same on screen.
    return QChar(0x2068) + name + QChar(0x2069);
}

// Column 2 is the status column. QColor::name() gives "#rrggbb" in lower case, so expected colours
// have to be written that way.
QString colour(QTreeWidgetItem* item) {
    return item->foreground(2).color().name();
}

// ---- Verification ------------------------------------------------------------------

TEST_F(WindowFlows, NothingToVerify) {
    open();
    w().verify_button()->click();
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Information);
    EXPECT_EQ(boxes_.messages[0].title, "אימות חתימות");
    EXPECT_EQ(boxes_.messages[0].text, "אין מסמכים לאימות");
    EXPECT_TRUE(boxes_.dialog_titles.empty());
    // With no documents the click ends in the message alone, and the progress bar must not be left
    // showing for a run that never took place.
    EXPECT_FALSE(w().progress_bar()->isVisible());
}

// A single verified document takes a different path from several: its result dialog opens directly
// and no summary box appears. The two unselected rows around it show that the selection limits the
// run.
TEST_F(WindowFlows, OneSelectedRowIsVerifiedAndItsDialogOpensAtOnce) {
    const std::string good = signed_document("good.pdf");
    open();
    const auto ids = add({file("plain.pdf"), good, file("other.pdf")});
    row(1)->setSelected(true);
    // Queued before the click, because click() comes back only after the dialog has been run and
    // answered.
    expect_dialogs(1);
    w().verify_button()->click();

    EXPECT_TRUE(boxes_.messages.empty());
    ASSERT_EQ(shown_titles_.size(), 1);
    EXPECT_TRUE(shown_titles_[0].startsWith(iso("good.pdf.signed") + " - "))
        << shown_titles_[0].toStdString();
    // Its signer's certificate is self-signed and no trust folder names it.
    EXPECT_EQ(row(1)->text(2), "חתום – מנפיק לא מוכר");
    EXPECT_EQ(colour(row(1)), "#a35200");
    // Validity and trust are separate verdicts. This document is valid, as checked below, while
    // its signer is "untrusted", and the two together give the amber colour instead of green or
    // red.
    EXPECT_EQ(w().verification_results().at(ids[1]).signature_info.at(0).trust, "untrusted");
    // The status cell carries the full path of the file in its user role, beside the text that is
    // displayed.
    EXPECT_EQ(row(1)->data(2, Qt::UserRole).toString().toStdString(), good);
    // Only the selected one.
    EXPECT_EQ(row(0)->text(2), "ממתין לחתימה");
    EXPECT_EQ(row(2)->text(2), "ממתין לחתימה");
    // Results are kept by document id and only for documents that were verified, so one entry here
    // means the other two rows were not touched.
    EXPECT_EQ(w().verification_results().size(), 1u);
    EXPECT_TRUE(w().verification_results().at(ids[1]).valid);
    // Verifying changes the row's text but not the document's signing status. A document that has
    // just been verified still counts as pending.
    EXPECT_EQ(w().documents().find(ids[1])->status, DocumentStatus::Pending);
    // Done, but not every signer is trusted: the line says so, in amber.
    EXPECT_EQ(w().status_label()->text(), "אימות הושלם: תקין, מנפיק לא מאושר");
    EXPECT_EQ(w().status_label()->styleSheet(), "color: #a35200; font-weight: bold;");
    EXPECT_FALSE(w().progress_bar()->isVisible());
    EXPECT_EQ(w().progress_bar()->value(), 100);

    // The menu item does the same.
    item("קובץ", "אמת חתימות")->trigger();
    EXPECT_EQ(shown_titles_.size(), 1);  // no further answer was queued: rejected
    EXPECT_EQ(boxes_.dialog_titles.size(), 2u);
}

// Nothing is selected here, so the whole list is verified. Three documents give one summary box
// and no dialogs; the details are reached afterwards by clicking a status cell.
TEST_F(WindowFlows, SeveralGiveOneBoxAndAStatusCellOpensThatRowsDialog) {
    const std::string one = signed_document("one.pdf");
    const std::string two = signed_document("two.pdf", 2);
    // The signer's certificate is an anchor of the trust folder: plainly signed.
    fs::create_directories(dir_.path() / "trust" / "anchors");
    spit(dir_.path() / "trust" / "anchors" / "signer.pem", certificate_pem(cert_));
    spit(dir_.path() / "trust" / "anchors" / "co-signer.pem", certificate_pem(co_signer_cert()));
    // Set before the window opens and kept in scope to the end of the test, so that the
    // verification below finds both signers' certificates among the anchors.
    ScopedEnv trust("BRENVALD_TRUST_STORE", (dir_.path() / "trust").string());
    open();
    add({file("plain.pdf"), one, two});
    LogCapture log;
    w().verify_documents();

    // No dialog during the run; one box at the end.
    EXPECT_TRUE(boxes_.dialog_titles.empty());
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].title, "אימות חתימות הושלם");
    // The counts of each verdict; the worst (a file not signed) colours both.
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Critical);
    // The two signed files make 2 valid and trusted, and plain.pdf makes 1 not signed. The box
    // lists all four counts, including the zeros, while the status line leaves the zero counts
    // out.
    EXPECT_EQ(boxes_.messages[0].text,
              "הושלם אימות של 3 מסמכים:\n2 תקינים ומאושרים\n0 תקינים ממנפיק לא מאושר\n"
              "0 לא תקינים\n1 לא חתומים\n\nכדי לראות פרטים על כל חתימה, לחץ על סטטוס המסמך.");
    EXPECT_EQ(w().status_label()->text(),
              "אימות 3 מסמכים הושלם: 2 תקינים ומאושרים, 1 לא חתומים. לחץ על הסטטוס לפרטים.");
    EXPECT_EQ(w().status_label()->styleSheet(), "color: #c0392b; font-weight: bold;");
    std::vector<std::string> steps;
    for (const LogRecord& r : log.records()) steps.push_back(r.message);
    const std::vector<std::string> expected_steps = {
        "מאמת 3 מסמכים...",
        ("מאמת מסמך 1 מתוך 3: " + iso("plain.pdf")).toStdString(),
        ("מאמת מסמך 2 מתוך 3: " + iso("one.pdf.signed")).toStdString(),
        ("מאמת מסמך 3 מתוך 3: " + iso("two.pdf.signed.signed")).toStdString(),
        "אימות 3 מסמכים הושלם: 2 תקינים ומאושרים, 1 לא חתומים. לחץ על הסטטוס לפרטים.",
    };
    // Looks for each line anywhere in the log, so other records may stand between them. Neither
    // their order nor the absence of further lines is checked.
    for (const std::string& s : expected_steps)
        EXPECT_NE(std::find(steps.begin(), steps.end(), s), steps.end()) << s;

    // The number of signatures appears only when there is more than one: the file signed once
    // reads plainly as signed, the one signed twice has "(2 ...)" added.
    const char* const texts[] = {"לא חתום", "חתום", "חתום (2 חתימות)"};
    const char* const colours[] = {"#c0392b", "#1b7a43", "#1b7a43"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(row(i)->text(2), texts[i]);
        EXPECT_EQ(colour(row(i)), colours[i]);
    }

    // A row added later was never verified; a row a run has since written
    // still opens its kept result.
    add({file("late.pdf")});
    // Overwrites the status text of row 1 as a signing run would. Its click below must still open
    // the result, which shows that the click relies on the kept result and not on the cell's text.
    w().update_document_status(QString::fromStdString(id_of(1)), "processing", "מעבד...");
    // Only column 2 of a verified row opens a dialog. Row 1 is clicked in all three columns to
    // show that, and row 3 is the late document, which has no result to open.
    struct {
        int row, column;
        const char* opens;  // the file named by the dialog, or none
    } clicks[] = {{0, 2, "plain.pdf"},      {2, 2, "two.pdf.signed.signed"},
                  {1, 2, "one.pdf.signed"}, {1, 0, nullptr},
                  {1, 1, nullptr},          {3, 2, nullptr}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << " column " << c.column);
        shown_titles_.clear();
        boxes_.dialog_titles.clear();
        // One answer is queued even where no dialog should open, so that an unexpected dialog is
        // closed and shows up in dialog_titles, rather than meeting an empty queue.
        expect_dialogs(1);
        click_cell(c.row, c.column);
        if (c.opens) {
            ASSERT_EQ(shown_titles_.size(), 1);
            EXPECT_TRUE(shown_titles_[0].startsWith(iso(c.opens) + " - "))
                << shown_titles_[0].toStdString();
        } else {
            EXPECT_TRUE(boxes_.dialog_titles.empty());
            // The unused answer is taken back, or it would still be in the queue for the next
            // click.
            boxes_.dialog_answers.clear();
        }
    }
}

// Hands made-up results straight to the window, so each combination of verdicts can be checked
// without signing a file for it.
TEST_F(WindowFlows, VerificationResultBecomesTheRowText) {
    open();
    const auto ids = add({file("a.pdf")});
    // The entries are default-constructed and only their number matters. The "one" and "three"
    // cases show that such entries add no trust remark to the text.
    auto result = [](bool is_signed, bool valid, int entries) {
        VerificationResult r;
        r.is_signed = is_signed;
        r.valid = valid;
        r.signature_info.resize(entries);
        return r;
    };
    // A valid document whose entries carry these verdicts; "" is an entry
    // that is not valid (an inner one: the document stays valid).
    auto verdicts = [](const std::vector<std::string>& trusts) {
        VerificationResult r;
        r.is_signed = true;
        r.valid = true;
        for (const std::string& t : trusts) {
            SignerEntry e;
            e.valid = !t.empty();
            e.trust = t.empty() ? "not_checked" : t;
            r.signature_info.push_back(e);
        }
        return r;
    };
    // The cases fix the order of the decision. Not signed wins even when valid is set, then comes
    // an invalid signature, and only a valid document gets a signature count and a trust remark.
    // Of several verdicts the worst is shown: {"untrusted", "revoked"} reads as revoked and is
    // red, while one "expired" between two "trusted" turns the whole row amber.
    struct {
        const char* name;
        VerificationResult result;
        const char* text;
        const char* colour;
    } cases[] = {
        {"not signed", result(false, false, 0), "לא חתום", "#c0392b"},
        {"not signed though valid", result(false, true, 1), "לא חתום", "#c0392b"},
        {"invalid", result(true, false, 2), "חתימה לא תקינה", "#c0392b"},
        {"one", result(true, true, 1), "חתום", "#1b7a43"},
        {"no entries", result(true, true, 0), "חתום", "#1b7a43"},
        {"three", result(true, true, 3), "חתום (3 חתימות)", "#1b7a43"},
        {"trusted", verdicts({"trusted"}), "חתום", "#1b7a43"},
        {"untrusted", verdicts({"untrusted"}), "חתום – מנפיק לא מוכר", "#a35200"},
        {"one of three expired", verdicts({"trusted", "expired", "trusted"}),
         "חתום (3 חתימות) – תוקף התעודה פג", "#a35200"},
        {"revoked before untrusted", verdicts({"untrusted", "revoked"}),
         "חתום (2 חתימות) – תעודה מבוטלת", "#c0392b"},
        {"an invalid inner entry has no verdict", verdicts({"trusted", ""}), "חתום (2 חתימות)",
         "#1b7a43"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same row, so each one also shows that text and colour of the
        // case before are fully replaced, for instance red by green.
        w().update_document_verification_status(ids[0], c.result);
        EXPECT_EQ(row(0)->text(2), c.text);
        EXPECT_EQ(colour(row(0)), c.colour);
        EXPECT_EQ(row(0)->data(2, Qt::UserRole).toString(), QString::fromStdString(file("a.pdf")));
        // The latest result replaces the earlier one; the document keeps its status.
        EXPECT_EQ(w().verification_results().at(ids[0]).signature_info.size(),
                  c.result.signature_info.size());
        EXPECT_EQ(w().documents().find(ids[0])->status, DocumentStatus::Pending);
    }
    // A document without a row: kept, nothing else.
    w().update_document_verification_status("gone", result(true, true, 1));
    EXPECT_EQ(w().verification_results().count("gone"), 1u);
}

// ---- Menu bar ----------------------------------------------------------------------

TEST_F(WindowFlows, MenuBarInItsOrder) {
    open();
    QStringList titles;
    for (QAction* a : w().menuBar()->actions()) titles << shown(a->text());
    EXPECT_EQ(titles, QStringList({"קובץ", "תעודה", "אפשרויות", "עזרה"}));
    struct {
        const char* menu;
        QStringList items;
    } menus[] = {
        {"קובץ",
         {"פתח מסמך...", "הסר מסמך", "קבצים אחרונים", "-", "חתום מסמך", "אמת חתימות", "-",
          "יציאה"}},
        {"תעודה", {"בחר תעודה...", "הצג פרטי תעודה"}},
        {"אפשרויות", {"מצב ניפוי שגיאות", "חתימה ב-RSA-SHA256 (במקום RSA-SHA1)", "הצג לוג"}},
        {"עזרה", {"אודות", "נושאי עזרה"}},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.menu);
        // Compares the full list, so an added, missing or moved entry or separator fails here.
        EXPECT_EQ(entries(menu(m.menu)), m.items);
        // Four keys, each shown beside its item; no item has an icon.
        const std::map<QString, QKeySequence> keys = {
            {"פתח מסמך...", QKeySequence("Ctrl+O")},
            {"הסר מסמך", QKeySequence(Qt::Key_Delete)},
            {"יציאה", QKeySequence("Ctrl+Q")},
            {"חתום מסמך", QKeySequence("Ctrl+S")},
            {"אמת חתימות", QKeySequence("Ctrl+E")},
            {"נושאי עזרה", QKeySequence(Qt::Key_F1)}};
        for (QAction* a : menu(m.menu)->actions()) {
            // An entry not in the map is expected to have no shortcut at all. That covers
            // separators as well, whose empty text is never found, and it catches a key given to
            // an item that should have none.
            auto key = keys.find(shown(a->text()));
            EXPECT_EQ(a->shortcut(), key == keys.end() ? QKeySequence() : key->second)
                << a->text().toStdString();
            EXPECT_TRUE(a->icon().isNull()) << a->text().toStdString();
        }
    }
    // The submenu must be the same object that recent_menu() returns, because the recent-files
    // tests read and trigger entries through that accessor.
    EXPECT_EQ(item("קובץ", "קבצים אחרונים")->menu(), w().recent_menu());
    EXPECT_TRUE(w().debug_action()->isCheckable());
    EXPECT_FALSE(w().debug_action()->isChecked());
    EXPECT_TRUE(w().show_log_action()->isCheckable());
    EXPECT_FALSE(w().show_log_action()->isChecked());
}

// Triggers each item and checks which box or dialog answers, as proof that the item is connected
// to its flow. The flows themselves are covered by other tests.
TEST_F(WindowFlows, MenuItemsReachTheirFlows) {
    open();
    item("קובץ", "פתח מסמך...")->trigger();
    EXPECT_EQ(boxes_.file_dialogs.size(), 1u);

    struct {
        const char* menu;
        const char* item;
        const char* box;     // the box's text, or
        const char* dialog;  // the dialog's class
    } cases[] = {
        {"קובץ", "חתום מסמך", "אנא בחר מסמך לחתימה.", nullptr},
        {"קובץ", "אמת חתימות", "אין מסמכים לאימות", nullptr},
        {"תעודה", "הצג פרטי תעודה", "לא נבחרה תעודה.", nullptr},
        {"עזרה", "אודות", nullptr, "brenvald::AboutDialog"},
        {"עזרה", "נושאי עזרה", nullptr, "brenvald::HelpDialog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        boxes_.messages.clear();
        QStringList classes;
        // The handler is queued for every case, also for those that should only show a box, so a
        // wrong dialog doesn't hang the test. It refers to the local classes, so it must be used
        // up or cleared before the iteration ends.
        boxes_.dialog_answers.push_back([this, &classes](QDialog& d) {
            classes << d.metaObject()->className();
            EXPECT_EQ(d.parentWidget(), window_.data());
            d.reject();
        });
        item(c.menu, c.item)->trigger();
        if (c.box) {
            ASSERT_EQ(boxes_.messages.size(), 1u);
            EXPECT_EQ(boxes_.messages[0].text, c.box);
            // No dialog took the handler in this branch. Left in the queue it would refer to a
            // list that no longer exists once the iteration is over.
            boxes_.dialog_answers.clear();
        } else {
            EXPECT_TRUE(boxes_.messages.empty());
            EXPECT_EQ(classes, QStringList{c.dialog});
        }
    }

    // With a certificate, its details dialog.
    w().on_certificate_selected(info_);
    boxes_.messages.clear();
    QStringList classes;
    boxes_.dialog_answers.push_back([&classes](QDialog& d) {
        classes << d.metaObject()->className();
        d.reject();
    });
    item("תעודה", "הצג פרטי תעודה")->trigger();
    EXPECT_TRUE(boxes_.messages.empty());
    EXPECT_EQ(classes, QStringList{"brenvald::CertificateDialog"});

    // "יציאה" closes the window.
    item("קובץ", "יציאה")->trigger();
    // The window is destroyed later, by the event loop, so the test waits for it. After this, w()
    // must not be used.
    ASSERT_TRUE(wait_until([this] { return window_.isNull(); }, 10000));
}

// ---- Recent files ------------------------------------------------------------------

TEST_F(WindowFlows, RecentMenuShowsOnlyFilesThatExist) {
    // files are stored in the order given and the menu lists them newest first; keep says which of
    // them still exist when the window opens. With a, b and c stored and b deleted, the menu shows
    // c, a, a separator and the clear entry.
    struct {
        const char* name;
        std::vector<const char*> files;
        std::vector<bool> keep;
        QStringList shown;
    } cases[] = {
        {"one deleted",
         {"a.pdf", "b.pdf", "c.pdf"},
         {true, false, true},
         {"c.pdf", "a.pdf", "-", "נקה קבצים אחרונים"}},
        {"all deleted", {"a.pdf", "b.pdf"}, {false, false}, {"-", "נקה קבצים אחרונים"}},
        {"none stored", {}, {}, {"אין קבצים אחרונים"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the settings folder, so each case starts without the entries that the previous
        // one stored.
        fs::remove_all(settings_file().parent_path());
        std::vector<std::string> stored;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const std::string path = file(c.files[i]);
            update_recent_files(path);
            if (!c.keep[i]) fs::remove(path);
        }
        // Taken after the deletions and before the window opens, so the later comparison shows
        // whether building the menu changed the store.
        stored = get_recent_files();
        open();
        EXPECT_EQ(entries(w().recent_menu()), c.shown);
        for (QAction* a : w().recent_menu()->actions()) {
            if (a->isSeparator()) continue;
            const bool is_file = a->text().endsWith(".pdf");
            if (is_file) {
                EXPECT_EQ(a->data().toString(),
                          QString::fromStdString((dir_.path() / a->text().toStdString()).string()));
            }
            // The placeholder for an empty list is the only entry that can't be chosen. The clear
            // entry stays enabled even when all stored files are gone, as the store itself isn't
            // empty then.
            EXPECT_EQ(a->isEnabled(), a->text() != "אין קבצים אחרונים");
        }
        // Missing files stay in the store.
        EXPECT_EQ(get_recent_files(), stored);
        window_->close();
        // The next case opens a new window into the same pointer, so the old one has to be gone
        // first.
        ASSERT_TRUE(wait_until([this] { return window_.isNull(); }, 10000));
    }
}

TEST_F(WindowFlows, RecentEntryDeletedAfterTheMenuWasBuilt) {
    const std::string a = file("a.pdf"), b = file("b.pdf");
    update_recent_files(a);
    update_recent_files(b);
    open();
    ASSERT_EQ(entries(w().recent_menu()),
              QStringList({"b.pdf", "a.pdf", "-", "נקה קבצים אחרונים"}));
    // Deleted only after open() has built the menu, so the entry is still there to be chosen and
    // the check has to happen when it is triggered.
    fs::remove(a);
    recent_item("a.pdf")->trigger();

    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Warning);
    EXPECT_EQ(boxes_.messages[0].title, "אזהרה");
    EXPECT_EQ(boxes_.messages[0].text, "הקובץ לא נמצא: " + iso(QString::fromStdString(a)));
    EXPECT_EQ(w().document_tree()->topLevelItemCount(), 0);
    EXPECT_EQ(get_recent_files(), std::vector<std::string>{b});
    // The list exists twice, in the settings file and in the window's own config. Both must drop
    // the entry; if one kept it, the two would disagree on what is saved or shown next.
    EXPECT_EQ(w().config().at("recent_files").get<std::vector<std::string>>(),
              std::vector<std::string>{b});
    EXPECT_EQ(entries(w().recent_menu()), QStringList({"b.pdf", "-", "נקה קבצים אחרונים"}));
}

// The menu was built as b, a. Choosing a moves it to the front of the store and of the window's
// config, while the open menu keeps its old order until update_recent_files_menu() is called.
TEST_F(WindowFlows, RecentEntryIsAddedWithoutRebuildingTheMenu) {
    const std::string a = file("a.pdf"), b = file("b.pdf");
    update_recent_files(a);
    update_recent_files(b);
    open();
    recent_item("a.pdf")->trigger();
    EXPECT_TRUE(boxes_.messages.empty());
    ASSERT_EQ(w().document_tree()->topLevelItemCount(), 1);
    EXPECT_EQ(row(0)->text(0), "a.pdf");
    EXPECT_EQ(row(0)->text(2), "ממתין לחתימה");
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(row(0)->textAlignment(c), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(w().status_label()->text(), "נפתח קובץ: " + iso("a.pdf"));
    const std::vector<std::string> now = {a, b};
    EXPECT_EQ(get_recent_files(), now);
    EXPECT_EQ(w().config().at("recent_files").get<std::vector<std::string>>(), now);
    // The menu shows the new order only when next rebuilt.
    EXPECT_EQ(entries(w().recent_menu()),
              QStringList({"b.pdf", "a.pdf", "-", "נקה קבצים אחרונים"}));
    w().update_recent_files_menu();
    EXPECT_EQ(entries(w().recent_menu()),
              QStringList({"a.pdf", "b.pdf", "-", "נקה קבצים אחרונים"}));
}

TEST_F(WindowFlows, RecentEntryThatCannotBeAddedIsReported) {
    // A folder named like a PDF exists, so it gets past the existence check and into the menu, but
    // it can't be opened as a document. That reaches the error path, not the "not found" one.
    const fs::path folder = dir_.path() / "folder.pdf";
    fs::create_directories(folder);
    update_recent_files(folder.string());
    open();
    LogCapture log;
    ASSERT_NE(recent_item("folder.pdf"), nullptr);
    recent_item("folder.pdf")->trigger();

    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Critical);
    EXPECT_EQ(boxes_.messages[0].title, "שגיאה");
    EXPECT_TRUE(boxes_.messages[0].text.startsWith("שגיאה בפתיחת קובץ: "))
        << boxes_.messages[0].text.toStdString();
    EXPECT_TRUE(log.contains(LogLevel::Error, "שגיאה בפתיחת קובץ " + folder.string() + ": "));
    EXPECT_EQ(w().document_tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(w().documents().empty());
    // The entry stays in the store after this failure, unlike one whose file is missing, which is
    // removed.
    EXPECT_EQ(get_recent_files(), std::vector<std::string>{folder.string()});
}

TEST_F(WindowFlows, TwelveFilesAddedKeepTheLastTen) {
    open();
    std::vector<std::string> paths;
    for (int i = 1; i <= 12; ++i) paths.push_back(file("f" + std::to_string(i) + ".pdf"));
    add(paths);
    EXPECT_EQ(w().document_tree()->topLevelItemCount(), 12);
    // Walks the paths from the back: f12 down to f3, newest first. f1 and f2 fall out of the
    // recent files, though all twelve documents remain in the list.
    std::vector<std::string> expected(paths.rbegin(), paths.rbegin() + 10);
    EXPECT_EQ(get_recent_files(), expected);
    EXPECT_EQ(w().config().at("recent_files").get<std::vector<std::string>>(), expected);
    QStringList shown;
    for (const std::string& p : expected)
        shown << QString::fromStdString(fs::path(p).filename().string());
    shown << "-"
          << "נקה קבצים אחרונים";
    EXPECT_EQ(entries(w().recent_menu()), shown);
}

// The debug switch is changed after the window has loaded its settings. Clearing must save the
// current value together with the empty list, and not bring back the older one.
TEST_F(WindowFlows, ClearingTheRecentFilesKeepsTheCurrentDebugSwitch) {
    open();
    add({file("a.pdf")});
    w().debug_checkbox()->click();
    recent_item("נקה קבצים אחרונים")->trigger();
    EXPECT_EQ(entries(w().recent_menu()), QStringList({"אין קבצים אחרונים"}));
    // Reads the settings file itself, so the check doesn't depend on what the window holds in
    // memory.
    const ConfigRecord saved = ConfigRecord::parse(slurp(settings_file()));
    EXPECT_TRUE(saved.at("recent_files").empty());
    EXPECT_EQ(saved.at("debug_mode"), true);
}

// ---- Removing and clearing ----------------------------------------------------------

TEST_F(WindowFlows, RemoveTakesOutTheSelectedRowsOnly) {
    open();
    const auto ids = add({file("a.pdf"), file("b.pdf"), file("c.pdf")});
    // A marker text. If it's still there after the click, removing with no selection did nothing,
    // not even report zero documents.
    w().update_status("לפני");
    w().remove_button()->click();  // nothing selected
    EXPECT_EQ(w().document_tree()->topLevelItemCount(), 3);
    EXPECT_EQ(w().status_label()->text(), "לפני");

    // Two rows that aren't neighbours are chosen on purpose: once row 0 is gone, the third
    // document moves from index 2 to 1, so removing by remembered indices would take the wrong row
    // or miss one.
    row(0)->setSelected(true);
    row(2)->setSelected(true);
    w().remove_button()->click();
    ASSERT_EQ(w().document_tree()->topLevelItemCount(), 1);
    EXPECT_EQ(id_of(0), ids[1]);
    ASSERT_EQ(w().documents().size(), 1u);
    EXPECT_TRUE(w().documents().contains(ids[1]));
    EXPECT_EQ(w().status_label()->text(), "הוסרו 2 מסמכים");
}

TEST_F(WindowFlows, ClearAllForgetsTheCertificate) {
    open();
    const auto ids = add({file("a.pdf")});
    w().on_certificate_selected(info_);
    VerificationResult kept;
    w().update_document_verification_status(ids[0], kept);
    w().clear_button()->click();

    EXPECT_EQ(w().document_tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(w().documents().empty());
    EXPECT_FALSE(w().cert_info());
    EXPECT_EQ(w().cert_info_text()->toPlainText(),
              "לא נבחרה תעודה. התעודה תיבחר אוטומטית בעת לחיצה על 'חתום מסמכים'.");
    EXPECT_EQ(w().status_label()->text(), "נוקה הכל");
    // Clearing empties the list and forgets the certificate, but the recent files and the kept
    // verification results stay.
    EXPECT_EQ(get_recent_files().size(), 1u);
    EXPECT_EQ(w().verification_results().size(), 1u);

    // The next run asks for a certificate again.
    add({file("b.pdf")});
    w().sign_button()->click();
    EXPECT_TRUE(w().certificate_selection_active());
    // Waits for all three: the certificate selection, the signing run that follows it, and the
    // worker thread's end. Stopping earlier would let the test finish while the thread is still at
    // work.
    ASSERT_TRUE(wait_until([this] {
        return !w().certificate_selection_active() && !w().signing_active() &&
               !w().signing_thread();
    }));
    EXPECT_TRUE(w().cert_info());
}

TEST_F(WindowFlows, RemoveAndClearDuringARunLeaveItAlone) {
    Gate gate;
    // Holds the worker at its batch checkpoint until the gate is released, so removing and
    // clearing surely happen during the run and don't depend on timing.
    SigningWorkerMulti::set_checkpoint_hook([&gate](Checkpoint where, std::size_t) {
        if (where == Checkpoint::Batch) gate.arrive_and_wait();
    });
    open();
    w().on_certificate_selected(info_);
    const auto ids = add({file("a.pdf"), file("b.pdf")});
    // The output paths are read now, because the documents will no longer be in the list when the
    // files are verified at the end.
    const std::string out_a = w().documents().find(ids[0])->output_path;
    const std::string out_b = w().documents().find(ids[1])->output_path;
    w().sign_button()->click();
    ASSERT_TRUE(wait_until([&gate] { return gate.arrived(); }));

    row(0)->setSelected(true);
    w().remove_selected_documents();
    // Clearing during a run asks first; "No" keeps the list.
    boxes_.messages.clear();
    w().clear_all();
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Question);
    EXPECT_EQ(boxes_.messages[0].title, "ניקוי הרשימה");
    // One row is left, not two: the removal above took effect in the list even though the run was
    // active. The refused clearing then left the remaining row and the certificate alone.
    EXPECT_EQ(w().document_tree()->topLevelItemCount(), 1);
    EXPECT_TRUE(w().cert_info());
    boxes_.button_answers.push_back(QMessageBox::Yes);
    w().clear_all();
    EXPECT_FALSE(w().cert_info());
    gate.release();
    ASSERT_TRUE(wait_until([this] { return !w().signing_active() && !w().signing_thread(); }));

    EXPECT_TRUE(verify_signed_document(out_a).valid);
    EXPECT_TRUE(verify_signed_document(out_b).valid);
    ASSERT_FALSE(boxes_.messages.empty());
    // The first paragraph of the closing message still counts 2 signed documents, although both
    // had left the list before the worker went on. The run works through what it was started with.
    EXPECT_EQ(boxes_.messages.back().text.section("\n\n", 0, 0), "כל 2 המסמכים נחתמו בהצלחה.");
    EXPECT_EQ(w().document_tree()->topLevelItemCount(), 0);
}

// ---- Dropped files -----------------------------------------------------------------

TEST_F(WindowFlows, DroppedFilesAreAddedAsBrowseAddsThem) {
    open();
    const std::string a = file("a.pdf"), b = file("b.pdf");
    const std::string gone = (dir_.path() / "gone.pdf").string();
    // "עיון..." offers PDFs and signed documents at first; a drop takes those.
    const std::string notes = file("notes.txt", "a note"), scan = file("scan", "%PDF-1.4\n%%EOF\n");
    // The empty list says how documents get in.
    auto hint_pixels = [this] {
        const QImage picture = w().document_tree()->viewport()->grab().toImage();
        int n = 0;
        // Its lower half: rows start at the top, the hint stands in the middle.
        for (int y = picture.height() / 2; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += picture.pixelColor(x, y) == QColor("#5f6b6d");
        return n;
    };
    EXPECT_GT(hint_pixels(), 0);
    EXPECT_TRUE(BrenvaldApp::empty_list_hint().contains("גררו לכאן"));
    // accepted depends on whether the drag holds a local file, not on whether it can be added: the
    // missing file is accepted, adds no row and is logged as an error. A web link alone or plain
    // text is refused from the start.
    struct {
        const char* name;
        QList<QUrl> urls;
        QString text;  // plain text instead of URLs
        bool accepted;
        QStringList rows;
        bool missing_logged = false;
    } cases[] = {
        {"two files and a web link",
         {QUrl::fromLocalFile(QString::fromStdString(a)), QUrl("https://example.org/x.pdf"),
          QUrl::fromLocalFile(QString::fromStdString(b))},
         {},
         true,
         {"a.pdf", "b.pdf"}},
        {"a missing file", {QUrl::fromLocalFile(QString::fromStdString(gone))}, {}, true, {}, true},
        {"only a web link", {QUrl("https://example.org/x.pdf")}, {}, false, {}},
        {"plain text", {}, "a.pdf", false, {}},
        {"a text file and a PDF without its suffix",
         {QUrl::fromLocalFile(QString::fromStdString(notes)),
          QUrl::fromLocalFile(QString::fromStdString(scan))},
         {},
         true,
         {"scan"}},
    };
    QWidget* target = w().document_tree()->viewport();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows pile up over the cases, so only those after this index belong to the current drop.
        // It is 0 for the first case and 2 for the ones after it.
        const int before = w().document_tree()->topLevelItemCount();
        LogCapture log;
        QMimeData mime;
        if (c.urls.isEmpty())
            mime.setText(c.text);
        else
            mime.setUrls(c.urls);
        const QPoint at = target->rect().center();
        // Sends enter, move and drop in the order a real drag produces them, to the viewport,
        // which receives a tree's drag events. The events only point to the MIME data, so it has
        // to live through all three.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        EXPECT_EQ(move.isAccepted(), c.accepted);
        // Files over the list are shown by a frame, which the drop takes away.
        EXPECT_EQ(w().drop_highlighted(), c.accepted);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        if (c.accepted) {
            // The drag offers both copy and move. The window has to choose copy, because a source
            // told that its files were moved may delete the originals.
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        }
        EXPECT_FALSE(w().drop_highlighted());

        QStringList added;
        for (int i = before; i < w().document_tree()->topLevelItemCount(); ++i) {
            added << row(i)->text(0);
            EXPECT_EQ(row(i)->text(2), "ממתין לחתימה");
        }
        EXPECT_EQ(added, c.rows);
        // The plural message is checked only for several added files. The single file of the last
        // case has its own wording, checked after the loop.
        if (c.rows.size() > 1) {
            EXPECT_EQ(w().status_label()->text(), QString("נוספו %1 מסמכים").arg(c.rows.size()));
        }
        EXPECT_EQ(log.contains(LogLevel::Error, "שגיאה בהוספת מסמך " + gone + ": "),
                  c.missing_logged);
    }
    // This is the status of the last case: one document added, with the refused file named
    // together with the reason.
    EXPECT_EQ(w().status_label()->text(),
              "נוסף מסמך אחד; לא נוסף: " + iso("notes.txt") + " (אינו מסמך PDF או מסמך חתום)");
    // Newest first, and only files that really became documents: neither the missing file nor the
    // text file got into the recent list.
    EXPECT_EQ(get_recent_files(), (std::vector<std::string>{scan, b, a}));
    EXPECT_EQ(w().documents().size(), 3u);
    EXPECT_EQ(hint_pixels(), 0);
    // A drag that leaves takes its frame with it.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(a))});
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &files, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(w().drop_highlighted());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
    EXPECT_FALSE(w().drop_highlighted());
}

// ---- The two switches ----------------------------------------------------------------

TEST_F(WindowFlows, DebugSwitchFromEitherControl) {
    open();
    w().show_log_checkbox()->click();
    struct {
        const char* step;
        bool from_menu;
        bool on;
        bool menu_mark;  // afterwards
        const char* line;
        LogLevel level;
    } steps[] = {
        {"menu on", true, true, true, "מצב ניפוי שגיאות מופעל", LogLevel::Debug},
        {"checkbox off", false, false, true, "מצב ניפוי שגיאות מבוטל", LogLevel::Info},
        {"checkbox on", false, true, true, "מצב ניפוי שגיאות מופעל", LogLevel::Debug},
        {"menu off", true, false, false, "מצב ניפוי שגיאות מבוטל", LogLevel::Info},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        LogCapture log;
        if (s.from_menu)
            w().debug_action()->trigger();
        else
            w().debug_checkbox()->click();
        // One switch has to reach the checkbox, the window's flag, the process-wide flag, the
        // window's config, the stored setting and the logger's level. A place left behind would
        // show a state that isn't in force.
        EXPECT_EQ(w().debug_checkbox()->isChecked(), s.on);
        EXPECT_EQ(w().debug_action()->isChecked(), s.menu_mark);
        EXPECT_EQ(w().debug_mode(), s.on);
        EXPECT_EQ(DEBUG_MODE.load(), s.on);
        EXPECT_EQ(w().config().at("debug_mode"), s.on);
        EXPECT_EQ(get_debug_mode(), s.on);
        EXPECT_EQ(engine_logger().level(), s.on ? LogLevel::Debug : LogLevel::Info);
        // The switch runs once, whichever control was used.
        auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, s.line);
        // Switching on is reported at Debug and switching off at Info. By then the logger's level
        // is Info, so a Debug line about switching off would be filtered out.
        EXPECT_EQ(records[0].level, s.level);
        // Pending events are run first, so that the line has reached the panel before its text is
        // read.
        drain_events();
        EXPECT_TRUE(w().log_widget()->log_text()->toPlainText().endsWith(
            QString(" - %1 - %2").arg(level_name(s.level), s.line)));
    }
}

TEST_F(WindowFlows, ShowLogSwitchFromEitherControl) {
    open();
    // Written while the panel is still hidden. The check at the end expects it in the panel after
    // several rounds of showing and hiding.
    w().update_status("שורה ראשונה");
    // As with the debug switch, the checkbox shows the true state and the menu's mark changes only
    // through the menu. The last step starts from a cleared mark, so triggering the item sets it
    // and shows the panel again.
    struct {
        const char* step;
        bool from_menu;
        bool shown;
        bool menu_mark;
    } steps[] = {
        {"menu on", true, true, true},       {"checkbox off", false, false, true},
        {"checkbox on", false, true, true},  {"menu off", true, false, false},
        {"menu on again", true, true, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.from_menu)
            w().show_log_action()->trigger();
        else
            w().show_log_checkbox()->click();
        EXPECT_EQ(w().log_widget()->isVisible(), s.shown);
        EXPECT_EQ(w().show_log_checkbox()->isChecked(), s.shown);
        EXPECT_EQ(w().show_log_action()->isChecked(), s.menu_mark);
    }
    drain_events();
    // Hiding and showing keeps the lines.
    EXPECT_TRUE(w().log_widget()->log_text()->toPlainText().contains(" - INFO - שורה ראשונה"));
}

// ---- Log panel -----------------------------------------------------------------------

TEST_F(WindowFlows, ThePanelsSinkLivesAsLongAsTheWindow) {
    // A precondition: a sink left by an earlier test would make the check after open() pass
    // without the window having added one.
    ASSERT_FALSE(engine_logger().has_sinks());
    open();
    EXPECT_TRUE(engine_logger().has_sinks());
    window_->close();
    ASSERT_TRUE(wait_until([this] { return window_.isNull(); }, 10000));
    EXPECT_FALSE(engine_logger().has_sinks());
    // Logs once more when the panel no longer exists. A sink still registered would be called here
    // with a destroyed panel behind it.
    engine_logger().info("after the window");  // reaches no panel
    drain_events();
}

// ---- Settings across a restart -------------------------------------------------------

TEST_F(WindowFlows, SettingsPersistAcrossCloseAndStart) {
    open();
    add({file("a.pdf"), file("b.pdf")});
    w().debug_checkbox()->click();
    window_->close();
    ASSERT_TRUE(wait_until([this] { return window_.isNull(); }, 10000));
    // Closing the window doesn't reset the process-wide flag. Cleared here, it can be true after
    // the second open() only if the window read it from the saved settings.
    DEBUG_MODE = false;

    open();
    EXPECT_EQ(entries(w().recent_menu()),
              QStringList({"b.pdf", "a.pdf", "-", "נקה קבצים אחרונים"}));
    EXPECT_TRUE(w().debug_mode());
    EXPECT_TRUE(DEBUG_MODE);
    EXPECT_TRUE(w().debug_checkbox()->isChecked());
    // At start the menu's mark is set from the saved value, although a click on the checkbox, as
    // made above, doesn't change it in a running window.
    EXPECT_TRUE(w().debug_action()->isChecked());
    EXPECT_FALSE(w().show_log_checkbox()->isChecked());
    EXPECT_FALSE(w().log_widget()->isVisible());
}

}  // namespace
