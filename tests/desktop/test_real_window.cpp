// The main window on a real X desktop (Xvfb with openbox), driven by real
// input from xdotool as a user drives it: Tab walks every button and the
// list, and every button of the questions the window asks, and each shows
// that it has the focus; files dragged in from another program (a real XDND
// drop) become rows, and what cannot be added is named; a right click on a
// row opens its menu, whose items open through the desktop's URL handling.

#include "tests/support/x_desktop_app.h"
#include "tests/support/window_test_support.h"
#include "brenvald/signing_gui/info_dialogs.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/output_exists_dialog.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "brenvald/signing_gui/verification_result_dialog.h"
#include "tests/support/verification_samples.h"
#include "brenvald/signing_gui/display_text.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QUrl>
#include <functional>
#include <memory>
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace brenvald::testing {
namespace {

// Takes what the desktop would open, instead of a file manager or viewer.
class UrlCatcher : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// The pixels of the window's focus frame colour in a picture.
int frame_pixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == QColor("#003e6b");
    return count;
}

class RealWindow : public WindowTest {
  protected:
    void SetUp() override {
        if (!desktop_ready()) GTEST_SKIP() << desktop_reason();
        const std::string no_input = xdotool_reason();
        if (!no_input.empty()) GTEST_SKIP() << no_input;
        window_ = new BrenvaldApp;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
        window_->activateWindow();
        window_->raise();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.data()));
    }

    // Runs xdotool, then lets the window take what it sent.
    void input(const std::vector<std::string>& args, int settle_ms = 150) {
        ASSERT_EQ(xdotool(args), 0) << args.front();
        QTest::qWait(settle_ms);
    }

    void move_pointer_to(const QPoint& global) {
        input({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())});
    }

    struct FocusWalk {
        std::set<QWidget*> reached;
        // Each button met: pictured with the focus, and once it had moved on.
        std::map<QPushButton*, std::pair<QImage, QImage>> buttons;
    };

    // Presses Tab, as real key presses, until every widget of `expected` has
    // had the focus (30 presses at most).
    FocusWalk walk_tab_order(const std::set<QWidget*>& expected) {
        FocusWalk walk;
        QPushButton* last_button = nullptr;
        auto all_reached = [&] {
            return std::all_of(expected.begin(), expected.end(),
                               [&](QWidget* widget) { return walk.reached.count(widget) > 0; });
        };
        for (int press = 0; press < 30 && !all_reached(); ++press) {
            QWidget* before = QApplication::focusWidget();
            input({"key", "--clearmodifiers", "Tab"});
            if (!wait_until([&] { return QApplication::focusWidget() != before; }, 3000)) {
                ADD_FAILURE() << "Tab did not move the focus from "
                              << (before ? before->metaObject()->className() : "nothing");
                break;
            }
            QWidget* now = QApplication::focusWidget();
            walk.reached.insert(now);
            if (last_button) walk.buttons[last_button].second = last_button->grab().toImage();
            last_button = qobject_cast<QPushButton*>(now);
            if (last_button) walk.buttons[last_button].first = last_button->grab().toImage();
        }
        // The last one has not been left yet.
        if (last_button && walk.buttons[last_button].second.isNull()) walk.buttons.erase(last_button);
        return walk;
    }

    static void expect_all_reached(const std::set<QWidget*>& expected, const FocusWalk& walk) {
        for (QWidget* widget : expected) {
            const auto* button = qobject_cast<QPushButton*>(widget);
            const auto* box = qobject_cast<QCheckBox*>(widget);
            EXPECT_TRUE(walk.reached.count(widget))
                << "Tab never reaches "
                << (button ? button->text() : box ? box->text() : widget->accessibleName())
                       .toStdString();
        }
    }

    QPoint row_centre(int row) const {
        QTreeWidget* tree = window_->document_tree();
        const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
        return tree->viewport()->mapToGlobal(rect.center());
    }
};

TEST_F(RealWindow, TabReachesEveryButtonAndTheListAndShowsTheFocus) {
    add({file("a.pdf")});
    // Every control a user reaches with the keyboard alone.
    std::set<QWidget*> expected = {w().document_tree(), w().debug_checkbox(),
                                   w().show_log_checkbox()};
    for (QPushButton* button : w().findChildren<QPushButton*>())
        if (button->isVisible() && button->isEnabled()) expected.insert(button);
    ASSERT_GE(expected.size(), 8u);

    const FocusWalk walk = walk_tab_order(expected);
    expect_all_reached(expected, walk);
    // Each button had the window's focus frame, and lost it with the focus.
    for (const auto& [button, pictures] : walk.buttons) {
        const std::string name = button->text().toStdString();
        EXPECT_GT(frame_pixels(pictures.first), 0) << "no focus frame on \"" << name << "\"";
        EXPECT_EQ(frame_pixels(pictures.second), 0) << "\"" << name << "\" keeps its focus frame";
    }
}

TEST_F(RealWindow, TabReachesEveryButtonOfTheQuestionsAndShowsTheFocus) {
    std::vector<std::function<QDialog*()>> questions = {
        [this] { return new SignatureTypeDialog(QStringLiteral("חוזה.pdf.signed"), 2, window_); },
        [this] {
            return new OutputExistsDialog(QStringLiteral("/tmp/חוזה.pdf.signed"),
                                          QStringLiteral("/tmp/חוזה.pdf (2).signed"), 1, window_);
        },
        [this] {
            return make_message_box(window_, MessageKind::Question, QStringLiteral("שאלה"),
                                    QStringLiteral("להמשיך?"), QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::Yes);
        },
    };
    for (const auto& make : questions) {
        std::unique_ptr<QDialog> dialog(make());
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        std::set<QWidget*> expected;
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->isVisible() && button->isEnabled()) expected.insert(button);
        ASSERT_GE(expected.size(), 2u);

        const FocusWalk walk = walk_tab_order(expected);
        expect_all_reached(expected, walk);
        for (const auto& [button, pictures] : walk.buttons)
            EXPECT_NE(pictures.first, pictures.second)
                << "\"" << button->text().toStdString() << "\" looks the same with the focus";
        dialog->close();
    }
}

TEST_F(RealWindow, FilesDroppedFromAnotherProgramAreAddedAndAFolderIsNamed) {
    const std::string pdf = file("dropped.pdf");
    const fs::path folder = dir_.path() / "a folder";
    fs::create_directories(folder);

    QProcess source;
    source.setProcessChannelMode(QProcess::SeparateChannels);
    source.start(QString::fromUtf8(BRENVALD_BIN_DIR "/drag_source"),
                 {QString::fromStdString(pdf), QString::fromStdString(folder.string())});
    ASSERT_TRUE(source.waitForStarted(5000));
    ASSERT_TRUE(wait_until([&] { return source.canReadLine(); }, 10000));
    ASSERT_EQ(source.readLine().trimmed(), "ready");

    // Press on the source, move far enough to start the drag, carry it over
    // the list and let go: the X server's drag-and-drop protocol between the
    // two programs does the rest.
    const QPoint target =
        w().document_tree()->viewport()->mapToGlobal(w().document_tree()->viewport()->rect().center());
    move_pointer_to({60, 60});
    input({"mousedown", "1"});
    move_pointer_to({80, 75});
    move_pointer_to({120, 90});
    move_pointer_to(target - QPoint(30, 0));
    move_pointer_to(target);
    input({"mouseup", "1"}, 300);

    ASSERT_TRUE(wait_until([&] { return w().document_tree()->topLevelItemCount() == 1; }, 10000));
    EXPECT_EQ(w().document_tree()->topLevelItem(0)->text(0), QStringLiteral("dropped.pdf"));
    EXPECT_TRUE(w().status_label()->text().contains(QStringLiteral("\u2068a folder\u2069 (זוהי תיקייה)")))
        << w().status_label()->text().toStdString();
    ASSERT_TRUE(source.waitForFinished(10000));
    EXPECT_EQ(source.readAll().trimmed(), "dropped 1");  // Qt::CopyAction
}

TEST_F(RealWindow, ARightClickOnARowOpensItsMenuWhoseItemsOpenThroughTheDesktop) {
    const std::string pdf = file("letter.pdf");
    add({pdf});
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");

    // Below the rows there is nothing to open: no menu.
    QTreeWidget* tree = w().document_tree();
    move_pointer_to(tree->viewport()->mapToGlobal(tree->viewport()->rect().bottomLeft() +
                                                  QPoint(40, -10)));
    input({"click", "3"});
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    move_pointer_to(row_centre(0));
    input({"click", "3"});
    ASSERT_TRUE(wait_until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                           3000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("פתח את המסמך"), QStringLiteral("פתח את התיקייה"),
                                  QStringLiteral("פתח את המסמך המקורי")}));
    EXPECT_FALSE(menu->actions().at(2)->isEnabled());  // a PDF has no original inside

    // The keyboard picks the second item.
    input({"key", "Down"});
    input({"key", "Down"});
    input({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return !catcher.opened.isEmpty(); }, 3000));
    EXPECT_EQ(catcher.opened.front(), QUrl::fromLocalFile(QString::fromStdString(dir_.path().string())));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QDesktopServices::unsetUrlHandler("file");
}


// Israeli certificates carry Hebrew names inside Latin distinguished names.
// Drawn in the details of a result over the window, each name keeps its order:
// the distinguished name reads left to right as one unit beside the Hebrew
// label, and the Hebrew words inside it read right to left.
TEST_F(RealWindow, HebrewAndMixedNamesAreDrawnInTheirOrder) {
    const std::string authority = "CN=משרד הבדיקות CA, O=Office";
    const std::string subject = "CN=ישראל ישראלי, O=משרד הבדיקות, C=IL";
    VerificationResult r =
        result(true, true, std::nullopt,
               {with_reason(with_trust(signer(1, "ישראל ישראלי", "משרד הבדיקות", true, subject),
                                       "trusted", "chains to " + authority, {subject, authority}),
                            "chains_to", authority)});
    VerificationResultDialog dialog(r, QStringLiteral("/tmp/חוזה שכירות.pdf.signed"), &w());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTextDocument* doc = dialog.details_box()->document();
    // The x at which the text at `needle` begins, in the first block that holds `label`.
    auto x_of = [&](const QString& label, const QString& needle) -> qreal {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // A name's spaces are no-break ones.
            const QString text = QString(b.text()).replace(QChar(QChar::Nbsp), QLatin1Char(' '));
            if (!text.contains(label)) continue;
            const int at = text.indexOf(needle, text.indexOf(label));
            if (at < 0) break;
            QTextLine line = b.layout()->lineForTextPosition(at);
            return line.isValid() ? line.cursorToX(at) : -1;
        }
        ADD_FAILURE() << needle.toStdString() << " not after " << label.toStdString();
        return -1;
    };
    // The Hebrew subject: its parts left to right, the label to their right,
    // and "ישראל" (the first name) to the right of "ישראלי".
    const QString s = QStringLiteral("נושא:");
    EXPECT_LT(x_of(s, "CN="), x_of(s, "O="));
    EXPECT_LT(x_of(s, "O="), x_of(s, "C=IL"));
    EXPECT_LT(x_of(s, "C=IL"), x_of(s, s));
    EXPECT_GT(x_of(s, QStringLiteral("ישראל ")), x_of(s, QStringLiteral("ישראלי")));
    // The mixed name in the Hebrew reason: "CA" stays after the Hebrew words
    // and before "O=Office", as the certificate writes it.
    const QString reason = QStringLiteral("סיבה:");
    EXPECT_LT(x_of(reason, "CN="), x_of(reason, "CA,"));
    EXPECT_LT(x_of(reason, "CA,"), x_of(reason, "O=Office"));
    EXPECT_LT(x_of(reason, "O=Office"), x_of(reason, reason));
    // The chain's lines likewise, each number at the right.
    const QString second = QStringLiteral("2. ");
    EXPECT_LT(x_of(second, "CN="), x_of(second, "CA,"));
    EXPECT_LT(x_of(second, "CA,"), x_of(second, "O=Office"));
    EXPECT_LT(x_of(second, "O=Office"), x_of(second, second));
    dialog.close();
}

// The keyboard's Hebrew layout active (English beside it), as an Israeli user
// types: Alt and the marked Hebrew letter presses each button and box of the
// window and opens each menu, whose items take their letter alone, and the
// buttons of the window's questions and dialogs; no letter serves twice in
// the window, a menu or a dialog. Ctrl+S and Ctrl+E, pressed on the
// keys that give "ד" and "ק" in Hebrew, still sign and verify.
TEST_F(RealWindow, AltAndAHebrewLetterReachesEachButtonBoxAndMenu) {
    const std::string setxkbmap = find_program("setxkbmap");
    if (setxkbmap.empty()) GTEST_SKIP() << "setxkbmap is not installed (Debian: x11-xkb-utils)";
    auto layout = [&](const char* layouts) {
        std::string out, err;
        return run_program({setxkbmap, "-layout", layouts}, &out, &err);
    };
    ASSERT_EQ(layout("il,us"), 0);
    struct English {
        std::function<int(const char*)> set;
        ~English() { set("us"); }
    } restore{layout};
    QTest::qWait(300);  // Qt takes the new keyboard map

    // The X keysym of a Hebrew letter: 0xce0 for "א" onwards.
    auto keysym = [](QChar letter) {
        char name[16];
        std::snprintf(name, sizeof name, "0x%x", 0xce0 + (letter.unicode() - 0x05D0));
        return std::string(name);
    };
    auto letter_of = [](const QString& text) {
        const int at = text.indexOf('&');
        return at >= 0 && at + 1 < text.size() ? text[at + 1] : QChar();
    };

    // The window's letters: each control's own, Hebrew, none twice.
    std::vector<QAbstractButton*> buttons;
    std::map<QChar, QString> taken;
    auto take = [&](std::map<QChar, QString>& in, const QString& text) {
        const QChar letter = letter_of(text);
        EXPECT_EQ(letter.script(), QChar::Script_Hebrew) << "no Hebrew letter in " << text.toStdString();
        const auto [it, fresh] = in.emplace(letter, text);
        EXPECT_TRUE(fresh) << text.toStdString() << " and " << it->second.toStdString();
    };
    for (QAbstractButton* b : w().findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || !b->isEnabled() || b->text().isEmpty()) continue;
        buttons.push_back(b);
        take(taken, b->text());
    }
    ASSERT_GE(buttons.size(), 7u);
    for (QAction* a : w().menuBar()->actions()) take(taken, a->text());
    take(taken, w().stop_button()->text());  // shown during a run, beside the rest

    for (QAbstractButton* b : buttons) {
        SCOPED_TRACE(b->text().toStdString());
        w().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.data()));
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        input({"key", "alt+" + keysym(letter_of(b->text()))});
        EXPECT_TRUE(wait_until([&] { return clicked.count() == 1; }, 3000));
        if (auto* box = qobject_cast<QCheckBox*>(b)) box->setChecked(false);
        drain_events();
    }

    for (QAction* title : w().menuBar()->actions()) {
        SCOPED_TRACE(title->text().toStdString());
        QMenu* menu = title->menu();
        std::map<QChar, QString> items;
        for (QAction* item : menu->actions())
            if (!item->isSeparator()) take(items, item->text());
        w().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.data()));
        input({"key", "alt+" + keysym(letter_of(title->text()))});
        ASSERT_TRUE(wait_until([&] { return QApplication::activePopupWidget() == menu; }, 3000));
        if (menu == w().menuBar()->actions().front()->menu()) {
            // "פתח מסמך..." by its letter: the file dialog is asked.
            QAction* open = menu->actions().front();
            QSignalSpy triggered(open, &QAction::triggered);
            input({"key", keysym(letter_of(open->text()))});
            EXPECT_TRUE(wait_until([&] { return triggered.count() == 1; }, 3000));
        } else {
            input({"key", "Escape"});
        }
        EXPECT_TRUE(wait_until([] { return QApplication::activePopupWidget() == nullptr; }, 3000));
    }

    // The window's questions and dialogs likewise: each its own letters, and
    // Alt with one of them presses it.
    auto each_letter_once = [&](QDialog& dialog) {
        std::map<QChar, QString> letters;
        for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
            if (!b->text().isEmpty()) take(letters, b->text());
    };
    auto press = [&](QDialog& dialog, QAbstractButton* button) {
        if (!dialog.isVisible()) {
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            dialog.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        }
        input({"key", "alt+" + keysym(letter_of(button->text()))});
    };
    {
        SignatureTypeDialog question(QStringLiteral("חוזה.pdf.signed"), 2, window_);
        each_letter_once(question);
        press(question, question.on_top_button());
        EXPECT_TRUE(question.on_top_button()->isChecked());
        press(question, question.apply_to_all_box());
        EXPECT_TRUE(question.apply_to_all_box()->isChecked());
        press(question, question.cancel_button());
        EXPECT_TRUE(wait_until([&] { return !question.isVisible(); }, 3000));
        EXPECT_EQ(question.result(), QDialog::Rejected);
    }
    {
        OutputExistsDialog question(QStringLiteral("/tmp/חוזה.pdf.signed"),
                                    QStringLiteral("/tmp/חוזה.pdf (2).signed"), 1, window_);
        each_letter_once(question);
        QSignalSpy replace(question.replace_button(), &QAbstractButton::clicked);
        press(question, question.replace_button());
        EXPECT_TRUE(wait_until([&] { return replace.count() == 1; }, 3000));
    }
    {
        const std::string subject = "CN=ישראל ישראלי, O=משרד לדוגמה, C=IL";
        VerificationResultDialog dialog(
            result(true, true, std::nullopt,
                   {with_trust(signer(1, "ישראל ישראלי", "משרד לדוגמה", true, subject), "trusted",
                               "", {subject})}),
            QStringLiteral("/tmp/חוזה.pdf.signed"), window_);
        each_letter_once(dialog);
        press(dialog, dialog.close_button());
        EXPECT_TRUE(wait_until([&] { return !dialog.isVisible(); }, 3000));
        CertificateDialog certificate(info_, window_);
        each_letter_once(certificate);
    }

    // Ctrl with the keys of "ק" (E) and "ד" (S) while Hebrew is typed.
    add({file("a.pdf")});
    boxes_.messages.clear();
    w().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.data()));
    input({"key", "ctrl+" + keysym(QChar(0x05E7))});
    ASSERT_TRUE(wait_until([this] { return !boxes_.dialog_titles.empty(); }, 3000));
    EXPECT_EQ(w().verification_results().size(), 1u);
    w().on_certificate_selected(info_);
    input({"key", "ctrl+" + keysym(QChar(0x05D3))});
    EXPECT_TRUE(wait_until(
        [this] { return !w().signing_active() && w().documents().begin()->status == DocumentStatus::Signed; },
        20000));
}

// The keys a user reaches for, pressed for real: Ctrl+E verifies the list,
// Enter in the list verifies its selected row and opens its result, Ctrl+S
// signs.
TEST_F(RealWindow, KeysVerifyAndSign) {
    add({file("a.pdf"), file("b.pdf")});
    w().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.data()));
    input({"key", "--clearmodifiers", "ctrl+e"});
    ASSERT_TRUE(wait_until([this] { return !boxes_.messages.empty(); }, 3000));
    EXPECT_EQ(boxes_.messages.back().title, "אימות חתימות הושלם");
    EXPECT_EQ(w().verification_results().size(), 2u);

    boxes_.messages.clear();
    w().document_tree()->setCurrentItem(w().document_tree()->topLevelItem(1));
    w().document_tree()->setFocus();
    QTest::qWait(100);
    input({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(wait_until([this] { return !boxes_.dialog_titles.empty(); }, 3000));
    EXPECT_EQ(boxes_.dialog_titles.back(), "תוצאות אימות חתימה");
    EXPECT_TRUE(boxes_.messages.empty());  // one row: its result, no closing box

    // Ctrl+S starts signing: the chooser is asked for a certificate.
    w().on_certificate_selected(info_);
    input({"key", "--clearmodifiers", "ctrl+s"});
    ASSERT_TRUE(wait_until([this] { return !w().signing_active() && w().documents().begin()->status == DocumentStatus::Signed; }, 20000));
}


// A name drawn in the narrow certificate panel wraps only between its parts:
// at every width each part ("CN=ישראל ישראלי,") is whole on one line, the
// parts follow each other left to right and line after line as the
// certificate writes them, the label stays at the right of the first, and
// the Hebrew words of a part read right to left.
TEST_F(RealWindow, WrappedNamesInTheCertificatePanelKeepTheirOrder) {
    const QString subject = QStringLiteral("CN=ישראל ישראלי, O=משרד לדוגמה, C=IL");
    const QString issuer = QStringLiteral("CN=משרד הבדיקות CA, O=Office, OU=Test-Unit, C=IL");
    CertificateInfo c = info_;
    c["subject"] = subject.toStdString();
    c["issuer"] = issuer.toStdString();
    w().on_certificate_selected(c);
    QTextEdit* panel = w().cert_info_text();
    const QFontMetrics fm(panel->font());
    int widest_part = 0;
    for (const QString& dn : {subject, issuer})
        for (const QString& part : dn_parts(dn))
            widest_part = std::max(widest_part, fm.horizontalAdvance(part.trimmed()));

    // The block that begins with `label`, its text without the invisible
    // marks, and where each of its visible characters is in the block.
    struct Shown {
        QTextBlock block;
        QString text;
        std::vector<int> at;
    };
    auto shown = [&](const QString& label) {
        for (QTextBlock b = panel->document()->begin(); b.isValid(); b = b.next()) {
            Shown s{b, {}, {}};
            for (int k = 0; k < b.text().size(); ++k) {
                const ushort u = b.text()[k].unicode();
                if (u == 0x2060 || (u >= 0x2066 && u <= 0x2069)) continue;
                s.text += u == QChar::Nbsp ? QChar(' ') : b.text()[k];
                s.at.push_back(k);
            }
            if (s.text.startsWith(label)) return s;
        }
        ADD_FAILURE() << "no line " << label.toStdString();
        return Shown{};
    };
    struct Place {
        int line;
        qreal x;  // the leading edge: left for Latin, right for Hebrew
    };
    auto place = [](const Shown& s, int visible) {
        const int k = s.at[visible];
        const QTextLine line = s.block.layout()->lineForTextPosition(k);
        return Place{line.lineNumber(), line.cursorToX(k)};
    };

    int checked = 0;
    for (int width = 90; width <= 420; width += 12) {
        panel->setFixedWidth(width);
        QTest::qWait(30);
        // Only widths where each part fits a line by itself.
        if (panel->viewport()->width() - 2 * panel->document()->documentMargin() < widest_part + 4)
            continue;
        ++checked;
        for (const auto& [label, dn] : {std::pair{QStringLiteral("נושא:"), subject},
                                        std::pair{QStringLiteral("מנפיק:"), issuer}}) {
            SCOPED_TRACE(QStringLiteral("%1 at width %2").arg(label).arg(width).toStdString());
            const Shown s = shown(label);
            ASSERT_FALSE(s.text.isEmpty());
            const Place label_place = place(s, 0);
            int from = s.text.indexOf(dn);
            ASSERT_GT(from, 0) << s.text.toStdString();
            std::optional<Place> previous;
            for (const QString& part : dn_parts(dn)) {
                const QString word = part.trimmed();
                const int first = s.text.indexOf(word, from);
                const int last = first + word.size() - 1;
                from = last + 1;
                const Place start = place(s, first), end = place(s, last);
                EXPECT_EQ(start.line, end.line) << "\"" << word.toStdString() << "\" is broken";
                if (previous) {
                    EXPECT_TRUE(start.line > previous->line ||
                                (start.line == previous->line && start.x > previous->x))
                        << "\"" << word.toStdString() << "\" is drawn before the part it follows";
                }
                if (start.line == label_place.line) {
                    EXPECT_LT(start.x, label_place.x);
                }
                previous = start;
            }
            if (label == QStringLiteral("נושא:")) {
                const Place first_name = place(s, s.text.indexOf(QStringLiteral("ישראל ")));
                const Place family = place(s, s.text.indexOf(QStringLiteral("ישראלי")));
                EXPECT_EQ(first_name.line, family.line);
                EXPECT_GT(first_name.x, family.x);
            }
        }
    }
    EXPECT_GE(checked, 10);
}

}  // namespace
}  // namespace brenvald::testing

#include "test_real_window.moc"
