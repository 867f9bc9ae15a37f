// The main window as built, the status line, adding documents, and the
// application's start-up settings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <map>
#include <memory>

#include "brenvald/config.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/document_list_delegate.h"
#include "brenvald/signing_gui/info_dialogs.h"
#include "brenvald/signing_gui/log_panel.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/log_capture.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Each window test opens a real window with open(), drives it through its own widgets and reads
// back texts, geometry, colours and drawn pixels. File dialogs are answered by boxes_, which also
// records how each one was asked for. TearDown closes the window and runs the event loop so that
// it deletes itself before the next test. Stored configuration is read when a window is built, so
// tests that depend on it save it first. A second fixture, StartUp, covers the settings of the
// application object and the working directory, and puts both back afterwards.
class MainWindow : public GuiEnvironment {
  protected:
    // The window deletes itself on close, but through a posted event, so the drain has to follow
    // the close. window_ is null when no window was opened or it is already gone. DEBUG_MODE is
    // global and a stored switch turns it on, so it is cleared here or the next test would start
    // with it set.
    void TearDown() override {
        if (window_) window_->close();
        drain_events();
        DEBUG_MODE = false;
    }

    // The window owns itself through WA_DeleteOnClose; window_ only watches it. Call this once per
    // test: a second call drops the first window from view and TearDown would not close it. The
    // helpers that add files dereference window_, so open() comes first.
    BrenvaldApp& open() {
        window_ = new BrenvaldApp;
        return *window_;
    }

    // Adds files through "עיון..." with the file dialog answered.
    void add_files(const QStringList& paths) {
        // The answer is set before the click because click() runs the connected slot before it
        // returns. An empty list stands for a dialog in which nothing was chosen.
        boxes_.next_files = paths;
        window_->browse_button()->click();
    }

    // findChildren searches the whole tree below the parent, so labels in nested frames are
    // included too.
    QStringList labels_in(QWidget* parent) const {
        QStringList out;
        for (QLabel* l : parent->findChildren<QLabel*>()) out << l->text();
        return out;
    }

    // file_dialogs gains one entry for each dialog asked for, with its caption, filter and
    // starting folder. Tests use the entry count to show that a click really reached the dialog.
    RecordingBoxes boxes_;
    // A QPointer turns null when the window is deleted, so reading it after a close never touches
    // a dead object.
    QPointer<BrenvaldApp> window_;
};

// QColor::name() gives lower-case "#rrggbb", so the colours expected of this helper must be
// written in lower case to match.
QString colour_of(QTreeWidgetItem* item, int column) {
    return item->foreground(column).color().name();
}

}  // namespace

// ---- Layout ---------------------------------------------------------------------

TEST_F(MainWindow, WindowAttributesAndGeometry) {
    BrenvaldApp& w = open();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Velmora");
    // 800 by 600 at 100,100, made to fit the screen's free area.
    const QRect free = w.screen()->availableGeometry();
    // boundedTo takes the smaller width and the smaller height separately. With 1920 by 1080 free
    // the window keeps 800 by 600; with 800 by 600 free it is expected at 792 by 564.
    EXPECT_EQ(w.geometry().size(),
              QSize(800, 600).boundedTo(QSize(free.width() - 8, free.height() - 36)));
    EXPECT_TRUE(free.contains(w.geometry())) << free.height();
    EXPECT_EQ(w.minimumSize(), QSize(600, 450));
    EXPECT_TRUE(w.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(w.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(w.layoutDirection(), Qt::RightToLeft);
    for (Qt::WindowType flag : {Qt::Window, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::MSWindowsFixedSizeDialogHint})
        EXPECT_TRUE(w.windowFlags().testFlag(flag)) << flag;
}

TEST_F(MainWindow, HeaderAndSections) {
    BrenvaldApp& w = open();
    // The object name serves both this lookup and the #headerLabel rule of the window's style
    // sheet. Renaming the label breaks both, and the null check stops the test before the pointer
    // is used.
    auto* header = w.findChild<QLabel*>("headerLabel");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), "חתימה דיגיטלית ואימות עם כרטיס חכם");
    EXPECT_EQ(header->styleSheet(), "color: white; font-size: 18pt; font-weight: bold;");
    auto* header_frame = qobject_cast<QFrame*>(header->parentWidget());
    ASSERT_NE(header_frame, nullptr);
    EXPECT_EQ(header_frame->styleSheet(),
              "background-color: #0072C6; border-radius: 0px; border: none;");

    // The logo is found by its text, and only among the labels inside the header frame.
    QLabel* logo = nullptr;
    for (QLabel* l : header_frame->findChildren<QLabel*>())
        if (l->text() == "Velmora") logo = l;
    ASSERT_NE(logo, nullptr);
    // At least the box it had; larger when its text needs it.
    EXPECT_GE(logo->width(), 220);
    EXPECT_GE(logo->height(), 50);
    // A label narrower than its size hint would cut its text, which the fixed lower bound of 220
    // alone would not show.
    EXPECT_GE(logo->width(), logo->sizeHint().width());
    EXPECT_EQ(logo->alignment(), Qt::AlignCenter);

    QStringList sections;
    for (QLabel* l : w.findChildren<QLabel*>("sectionLabel")) {
        sections << l->text();
        // Qt mirrors AlignLeft in right-to-left text unless AlignAbsolute is added, so this value
        // puts a Hebrew title at the right edge.
        EXPECT_EQ(l->alignment(), Qt::AlignLeft);
    }
    EXPECT_EQ(sections, QStringList({"מסמכים", "תעודה דיגיטלית"}));

    // The documents panel takes two thirds of the row, the certificate panel one.
    QWidget* docs = w.document_tree()->parentWidget();
    QWidget* certs = w.cert_info_text()->parentWidget();
    // The row is found by position, as item 1 of the parent's layout. Putting another item before
    // it shifts that index, and the cast then gives null or some other box layout, so this line
    // has to change with the window's layout.
    auto* row = qobject_cast<QBoxLayout*>(docs->parentWidget()->layout()->itemAt(1)->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->stretch(row->indexOf(docs)), 2);
    EXPECT_EQ(row->stretch(row->indexOf(certs)), 1);
    for (QWidget* panel : {docs, certs})
        EXPECT_EQ(qobject_cast<QFrame*>(panel)->frameStyle(), QFrame::StyledPanel | QFrame::Raised);
    // In the right-to-left row the first panel stands at the right.
    EXPECT_GT(docs->x(), certs->x());
}

TEST_F(MainWindow, ButtonsInTheirOrder) {
    BrenvaldApp& w = open();
    QPushButton* const buttons[] = {w.browse_button(), w.verify_button(), w.sign_button(),
                                    w.remove_button(), w.clear_button()};
    const char* const texts[] = {"עיון...", "אימות", "חתום מסמכים", "הסר מסמך", "נקה הכל"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(buttons[i]->text(), texts[i]);
        EXPECT_TRUE(buttons[i]->isEnabled()) << texts[i];
    }
    // The blue look of the sign button comes from the #primaryButton rules, which select on this
    // name. The verify button instead carries a style sheet of its own, which wins over the
    // window's for the properties it sets.
    EXPECT_EQ(w.sign_button()->objectName(), "primaryButton");
    EXPECT_EQ(w.verify_button()->styleSheet(),
              "background-color: #1e7e34; color: white; font-weight: bold;");
    // Right to left: each row starts at the right edge.
    EXPECT_GT(w.browse_button()->x(), w.verify_button()->x());
    // Positions are compared within a row only: browse, verify and sign in one, remove and clear
    // in the other. A larger x means further right, that is, earlier in reading order.
    EXPECT_GT(w.verify_button()->x(), w.sign_button()->x());
    EXPECT_GT(w.remove_button()->x(), w.clear_button()->x());
}

TEST_F(MainWindow, DocumentList) {
    BrenvaldApp& w = open();
    QTreeWidget* tree = w.document_tree();
    ASSERT_EQ(tree->columnCount(), 3);
    QTreeWidgetItem* header = tree->headerItem();
    EXPECT_EQ(header->text(0), "מסמך");
    EXPECT_EQ(header->text(1), "גודל");
    EXPECT_EQ(header->text(2), "סטטוס");
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(tree->alternatingRowColors());
    EXPECT_EQ(tree->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(tree->header()->defaultAlignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    // Names and sizes are drawn as units; the items keep their texts.
    EXPECT_NE(dynamic_cast<DocumentListDelegate*>(tree->itemDelegate()), nullptr);
}

TEST_F(MainWindow, ColumnsFollowTheirContents) {
    BrenvaldApp& w = open();
    QTreeWidget* tree = w.document_tree();
    QHeaderView* header = tree->header();
    QAbstractItemView* view = tree;  // where the size hints are public
    // Sized by the window, never by the user: the file name takes what the
    // size and the status leave.
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
    for (int c = 1; c < 3; ++c) EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Fixed);
    // The empty list's headers are whole at once: wide enough for their bold
    // text and padding under the window's style sheet.
    for (int c = 0; c < 3; ++c) {
        // The size hint is not trusted alone: the second check measures the title in a bold copy
        // of the header's font and wants more than 8 pixels over that, so a hint worked out from
        // the plain font would still be caught.
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << c;
        QFont bold = header->font();
        bold.setBold(true);
        EXPECT_GT(header->sectionSize(c),
                  QFontMetrics(bold).horizontalAdvance(tree->headerItem()->text(c)) + 8)
            << c;
    }
    const int empty_width = header->sectionSize(0);

    (void)empty_width;
    // Eighty letters make a name wider than the list can show, which forces the columns to compete
    // for room. The checks below expect the name column to fall short of its contents while the
    // size and status columns hold theirs in full.
    add_files({QString::fromStdString(file(std::string(80, 'n') + ".pdf"))});
    drain_events();
    // A long name is shortened, not the status: no column runs off the list.
    EXPECT_LT(header->sectionSize(0), view->sizeHintForColumn(0));
    EXPECT_GE(header->sectionSize(1), view->sizeHintForColumn(1));
    EXPECT_GE(header->sectionSize(2), view->sizeHintForColumn(2));
    EXPECT_LE(header->length(), tree->viewport()->width());
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
    // The tip carries the full path, not just the name, so what the shortened cell hides can still
    // be read.
    EXPECT_EQ(tree->topLevelItem(0)->toolTip(0), QString::fromStdString(file(std::string(80, 'n') + ".pdf")));

    // A longer status text widens its column.
    const QString id = tree->topLevelItem(0)->data(0, Qt::UserRole).toString();
    // The width is taken before the update so that growth can be compared. Sixty Hebrew letters
    // then exceed what the list can hold, which tests both sides of the rule: the column grows,
    // yet the total stays within the viewport.
    const int status_width = header->sectionSize(2);
    w.update_document_status(id, "failed", QString(60, QChar(0x05D0)));
    drain_events();
    EXPECT_GT(header->sectionSize(2), status_width);
    // One longer than the list can hold is shortened, its whole text in the tip.
    EXPECT_LE(header->length(), tree->viewport()->width());
    EXPECT_EQ(tree->topLevelItem(0)->toolTip(2), QString(60, QChar(0x05D0)));
}

TEST_F(MainWindow, CertificatePanelOptionsProgressLogAndStatusLine) {
    BrenvaldApp& w = open();
    EXPECT_TRUE(w.cert_info_text()->isReadOnly());
    EXPECT_EQ(w.cert_info_text()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(w.cert_info_text()->toPlainText(),
              "לא נבחרה תעודה. התעודה תיבחר אוטומטית בעת לחיצה על 'חתום מסמכים'.");

    QWidget* options = w.debug_checkbox()->parentWidget();
    EXPECT_EQ(options->maximumHeight(), 60);
    EXPECT_TRUE(labels_in(options).contains("הגדרות:"));
    EXPECT_EQ(w.debug_checkbox()->text(), "אפשר מצב ניפוי שגיאות");
    EXPECT_FALSE(w.debug_checkbox()->isChecked());
    EXPECT_EQ(w.show_log_checkbox()->text(), "הצג לוג");
    EXPECT_FALSE(w.show_log_checkbox()->isChecked());

    // isVisible() is also false when a parent is hidden. The window itself is shown by now, so
    // false here speaks of the bar and the log panel.
    EXPECT_FALSE(w.progress_bar()->isVisible());
    EXPECT_TRUE(w.progress_bar()->isTextVisible());
    EXPECT_FALSE(w.log_widget()->isVisible());
    EXPECT_TRUE(w.log_widget()->log_text()->isReadOnly());

    EXPECT_EQ(w.status_label()->text(), "מוכן");
    // This is the alignment as built. update_status sets AlignLeft alone, which the test of the
    // status line's styles expects, so the two values differ on purpose of the checks and are not
    // interchangeable.
    EXPECT_EQ(w.status_label()->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(w.status_label()->parentWidget(), w.statusBar());
}

TEST_F(MainWindow, StylesheetHasEveryRule) {
    BrenvaldApp& w = open();
    // The rules below are scoped with #windowContent, so they apply only while the central widget
    // bears this name. Without it the sheet would still contain each rule and yet style nothing
    // inside the window.
    EXPECT_EQ(w.centralWidget()->objectName(), "windowContent");
    const QString sheet = w.styleSheet();
    const char* const rules[] = {
        "QMainWindow { background-color: #f0f0f0; }",
        "#windowContent QFrame { border: 1px solid #cccccc; border-radius: 5px; background-color: "
        "white; }",
        "#windowContent QHeaderView::section { background-color: #e0e0e0; padding: 4px; border: "
        "1px solid #cccccc; font-weight: bold; text-align: right; }",
        "#windowContent QTreeWidget { text-align: right; }",
        "#windowContent QTreeWidget::item { text-align: right; }",
        "#windowContent QPushButton { padding: 6px 12px; border-radius: 4px; border: 1px solid "
        "#cccccc; background-color: #f8f8f8; }",
        "#windowContent QPushButton:hover { background-color: #e8e8e8; }",
        "#windowContent QPushButton:pressed { background-color: #d0d0d0; }",
        "#windowContent QPushButton#primaryButton { background-color: #0072C6; color: white; "
        "font-weight: bold; }",
        "#windowContent QPushButton#primaryButton:hover { background-color: #005ea3; }",
        "#windowContent QLabel#headerLabel { color: white; font-size: 18pt; font-weight: bold; "
        "text-align: right; }",
        "#windowContent QLabel#sectionLabel { font-size: 14pt; font-weight: bold; text-align: "
        "right; }",
        "#windowContent QTextEdit { border: 1px solid #cccccc; border-radius: 4px; "
        "background-color: white; text-align: right; }",
        "QMainWindow > QStatusBar { background-color: #f0f0f0; text-align: right; }",
        "QMainWindow > QStatusBar QLabel { text-align: right; }",
        "#windowContent QProgressBar { border: 1px solid #cccccc; border-radius: 4px; text-align: "
        "center; }",
        "#windowContent QProgressBar::chunk { background-color: #0072C6; }",
        // Labels are not framed like input fields; focus shows on buttons and the list,
        // the thicker frame taken from a button's padding, not from its text.
        "#windowContent QLabel { border: none; background: transparent; }",
        "#windowContent QPushButton:focus { border: 2px solid #003e6b; padding: 5px 11px; }",
        "#windowContent QTreeWidget:focus { border: 2px solid #003e6b; }",
    };
    // Rules are matched as exact text, spaces included, so a rule reworded or reformatted in the
    // sheet has to be changed in this table as well.
    for (const char* rule : rules) EXPECT_TRUE(sheet.contains(rule)) << rule;
}

// The frame rule draws a #cccccc line round every QFrame of the window; the
// dialogs the window opens are its children too, and must not get it.
bool framed_by_the_window(QWidget* widget) {
    // Two pixels decide: the middle of the top edge and the middle of the left edge, both of which
    // must have exactly the frame colour. Corners are avoided because the frame's 5 pixel radius
    // rounds them off. Asking for both edges keeps a single stray pixel from counting as a frame.
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, 0) == QColor("#cccccc") &&
           image.pixelColor(0, image.height() / 2) == QColor("#cccccc");
}

TEST_F(MainWindow, TheWindowsRulesStayInTheWindow) {
    BrenvaldApp& w = open();
    // This check proves that the helper can see a frame at all. Without it, a helper that always
    // answered false would let every check below pass.
    ASSERT_TRUE(framed_by_the_window(w.document_tree()->parentWidget())) << "the window's panels";
    // Section titles and the other labels of the window are text, not boxes.
    for (QLabel* label : w.centralWidget()->findChildren<QLabel*>())
        EXPECT_FALSE(framed_by_the_window(label)) << label->text().toStdString();

    // The box has the window as parent and is also held by the unique_ptr. That works because the
    // pointer goes out of scope first: deleting a child takes it off its parent's list, so the
    // window does not delete it again.
    std::unique_ptr<QMessageBox> box(make_message_box(&w, MessageKind::Information, "מידע", "טקסט",
                                                      QMessageBox::Ok, QMessageBox::NoButton));
    // show() returns at once, where exec() would wait for an answer that nobody gives.
    box->show();
    // Qt itself gives the text label of a QMessageBox this object name.
    auto* text = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(framed_by_the_window(text)) << "message box text";

    // A dialog on the stack with a parent must end before the parent does. It leaves scope at the
    // end of the test body, and the window is closed only afterwards, in TearDown.
    SignatureTypeDialog question(&w);
    question.show();
    for (QLabel* label : question.findChildren<QLabel*>())
        EXPECT_FALSE(framed_by_the_window(label)) << label->text().toStdString();

    AboutDialog about(&w);
    about.show();
    EXPECT_FALSE(framed_by_the_window(about.text_box())) << "the About box has no frame";
}

TEST_F(MainWindow, StoredDebugSwitchIsTakenWithoutRunningAHandler) {
    // The record starts from the defaults so that only the one switch differs, and it is saved
    // before open() because the window takes the value while it is being built.
    ConfigRecord stored = DEFAULT_CONFIG;
    stored["debug_mode"] = true;
    ASSERT_TRUE(save_config(stored));
    // Capturing starts after the save and before the window is built, so an empty log means that
    // building it logged nothing. A checkbox handler run by setting the stored state would show up
    // here or as a changed logger level.
    LogCapture log;
    BrenvaldApp& w = open();
    EXPECT_TRUE(w.debug_mode());
    EXPECT_TRUE(DEBUG_MODE);
    EXPECT_TRUE(w.debug_checkbox()->isChecked());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(engine_logger().level(), LogLevel::NotSet);  // the level is left alone
}

TEST_F(MainWindow, StoredSignatureAlgorithmIsTaken) {
    // The last case stores a name that is not one of the two supported algorithms and expects
    // SHA-1 in its place. The menu action must agree with the algorithm in each case: checked for
    // SHA-256, unchecked otherwise.
    for (const auto& [stored_name, expected] :
         {std::pair<const char*, SignatureAlgorithm>{"rsa-sha256", kRsaSha256},
          {"RSA-SHA1", kRsaSha1},
          {"rsa-md5", kRsaSha1}}) {
        ConfigRecord stored = DEFAULT_CONFIG;
        stored["signature_algorithm"] = stored_name;
        ASSERT_TRUE(save_config(stored));
        // Built on the stack instead of through open(), so each pass reads the configuration saved
        // just above and the window is gone before the next. It must not be closed here:
        // WA_DeleteOnClose would then ask for the deletion of an object that was not made with
        // new.
        BrenvaldApp w;
        EXPECT_EQ(w.signature_algorithm(), expected) << stored_name;
        EXPECT_EQ(w.sha256_action()->isChecked(), expected == kRsaSha256) << stored_name;
    }
}

// ---- Status line and status cells -------------------------------------------------

// The contrast of a widget's text as drawn: its most common colour is taken
// for the background, the one farthest from it in luminance for the text.
double drawn_contrast(QWidget* w) {
    const QImage picture = w->grab().toImage();
    // Relative luminance as WCAG defines it: each channel is scaled to 0..1, turned from sRGB to
    // linear light and weighted, green the most. Black gives 0 and white gives 1.
    auto luminance = [](QColor c) {
        auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    // Counts how often each exact colour occurs. The loops read the middle half of the rows and
    // leave out 6 columns at each side; a picture 30 pixels high is read from row 7 to row 21.
    std::map<QRgb, int> counts;
    // The inside only: the border and focus frame are not the text's ground.
    for (int y = picture.height() / 4; y < picture.height() * 3 / 4; ++y)
        for (int x = 6; x < picture.width() - 6; ++x) ++counts[picture.pixel(x, y)];
    // If the picture is too narrow for any pixel to be read, the map stays empty and the result is
    // 1.0, so the contrast check fails instead of passing on nothing. On a tie the lower colour
    // value wins, as the map is walked in rising order.
    QRgb ground = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most) most = n, ground = rgb;
    const double lg = luminance(QColor(ground));
    // 1.0 is the ratio of a colour to itself, the lowest possible. Smoothed letter edges lie
    // between text and ground and give smaller ratios, so the maximum is reached by the full text
    // colour. Black on white gives (1 + 0.05) / (0 + 0.05) = 21.
    double best = 1.0;
    for (const auto& [rgb, n] : counts) {
        const double lt = luminance(QColor(rgb));
        best = std::max(best, (std::max(lg, lt) + 0.05) / (std::min(lg, lt) + 0.05));
    }
    return best;
}

// Every button's text, enabled or not, and the status line of each kind
// stand out from their ground by at least 4.5:1.
TEST_F(MainWindow, TextsStandOutFromTheirGround) {
    BrenvaldApp& w = open();
    // The stop button is shown and the events are run first, so that it is laid out with the
    // others and its picture has its real size.
    w.stop_button()->show();
    drain_events();
    for (bool enabled : {true, false}) {
        for (QPushButton* b : {w.browse_button(), w.verify_button(), w.sign_button(),
                               w.remove_button(), w.clear_button(), w.stop_button()}) {
            // Both states are set explicitly, since a style may draw disabled text in a paler
            // colour, and that colour must reach the same ratio.
            b->setEnabled(enabled);
            drain_events();
            EXPECT_GE(drawn_contrast(b), 4.5) << b->text().toStdString() << " enabled " << enabled;
        }
    }
    for (const char* kind : {"success", "error", "warning", "info"}) {
        w.update_status("הודעה לבדיקה", kind);
        drain_events();
        EXPECT_GE(drawn_contrast(w.status_label()), 4.5) << kind;
    }
}

TEST_F(MainWindow, StatusLineStylesAndLogsByKind) {
    BrenvaldApp& w = open();
    // An unknown kind is treated as "info": same style, same level. "warning" differs from "error"
    // in both colour and level, so the log and the line tell the same story.
    struct {
        const char* kind;
        const char* style;
        LogLevel level;
    } cases[] = {{"success", "color: #1b7a43; font-weight: bold;", LogLevel::Info},
                 {"error", "color: #c0392b; font-weight: bold;", LogLevel::Error},
                 {"info", "font-weight: bold;", LogLevel::Info},
                 // Done, but not all is well (a verified signer not trusted).
                 {"warning", "color: #a35200; font-weight: bold;", LogLevel::Warning},
                 {"other", "font-weight: bold;", LogLevel::Info}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh capture for each case means the one record expected below can only come from
        // this call. Two records would mean that the status was logged twice.
        LogCapture log;
        const QString message = QString("הודעה %1").arg(c.kind);
        w.update_status(message, c.kind);
        EXPECT_EQ(w.status_label()->text(), message);
        EXPECT_EQ(w.status_label()->alignment(), Qt::AlignLeft);
        EXPECT_EQ(w.status_label()->styleSheet(), c.style);
        auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].logger, "xml_signer");
        EXPECT_EQ(records[0].level, c.level);
        EXPECT_EQ(records[0].message, message.toStdString());
    }
    // Leaving out the kind gives the style of "info", without a colour.
    w.update_status("ברירת מחדל");
    EXPECT_EQ(w.status_label()->styleSheet(), "font-weight: bold;");
}

TEST_F(MainWindow, DocumentStatusCellFollowsTheStatusValue) {
    BrenvaldApp& w = open();
    add_files({QString::fromStdString(file("a.pdf")), QString::fromStdString(file("b.pdf"))});
    QTreeWidget* tree = w.document_tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    // The document's id is kept in the UserRole data of column 0. It is the link between a row and
    // its entry in documents(), and update_document_status finds the row by it, so the row's
    // position does not matter.
    const QString a = tree->topLevelItem(0)->data(0, Qt::UserRole).toString();
    struct {
        const char* status;
        const char* text;
        const char* colour;
    } cases[] = {{"signed", "חתום", "#1b7a43"},
                 {"failed", "נכשל", "#c0392b"},
                 {"processing", "מעבד...", "#1f6fa8"},
                 {"pending", "ממתין לחתימה", "#5f6b6d"},
                 {"something else", "?", "#5f6b6d"}};
    for (const auto& c : cases) {
        // The status value picks the colour and the text is shown as given; neither is derived
        // from the other. A value outside the known ones gets the grey of "pending", as the last
        // case shows with the text "?".
        w.update_document_status(a, c.status, c.text);
        QTreeWidgetItem* row = tree->topLevelItem(0);
        EXPECT_EQ(row->text(2), c.text);
        EXPECT_EQ(colour_of(row, 2), c.colour) << c.status;
        EXPECT_EQ(row->textAlignment(2), int(Qt::AlignRight | Qt::AlignVCenter));
    }
    // The document's own status is not the cell's business.
    EXPECT_EQ(w.documents().find(a.toStdString())->status, DocumentStatus::Pending);
    // The other row is untouched, and an unknown id changes nothing.
    w.update_document_status("no-such-id", "signed", "חתום");
    EXPECT_EQ(tree->topLevelItem(1)->text(2), "ממתין לחתימה");
    EXPECT_EQ(colour_of(tree->topLevelItem(1), 2), "#5f6b6d");
    // Still the text of the last case, so the call with the unknown id did not fall back to the
    // first row.
    EXPECT_EQ(tree->topLevelItem(0)->text(2), "?");
}

// ---- Adding documents -------------------------------------------------------------

TEST_F(MainWindow, BrowseAddsRowsInOrder) {
    BrenvaldApp& w = open();
    const std::string empty = file("empty.pdf", "");
    // 1536 bytes divided by 1024 is 1.5, which gives the "1.5 KB" expected below; the empty file
    // shows as "0.0 KB" and is accepted like any other.
    const std::string small = file("small.pdf", std::string(1536, 'x'));
    add_files({QString::fromStdString(empty), QString::fromStdString(small),
               QString::fromStdString(empty)});

    ASSERT_EQ(boxes_.file_dialogs.size(), 1u);
    EXPECT_EQ(boxes_.file_dialogs[0].caption, "בחר מסמכים");
    // Hebrew names, the PDF filter first (the one the dialog opens with).
    EXPECT_EQ(boxes_.file_dialogs[0].filter,
              "מסמכי PDF (*.pdf);;מסמכים חתומים (*.signed);;כל הקבצים (*)");

    QTreeWidget* tree = w.document_tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    const char* const names[] = {"empty.pdf", "small.pdf", "empty.pdf"};
    const char* const sizes[] = {"0.0 KB", "1.5 KB", "0.0 KB"};
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        EXPECT_EQ(row->text(0), names[i]);
        EXPECT_EQ(row->text(1), sizes[i]);
        EXPECT_EQ(row->text(2), "ממתין לחתימה");
        EXPECT_EQ(colour_of(row, 2), "#5f6b6d");
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(row->textAlignment(c), int(Qt::AlignRight | Qt::AlignVCenter));
        ids.push_back(row->data(0, Qt::UserRole).toString().toStdString());
    }
    // The table in the same order; the same file twice is two documents.
    std::vector<std::string> table_ids;
    for (const DocumentItem& d : w.documents()) table_ids.push_back(d.id);
    EXPECT_EQ(table_ids, ids);
    EXPECT_NE(ids[0], ids[2]);
    // The two entries have ids of their own but the same output path, since that follows from the
    // source file. An id, not a path, is therefore what tells documents apart.
    EXPECT_EQ(w.documents().find(ids[0])->output_path, w.documents().find(ids[2])->output_path);

    EXPECT_EQ(w.status_label()->text(), "נוספו 3 מסמכים");
    // Most recent first, each path once, in the store and in the kept record.
    const std::vector<std::string> recent = {empty, small};
    // Traced through the three additions: empty gives {empty}; small goes in front, {small,
    // empty}; empty again moves to the front instead of being repeated, {empty, small}.
    EXPECT_EQ(get_recent_files(), recent);
    // The window keeps its own copy of the configuration, which has to follow the store; a stale
    // copy saved later would undo the recent list.
    EXPECT_EQ(w.config().at("recent_files").get<std::vector<std::string>>(), recent);
}

TEST_F(MainWindow, ANewRowIsScrolledIntoView) {
    BrenvaldApp& w = open();
    QTreeWidget* tree = w.document_tree();
    for (int batch = 0; batch < 3; ++batch) {
        QStringList paths;
        // batch * 20 + i keeps the names apart over the batches: d0 to d19, d20 to d39, d40 to
        // d59.
        for (int i = 0; i < 20; ++i)
            paths << QString::fromStdString(file("d" + std::to_string(batch * 20 + i) + ".pdf"));
        add_files(paths);
        // Layout and scrolling may wait for the event loop, so the row's rectangle is read only
        // after the events have run.
        drain_events();
        QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
        EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualItemRect(last))) << batch;
    }
    // If all sixty rows fitted into the view, the checks above would pass without any scrolling,
    // so the list must be shown to overflow.
    ASSERT_GT(tree->verticalScrollBar()->maximum(), 0) << "the list is longer than its view";
}

TEST_F(MainWindow, FilesThatCannotBeAddedAreNamedWithTheirReason) {
    BrenvaldApp& w = open();
    const std::string good = file("good.pdf");
    const std::string missing = (dir_.path() / "gone.pdf").string();
    const std::string folder = (dir_.path() / "folder").string();
    const std::string fifo = (dir_.path() / "pipe").string();
    fs::create_directory(folder);
    // A named pipe exists and is not a folder, so only a check for a regular file refuses it.
    // Opening one for reading normally blocks until a writer appears, which is why it has to be
    // turned away by its type and not by trying to read it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {missing, "הקובץ לא נמצא"}, {folder, "זוהי תיקייה"}, {fifo, "אינו קובץ רגיל"}};
    LogCapture log;
    // The good file stands between refused ones, which shows that one refusal does not end the
    // batch.
    add_files({QString::fromStdString(missing), QString::fromStdString(good),
               QString::fromStdString(folder), QString::fromStdString(fifo)});
    ASSERT_EQ(w.document_tree()->topLevelItemCount(), 1);
    EXPECT_EQ(w.document_tree()->topLevelItem(0)->text(0), "good.pdf");
    for (const auto& [path, reason] : refused)
        EXPECT_TRUE(log.contains(LogLevel::Error, "שגיאה בהוספת מסמך " + path + ": " + reason))
            << path;
    // One added: the singular; then every refused item by name with its reason.
    EXPECT_EQ(w.status_label()->text(),
              "נוסף מסמך אחד; לא נוסף: \u2068gone.pdf\u2069 (הקובץ לא נמצא), \u2068folder\u2069 "
              "(זוהי תיקייה), \u2068pipe\u2069 (אינו קובץ רגיל)");
    // Refused paths stay out of the recent files, which also decide where the next dialog opens.
    EXPECT_EQ(get_recent_files(), std::vector<std::string>{good});
}

// The dialog opens in Documents, then in the folder of the last file added;
// never in the working folder (the program's own, from the shortcut).
TEST_F(MainWindow, BrowseStartsInDocumentsThenInTheLastFilesFolder) {
    BrenvaldApp& w = open();
    // The recent list is emptied so that the first dialog has no earlier file to start from.
    w.clear_recent_files();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    add_files({});
    fs::create_directories(dir_.path() / "sub");
    const std::string in_sub = file("sub/a.pdf", "x");
    // The starting folder is fixed before the answer is known, so this second dialog still opens
    // in Documents and only the third one opens in "sub". Removing the folder afterwards sends the
    // fourth back to Documents.
    add_files({QString::fromStdString(in_sub)});
    add_files({});
    fs::remove_all(fs::u8path(in_sub).parent_path());
    add_files({});
    ASSERT_EQ(boxes_.file_dialogs.size(), 4u);
    EXPECT_EQ(boxes_.file_dialogs[0].dir, documents);
    EXPECT_EQ(boxes_.file_dialogs[1].dir, documents);
    EXPECT_EQ(boxes_.file_dialogs[2].dir, QFileInfo(QString::fromStdString(in_sub)).absolutePath());
    EXPECT_EQ(boxes_.file_dialogs[3].dir, documents) << "a folder that is gone";
    EXPECT_NE(boxes_.file_dialogs[0].dir, QDir::currentPath());
}

TEST_F(MainWindow, NothingChosenChangesNothing) {
    BrenvaldApp& w = open();
    add_files({});
    EXPECT_EQ(boxes_.file_dialogs.size(), 1u);
    EXPECT_EQ(w.document_tree()->topLevelItemCount(), 0);
    EXPECT_EQ(w.status_label()->text(), "מוכן");
}

// ---- Start-up -----------------------------------------------------------------------

class StartUp : public GuiEnvironment {
  protected:
    // The working directory is restored first because the icon is looked up relative to it; the
    // defaults are then applied again, so later tests get the icon found from there. Being a
    // destructor, this runs before the base class and its dir_ are destroyed, and also after a
    // failed assertion.
    ~StartUp() override {
        fs::current_path(old_cwd_);
        apply_application_defaults(*qApp);
    }
    // Read when the fixture is constructed, before the test body can change directory.
    fs::path old_cwd_ = fs::current_path();
};

TEST_F(StartUp, IconFromTheWorkingDirectoryOrTheDefault) {
    struct {
        const char* name;
        bool with_icon;
    } cases[] = {{"with resources/VelmoraLogo.ico", true}, {"without a resources folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, so the icon copied for the first cannot be found by
        // the second.
        fs::path cwd = dir_.path() / (c.with_icon ? "installed" : "bare");
        fs::create_directories(cwd);
        if (c.with_icon) {
            fs::create_directories(cwd / "resources");
            // kWindowIconPath is relative, so the same path serves under the source tree and under
            // the test's folder.
            fs::copy_file(fs::path(BRENVALD_SOURCE_DIR) / kWindowIconPath, cwd / kWindowIconPath);
        }
        // The directory is changed before the defaults are applied, since that call is what looks
        // for the icon.
        fs::current_path(cwd);
        apply_application_defaults(*qApp);

        // A missing file is an icon without images: the platform's default shows.
        const QIcon icon = QApplication::windowIcon();
        EXPECT_EQ(icon.availableSizes().isEmpty(), !c.with_icon);
        EXPECT_EQ(icon.pixmap(32).isNull(), !c.with_icon);
        if (c.with_icon) {
            // Our icon file is read by Qt's own ICO reader, in several sizes.
            for (int size : {16, 32, 48, 256})
                EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        }
        EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(QApplication::font().family(), "Arial");
        EXPECT_EQ(QApplication::font().pointSize(), 10);

        // Everything else works: the window opens and inherits the settings.
        QPointer<BrenvaldApp> w = new BrenvaldApp;
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->layoutDirection(), Qt::RightToLeft);
        // The window sets no icon of its own in this check's terms: it has images exactly when the
        // application's icon has.
        EXPECT_EQ(w->windowIcon().availableSizes().isEmpty(), !c.with_icon);
        w->close();
        drain_events();
        EXPECT_TRUE(w.isNull());
    }
}

TEST_F(StartUp, QtsOwnTextsAreHebrew) {
    apply_application_defaults(*qApp);
    // The translation is installed before the message box is built, so that its buttons take their
    // texts from it.
    ASSERT_TRUE(install_qt_translation(*qApp)) << "qttranslations5-l10n is installed";
    QMessageBox box(QMessageBox::Question, "t", "x",
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    for (auto [button, english] :
         {std::pair{QMessageBox::Ok, "OK"}, std::pair{QMessageBox::Cancel, "Cancel"},
          std::pair{QMessageBox::Yes, "Yes"}, std::pair{QMessageBox::No, "No"}}) {
        // Button texts may hold an '&' that marks the shortcut letter. Left in, "&Yes" would
        // differ from "Yes" and an untranslated button would pass the next check.
        const QString text = box.button(button)->text().remove('&');
        EXPECT_NE(text, english);
        // Being different from the English is not enough, as any other language would be too; at
        // least one Hebrew letter is required.
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar ch) {
            return ch.script() == QChar::Script_Hebrew;
        })) << text.toStdString();
    }
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open").contains("Open"), false);
}

TEST_F(StartUp, ClosingTheWindowEndsTheEventLoopWithZero) {
    // exec() returns on its own only if closing the last window ends the loop. The switch is set
    // back to false right after exec(), before the checks, so that windows closed by other tests
    // do not ask the application to quit.
    qApp->setQuitOnLastWindowClosed(true);
    QPointer<BrenvaldApp> w = new BrenvaldApp;
    w->show();
    // The close is queued and runs once exec() has started; closing beforehand would leave the
    // loop waiting for a window that is already shut. With w as context, the call is dropped if
    // the window goes first.
    QTimer::singleShot(0, w, [w] { w->close(); });
    // Never a hanging test: an event loop that does not end is ended with 99.
    QTimer guard;
    // The guard fires once, after 60 seconds, and its 99 then fails the comparison with 0. On a
    // normal run exec() returns long before, and the timer ends with the test.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    const int code = QApplication::exec();
    qApp->setQuitOnLastWindowClosed(false);
    EXPECT_EQ(code, 0);
    // The deletion asked for by the close may still be pending when the loop ends, so the events
    // are run before the pointer is expected to be null.
    drain_events();
    EXPECT_TRUE(w.isNull());
}
