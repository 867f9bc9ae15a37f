// The notice dialogs and the handler that decides which announcements are
// shown. Dialogs are answered by the test itself, never by a person.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "brenvald/remote/quit_request.h"
#include "brenvald/remote/remote_notification_handler.h"
#include "tests/support/remote_test_support.h"

namespace brenvald::testing {
namespace {

using Json = nlohmann::ordered_json;

// What a shown dialog looked like, and how the test answered it.
struct Seen {
    // The texts are copied out because the dialog is gone by the time a test reads them.
    // `action_text` stays empty when the dialog has no action button.
    QString title, message, type, close_text, action_text;
    bool blocking = false, has_checkbox = false, has_action = false;
    // Kept only to compare addresses. It is the widget the handler passed as parent, null when it
    // passed none.
    QWidget* parent = nullptr;
};

// Fixture for the notice tests. A test builds a client and a handler on it, then either emits one
// of the client's signals or calls a show method directly. `answer_with` stands in for the modal
// loop and files what it saw in `seen`, while links end up in `opened` and quits and output lines
// in `capture`. GoogleTest makes a new fixture per test, so these start empty each time.
class NoticeTest : public ::testing::Test {
  protected:
    // The application must exist before a widget is made, so `ensure_app` runs first. The
    // right-to-left direction is set here because `Layout` checks mirrored positions. The previous
    // link opener is kept for `TearDown`.
    void SetUp() override {
        ensure_app().setLayoutDirection(Qt::RightToLeft);
        old_opener_ = set_link_opener([this](const QUrl& u) { opened.push_back(u.toString()); });
    }
    // The opener set in `SetUp` holds `this`, so leaving it installed would let a later link call
    // into a destroyed fixture.
    void TearDown() override { set_link_opener(old_opener_); }

    // A client that is never polled here; its cache in a private folder.
    std::unique_ptr<RemoteConfigManager> make_client() {
        // Clients made in one test share `cache`, so a second call within a test acts as the next
        // run of the program and finds what the first one wrote.
        return std::make_unique<RemoteConfigManager>("1.0.0", "https://127.0.0.1:9/api.php",
                                                     "token", cache.path().string());
    }
    // Records each dialog, ticks its box when `tick`, then presses its close button.
    void answer_with(RemoteNotificationHandler& h, bool tick = false) {
        // Replaces the handler's modal loop, so `show_message` and the other show methods return
        // at once and the test can check `seen` on the next line. The lambda holds `this`, so the
        // handler must not outlive the fixture; handlers local to a test body don't.
        h.run_dialog = [this, tick](RemoteNotificationDialog& d) {
            Seen s;
            s.title = d.windowTitle();
            // `findChild` looks the label up by object name and gives null when no child bears it,
            // so this name has to stay in step with the one the dialog sets.
            s.message = d.findChild<QLabel*>("message_label")->text();
            s.type = d.message_type();
            s.blocking = d.blocking();
            s.has_checkbox = d.dont_show_checkbox() != nullptr;
            s.has_action = d.action_button() != nullptr;
            if (d.action_button()) s.action_text = d.action_button()->text();
            s.close_text = d.close_button()->text();
            s.parent = d.parentWidget();
            seen.push_back(s);
            // The box is ticked before the press because the press ends the dialog. Notices
            // without a box, such as a required update, ignore `tick`.
            if (tick && d.dont_show_checkbox()) d.dont_show_checkbox()->setChecked(true);
            // `click()` works on a dialog that was never shown. On a blocking dialog this press is
            // also what raises `capture.quits`, so tests of blocking notices expect one quit per
            // dialog answered.
            d.close_button()->click();
        };
    }

    TempDir cache{"brenvald-notice-cache"};
    Capture capture;
    std::vector<QString> opened;
    std::vector<Seen> seen;
    LinkOpener old_opener_;
};

// Turned into a `QImage` because images compare by pixel content, which pixmaps do not offer. The
// 32 by 32 size has to equal the one the dialog uses for its icon, or the comparison in the icon
// test fails.
QImage standard_icon_image(QStyle::StandardPixmap which) {
    return QApplication::style()->standardIcon(which).pixmap(32, 32).toImage();
}

// --- The dialog ----------------------------------------------------------------

TEST_F(NoticeTest, IconAndActionColourPerType) {
    // The last row, "celebration", is a type with no icon of its own: it falls back to the
    // information icon and an uncoloured button, the same as "info".
    struct Case {
        const char* type;
        QStyle::StandardPixmap icon;
        bool green;
    } cases[] = {
        {"info", QStyle::SP_MessageBoxInformation, false},
        {"warning", QStyle::SP_MessageBoxWarning, false},
        {"error", QStyle::SP_MessageBoxCritical, false},
        {"update", QStyle::SP_BrowserReload, true},
        {"celebration", QStyle::SP_MessageBoxInformation, false},
    };
    // The four icons differ, so comparing images tells them apart.
    const QImage a = standard_icon_image(QStyle::SP_MessageBoxInformation),
                 b = standard_icon_image(QStyle::SP_MessageBoxWarning),
                 c = standard_icon_image(QStyle::SP_MessageBoxCritical),
                 d = standard_icon_image(QStyle::SP_BrowserReload);
    // Null images compare equal, so a style that lacks these icons would let the loop below pass
    // without proving anything. This check and the six pairwise ones rule that out.
    ASSERT_FALSE(a.isNull());
    ASSERT_TRUE(a != b && a != c && a != d && b != c && b != d && c != d);
    for (const auto& k : cases) {
        // Text and link are given in each case so that the action button exists whatever the type;
        // only its style sheet should differ.
        RemoteNotificationDialog dialog("T", "M", k.type, false, QString("Go"),
                                        QString("https://example.org/"));
        const auto* icon = dialog.findChild<QLabel*>("icon_label");
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(), standard_icon_image(k.icon)) << k.type;
        ASSERT_NE(dialog.action_button(), nullptr);
        // Here a non-empty style sheet stands for the green button. Whether it is really painted
        // green is measured in the next test.
        EXPECT_EQ(!dialog.action_button()->styleSheet().isEmpty(), k.green) << k.type;
    }
}

// The update button as drawn, under every style the program meets (Windows'
// own is not built here; "Windows" and Fusion are): mostly green, with its
// white caption on it.
TEST_F(NoticeTest, TheUpdateButtonIsPaintedGreenWithItsCaptionUnderEveryStyle) {
    for (const QString& name : QStyleFactory::keys()) {
        SCOPED_TRACE(name.toStdString());
        // `QWidget::setStyle` does not take ownership, so the test holds the style. It is declared
        // before the dialog and therefore destroyed after it.
        std::unique_ptr<QStyle> style(QStyleFactory::create(name));
        ASSERT_NE(style, nullptr);
        RemoteNotificationDialog dialog("T", "M", "update", false, QString::fromUtf8("הורד עדכון"),
                                        QString("https://example.org/"));
        QPushButton* button = dialog.action_button();
        ASSERT_NE(button, nullptr);
        button->setStyle(style.get());
        // The button has not been laid out by a shown dialog, so it gets its preferred size by
        // hand. This follows `setStyle` because the size hint depends on the style.
        button->resize(button->sizeHint());
        const QImage image = button->grab().toImage();
        int green = 0, white = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Green must be bright and lead both other channels by more than 40: (60, 160, 80)
                // counts, since 160 exceeds 100 and 120, while grey (200, 200, 200) does not,
                // since 200 is not above 240. A pixel counted as white below can never count here,
                // as its green would have to exceed 275.
                if (c.green() > 100 && c.green() > c.red() + 40 && c.green() > c.blue() + 40) ++green;
                if (c.red() > 235 && c.green() > 235 && c.blue() > 235) ++white;
            }
        const int area = image.width() * image.height();
        // For a button of 100 by 30 pixels the area is 3000, so at least 1501 pixels must be
        // green. The caption needs only 11 nearly white ones, because smoothed letter edges blend
        // into the background and may count as neither.
        EXPECT_GT(green, area / 2) << "the background is not painted";
        EXPECT_GT(white, 10) << "no caption";
        // Puts the button back on the application's style before the borrowed one is destroyed at
        // the end of this pass.
        button->setStyle(nullptr);
    }
}

// Checks the texts, label settings and mirrored positions of a non-blocking dialog that has both
// an action button and a check box; the final `true` argument asks for the box.
TEST_F(NoticeTest, Layout) {
    RemoteNotificationDialog dialog(u8"כותרת", "<b>bold</b><br>line", "info", false, QString("Go"),
                                    QString("https://example.org/"), true);
    EXPECT_EQ(dialog.windowTitle(), u8"כותרת");
    EXPECT_EQ(dialog.minimumWidth(), 400);
    const auto* title = dialog.findChild<QLabel*>("title_label");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), u8"כותרת");
    // The style sheet is compared as a whole string, so even a change of spacing in the dialog's
    // code has to be repeated here.
    EXPECT_EQ(title->styleSheet(), "font-weight: bold; font-size: 10.5pt;");
    const auto* message = dialog.findChild<QLabel*>("message_label");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::RichText);
    EXPECT_TRUE(message->wordWrap());
    // With this off, Qt does not open links in the rich text by itself, and a click on one only
    // emits `linkActivated`.
    EXPECT_FALSE(message->openExternalLinks());
    ASSERT_NE(dialog.dont_show_checkbox(), nullptr);
    EXPECT_EQ(dialog.dont_show_checkbox()->text(), u8"אל תציג הודעה זו שוב");
    EXPECT_FALSE(dialog.dont_show_checkbox()->isChecked());
    EXPECT_EQ(dialog.close_button()->text(), u8"סגור");

    // Right to left: the icon at the right of the title, the close button leftmost.
    dialog.show();
    // Positions are read only after `show()`, which applies the layout. `geometry()` is relative
    // to the parent widget, so the comparisons rely on the compared widgets sharing a parent. For
    // a dialog 400 wide, the action button's right edge must lie below 200, which puts both
    // buttons in the left half.
    const auto* icon = dialog.findChild<QLabel*>("icon_label");
    EXPECT_GT(icon->geometry().left(), title->geometry().left());
    EXPECT_LT(dialog.close_button()->geometry().left(), dialog.action_button()->geometry().left());
    EXPECT_LT(dialog.action_button()->geometry().right(), dialog.width() / 2);
    dialog.hide();
}

TEST_F(NoticeTest, ActionButtonNeedsTextAndUrl) {
    struct Case {
        // Optional values keep "not given" apart from "given but empty"; either one, in the text
        // or in the link, is enough to leave the button out.
        std::optional<QString> text, url;
        bool shown;
    } cases[] = {
        {QString("Go"), QString("https://example.org/"), true},
        {QString("Go"), std::nullopt, false},
        {QString("Go"), QString(""), false},
        {std::nullopt, QString("https://example.org/"), false},
        {QString(""), QString("https://example.org/"), false},
    };
    for (const auto& c : cases) {
        RemoteNotificationDialog dialog("T", "M", "info", false, c.text, c.url);
        EXPECT_EQ(dialog.action_button() != nullptr, c.shown);
        // The close button does not depend on the action button, so there is still a way out of
        // the dialog in each of these cases.
        EXPECT_NE(dialog.close_button(), nullptr);
    }
}

// The box is absent by default. When present it starts unticked, and `get_dont_show_again` follows
// its current state, so a tick can be taken back before closing.
TEST_F(NoticeTest, CheckBoxOnlyWhenOfferedAndItsState) {
    RemoteNotificationDialog without("T", "M");
    EXPECT_EQ(without.dont_show_checkbox(), nullptr);
    RemoteNotificationDialog with("T", "M", "info", false, std::nullopt, std::nullopt, true);
    ASSERT_NE(with.dont_show_checkbox(), nullptr);
    EXPECT_FALSE(with.get_dont_show_again());
    with.dont_show_checkbox()->setChecked(true);
    EXPECT_TRUE(with.get_dont_show_again());
    with.dont_show_checkbox()->setChecked(false);
    EXPECT_FALSE(with.get_dont_show_again());
}

TEST_F(NoticeTest, BlockingDialogFrameAndButtons) {
    RemoteNotificationDialog dialog("T", "M", "error", true, QString("Go"),
                                    QString("https://example.org/get"));
    // `CustomizeWindowHint` switches off Qt's default title bar controls. The title is then asked
    // for again, while the close button and system menu stay away, so the frame offers no way past
    // the notice.
    const Qt::WindowFlags f = dialog.windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(dialog.close_button()->text(), u8"סגור את התוכנה");

    dialog.show();
    dialog.action_button()->click();  // opens the link, stays open
    EXPECT_EQ(opened, std::vector<QString>{"https://example.org/get"});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(capture.quits, 0);

    // The count is exactly 1, so one closing through the button must not also raise the quit meant
    // for a blocking dialog closed in another way.
    dialog.close_button()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(capture.quits, 1);
}

// A blocking notice ends the program however it is closed. Both blocks share the fixture's
// counter, so the expected value goes from 1 after the window close to 2 after Escape.
TEST_F(NoticeTest, BlockingDialogClosedOtherwiseQueuesAQuit) {
    {
        RemoteNotificationDialog dialog("T", "M", "error", true);
        dialog.show();
        EXPECT_TRUE(dialog.close());  // the window's close, as from its frame
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(capture.quits, 1);
    }
    {
        RemoteNotificationDialog dialog("T", "M", "error", true);
        dialog.show();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // `sendEvent` delivers the key before it returns, so the checks can follow without running
        // an event loop. `QDialog` turns Escape into a rejection, a different path from `close()`
        // above.
        QApplication::sendEvent(&dialog, &escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(capture.quits, 2);
    }
}

// The counterpart of the blocking tests: following the link also closes the dialog, and neither
// button nor a window close may ask the program to quit, which the final count of 0 covers for
// both blocks.
TEST_F(NoticeTest, NonBlockingDialogButtons) {
    {
        RemoteNotificationDialog dialog("T", "M", "update", false, QString("Go"),
                                        QString("https://example.org/get"));
        EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
        dialog.show();
        dialog.action_button()->click();  // opens the link and closes
        EXPECT_EQ(opened, std::vector<QString>{"https://example.org/get"});
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        RemoteNotificationDialog dialog("T", "M");
        dialog.show();
        dialog.close_button()->click();
        EXPECT_FALSE(dialog.isVisible());
        // The same object is shown a second time, so closing must leave the dialog intact and
        // reusable.
        dialog.show();
        dialog.close();
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(capture.quits, 0);
}

TEST_F(NoticeTest, OnlyWebLinksAreOpened) {
    struct Case {
        const char* link;
        bool safe;
    } cases[] = {
        {"https://example.org/download?v=2", true},
        {"http://example.org/", true},
        {"HTTPS://EXAMPLE.ORG/x", true},
        {"  https://example.org/  ", true},
        {"file:///etc/passwd", false},
        {"file://server/share/setup.exe", false},
        {"\\\\server\\share\\setup.exe", false},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"/usr/bin/xterm", false},
        {"ms-msdt:/id PCWDiagnostic", false},
        {"javascript:alert(1)", false},
        {"mailto:a@example.org", false},
        {"https://user:pw@example.org/", false},
        {"https://user@example.org/", false},
        {"https:///nohost", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_web_link(c.link), c.safe) << c.link;
}

TEST_F(NoticeTest, FileLinkIsNotOpenedAndSaysSo) {
    // The button is made even for a link that will be refused, since the check comes when it is
    // pressed. The refusal is reported as a line that includes the link.
    RemoteNotificationDialog dialog("T", "M", "info", false, QString("Go"),
                                    QString("file:///tmp/setup.sh"));
    dialog.show();
    dialog.action_button()->click();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(capture.lines,
              std::vector<std::string>{"הקישור לא נפתח, מותרות רק כתובות http או https: "
                                       "file:///tmp/setup.sh"});
    EXPECT_FALSE(dialog.isVisible()) << "the dialog behaves as after any link";
}

TEST_F(NoticeTest, LinksInTheTextStayInert) {
    RemoteNotificationDialog dialog("T", "see <a href='https://example.org/x'>here</a>");
    auto* message = dialog.findChild<QLabel*>("message_label");
    // Qt signals are public, so emitting this one by hand stands for a click on the anchor.
    // `opened` stays empty only if no slot passes the link on to the opener.
    emit message->linkActivated("https://example.org/x");
    EXPECT_TRUE(opened.empty());
}

TEST_F(NoticeTest, RealModalLoopIsAnsweredByTheTest) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    // Both flags start at the value that fails the test, so a callback that finds no dialog cannot
    // pass unnoticed.
    bool was_modal = false;
    bool had_parent = true;
    // Queued before `show_message`, which blocks: a timer of 0 ms fires as soon as the dialog's
    // own event loop runs. `run_dialog` is left alone here so that the real loop is used.
    QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<RemoteNotificationDialog*>(QApplication::activeModalWidget())) {
            was_modal = d->windowModality() == Qt::ApplicationModal;
            had_parent = d->parentWidget() != nullptr;
            d->close_button()->click();
        }
        // Whatever happened, no dialog is left waiting for a person.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<RemoteNotificationDialog*>(w); d && d->isVisible())
                d->done(0);
    });
    // Returns only once the callback has closed the dialog, so the flags are set by the time they
    // are checked.
    handler.show_message(Json{{"id", "m"}, {"title", "T"}});
    EXPECT_TRUE(was_modal) << "the dialog ran its own application-modal loop";
    EXPECT_FALSE(had_parent) << "no window of the program was active";
}

// The start-up splash's text no longer peeks out under a notice: hidden while
// the notice's real modal loop runs, shown again after.
TEST_F(NoticeTest, TheSplashIsHiddenWhileANoticeIsOpen) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    // The splash is made after the handler and never passed to it, so the handler has to find it
    // by itself when a notice opens.
    StartupSplash splash;
    splash.show();
    bool splash_hidden = false;
    QTimer::singleShot(0, [&] {
        splash_hidden = !splash.isVisible();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<RemoteNotificationDialog*>(w); d && d->isVisible())
                d->done(0);
    });
    // The callback looks at the splash while this call is still blocked in the notice's loop; the
    // last check looks again after the loop has ended.
    handler.show_message(Json{{"id", "s"}, {"title", "T"}});
    EXPECT_TRUE(splash_hidden);
    EXPECT_TRUE(splash.isVisible());
}

// --- The handler ---------------------------------------------------------------

TEST_F(NoticeTest, AppDisabledNotice) {
    // The handler connects to the client's signals when it is built, and the emit below runs its
    // slot directly, so `seen` is filled when the emit returns. Only the text comes from the
    // signal; the title, type and blocking are fixed by the handler.
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler);
    emit client->app_disabled(u8"כבוי");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, u8"האפליקציה הושבתה");
    EXPECT_EQ(seen[0].message, u8"כבוי");
    EXPECT_EQ(seen[0].type, "error");
    EXPECT_TRUE(seen[0].blocking);
    EXPECT_FALSE(seen[0].has_checkbox);
    EXPECT_FALSE(seen[0].has_action);
    EXPECT_EQ(capture.quits, 1);
}

// An empty object has none of the fields, so what is recorded are the handler's defaults: not
// blocking, but with the box to hide the message later.
TEST_F(NoticeTest, MessageDefaults) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler);
    emit client->new_message(Json::object());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, u8"הודעת מערכת");
    EXPECT_EQ(seen[0].message, "");
    EXPECT_EQ(seen[0].type, "info");
    EXPECT_FALSE(seen[0].blocking);
    EXPECT_TRUE(seen[0].has_checkbox);
    EXPECT_FALSE(seen[0].has_action);
}

TEST_F(NoticeTest, MessageFieldsTable) {
    // `extra` is laid over a common base message. Values count by truthiness: a non-zero number,
    // non-empty text or a non-empty array is true, while 0, "" and null are false. A missing
    // `allow_dont_show_again` counts as true. Unlike the notice of a disabled app, a blocking
    // message keeps its box.
    struct Case {
        Json extra;
        bool blocking, checkbox, action;
    } cases[] = {
        {{{"blocking", true}}, true, true, false},
        {{{"blocking", 1}}, true, true, false},
        {{{"blocking", "yes"}}, true, true, false},
        {{{"blocking", Json::array({1})}}, true, true, false},
        {{{"blocking", false}}, false, true, false},
        {{{"blocking", 0}}, false, true, false},
        {{{"blocking", ""}}, false, true, false},
        {{{"blocking", nullptr}}, false, true, false},
        {{{"allow_dont_show_again", false}}, false, false, false},
        {{{"allow_dont_show_again", 0}}, false, false, false},
        {{{"allow_dont_show_again", "yes"}}, false, true, false},
        {{{"action_text", "Go"}, {"action_url", "https://example.org/"}}, false, true, true},
        {{{"action_text", "Go"}}, false, true, false},
        {{{"action_url", "https://example.org/"}}, false, true, false},
    };
    for (const auto& c : cases) {
        // A new client and handler per row are needed because each row uses the id "m", which one
        // handler would show only once. `seen` belongs to the fixture and is cleared for the same
        // reason.
        auto client = make_client();
        RemoteNotificationHandler handler(client.get());
        answer_with(handler);
        seen.clear();
        Json message{{"id", "m"}, {"title", "T"}, {"message", "<b>x</b>"}, {"type", "warning"}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) message[it.key()] = it.value();
        handler.show_message(message);
        ASSERT_EQ(seen.size(), 1u) << c.extra.dump();
        EXPECT_EQ(seen[0].blocking, c.blocking) << c.extra.dump();
        EXPECT_EQ(seen[0].has_checkbox, c.checkbox) << c.extra.dump();
        EXPECT_EQ(seen[0].has_action, c.action) << c.extra.dump();
        EXPECT_EQ(seen[0].type, "warning");
        EXPECT_EQ(seen[0].close_text, c.blocking ? u8"סגור את התוכנה" : u8"סגור");
    }
}

// A message without an id is filed under the empty id. Of the four calls, the first takes "" and
// shows, the second finds "" used and is dropped, the third shows "a" and the fourth is dropped,
// leaving two dialogs.
TEST_F(NoticeTest, MessagesShownOncePerRun) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler);
    handler.show_message(Json{{"message", "first without id"}});
    handler.show_message(Json{{"message", "second without id"}});
    handler.show_message(Json{{"id", "a"}});
    handler.show_message(Json{{"id", "a"}});  // the next hourly poll
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "first without id");
    EXPECT_EQ(handler.shown_message_ids, (std::set<std::string>{"", "a"}));
}

TEST_F(NoticeTest, InactiveMessageIsReportedNotShown) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler);
    handler.show_message(Json{{"id", "x"}, {"active", false}});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(capture.lines, std::vector<std::string>{"הודעה x לא פעילה, לא תוצג"});
    // An inactive message does not use up its id, so it is not held back as already shown if a
    // later poll brings it as active.
    EXPECT_TRUE(handler.shown_message_ids.empty());
}

// The inner block is the first run; the client made after it reads the same folder as the second.
// The empty id is skipped in memory only, because on disk it would silence any later message that
// has no id.
TEST_F(NoticeTest, TickedMessageIsKeptAcrossRunsUnlessItHasNoId) {
    {
        auto client = make_client();
        RemoteNotificationHandler handler(client.get());
        answer_with(handler, /*tick=*/true);
        handler.show_message(Json{{"id", "keep"}});
        handler.show_message(Json{{"message", "no id"}});
        EXPECT_EQ(handler.skipped_message_ids, (std::set<std::string>{"", "keep"}));
        EXPECT_EQ(slurp(cache.path() / "read_messages.json"), R"(["keep"])");
    }
    auto client = make_client();
    EXPECT_EQ(client->read_message_ids, std::set<std::string>{"keep"});
}

// Closing without a tick writes nothing, not even an empty file, so the message can come back in
// the next run.
TEST_F(NoticeTest, UntickedMessageIsNotKept) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler, /*tick=*/false);
    handler.show_message(Json{{"id", "m"}});
    EXPECT_TRUE(handler.skipped_message_ids.empty());
    EXPECT_FALSE(fs::exists(cache.path() / "read_messages.json"));
}

TEST_F(NoticeTest, UpdateAvailableNotice) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler);
    emit client->update_available(Json{{"current_version", "1.0.0"},
                                       {"latest_version", "2.0.0"},
                                       {"download_url", "https://example.org/2"},
                                       {"message", "new!"}});
    // Neither a message nor a link is given, so the handler builds the text from the two version
    // numbers and leaves the button out. The new version number makes this a separate notice from
    // the first.
    emit client->update_available(Json{{"current_version", "1.0.0"}, {"latest_version", "2.1.0"}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, u8"עדכון חדש זמין");
    EXPECT_EQ(seen[0].message, "new!");
    EXPECT_EQ(seen[0].type, "update");
    EXPECT_FALSE(seen[0].blocking);
    EXPECT_TRUE(seen[0].has_checkbox);
    EXPECT_EQ(seen[0].action_text, u8"הורד עדכון");
    EXPECT_EQ(seen[1].message, u8"גרסה חדשה 2.1.0 זמינה להורדה. הגרסה הנוכחית שלך היא 1.0.0.");
    EXPECT_FALSE(seen[1].has_action) << "no download link, no action button";
    EXPECT_EQ(capture.quits, 0);
}

// The choice is filed under "update_" plus the version, here "update_2.0.0", so the second call
// for that version is dropped. A required update does not consult it and makes the second dialog.
TEST_F(NoticeTest, TickedUpdateIsSuppressedForTheRunButRequiredStillShows) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler, /*tick=*/true);
    const Json info{{"current_version", "1.0.0"}, {"latest_version", "2.0.0"}, {"message", "m"}};
    handler.show_update_available(info);
    handler.show_update_available(info);  // a schedule warning of the same version
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(handler.skipped_message_ids, std::set<std::string>{"update_2.0.0"});
    EXPECT_FALSE(fs::exists(cache.path() / "read_messages.json"))
        << "update choices stay in memory";
    handler.show_update_required(
        Json{{"current_version", "1.0.0"}, {"required_version", "2.0.0"}, {"message", "now"}});
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(NoticeTest, InactiveUpdateInTheCurrentConfigIsNotShown) {
    auto client = make_client();
    // The notice itself carries no active flag. The handler finds the entry with the announced
    // version, 2.0.0, in the client's configuration and obeys the flag there.
    client->config["updates"] = Json::array({{{"version", "2.0.0"}, {"active", false}}});
    RemoteNotificationHandler handler(client.get());
    answer_with(handler);
    handler.show_update_available(Json{{"current_version", "1.0.0"}, {"latest_version", "2.0.0"}});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(capture.lines, std::vector<std::string>{"עדכון 2.0.0 לא פעיל, לא תוצג הודעה"});
}

TEST_F(NoticeTest, UpdateRequiredNotice) {
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler);
    emit client->update_required(Json{{"current_version", "1.0.0"},
                                      {"required_version", "2.0.0"},
                                      {"download_url", "https://example.org/2"},
                                      {"message", "must"}});
    // An empty link counts like a missing one, so there is no action button, and the missing
    // message is replaced by a text built from the two versions. The notice stays blocking, which
    // makes the second of the two quits.
    emit client->update_required(
        Json{{"current_version", "1.0.0"}, {"required_version", "2.0.0"}, {"download_url", ""}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, u8"עדכון נדרש");
    EXPECT_EQ(seen[0].message, "must");
    EXPECT_EQ(seen[0].type, "error");
    EXPECT_TRUE(seen[0].blocking);
    EXPECT_FALSE(seen[0].has_checkbox);
    EXPECT_TRUE(seen[0].has_action);
    EXPECT_EQ(seen[0].close_text, u8"סגור את התוכנה");
    EXPECT_EQ(seen[1].message, u8"גרסה 1.0.0 אינה נתמכת עוד. נדרש לעדכן לגרסה 2.0.0 לפחות.");
    EXPECT_FALSE(seen[1].has_action);
    EXPECT_EQ(capture.quits, 2);
}

TEST_F(NoticeTest, DialogParentIsTheActiveWindow) {
    QWidget window;
    window.show();
    // Makes the window active for Qt directly, without depending on the window system to give it
    // focus.
    QApplication::setActiveWindow(&window);
    auto client = make_client();
    RemoteNotificationHandler handler(client.get());
    answer_with(handler);
    handler.show_message(Json{{"id", "p"}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].parent, QApplication::activeWindow());
    // The line before would also hold if both sides were null; this one shows that the parent is
    // really the test's window.
    EXPECT_EQ(seen[0].parent, &window);
}

TEST_F(NoticeTest, StartUpWithoutEndpointFailsAtOnce) {
    TempDir appdata("brenvald-appdata");
    // Sends the client's folder to a temporary place instead of the user's own. Both variables are
    // set before `remote` is made and restored only after it is destroyed.
    ScopedEnv a("APPDATA", appdata.path().string());
    ScopedEnv u("BRENVALD_REMOTE_CONFIG_URL", "");
    RemoteConfiguration remote = start_remote_configuration(ensure_app());
    ASSERT_TRUE(remote.manager && remote.handler);
    // The line is already there when the start-up call returns, so the first check has run and
    // failed without the event loop.
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(starts_with(capture.lines[0], "שגיאה בבדיקת תצורה מרוחקת: "));
    // A failed first check does not stop the polling: the timer still runs at 3,600,000 ms, that
    // is 60 × 60 × 1000 or one hour, and the program is not asked to quit.
    EXPECT_TRUE(remote.manager->timer.isActive());
    EXPECT_EQ(remote.manager->timer.interval(), 3600000);
    EXPECT_EQ(remote.manager->app_version, "1.0.0");
    EXPECT_TRUE(fs::is_directory(appdata.path() / "Velmora"));
    EXPECT_EQ(capture.quits, 0);
}

// Through the real requester (the fixture's counter does not stand for it):
// once the program has been asked to end, no notice of any kind opens. Last
// in this file, since the request holds for the rest of the process.
TEST(NoticeAfterQuit, NothingOpensOnceAQuitWasRequested) {
    ensure_app();
    TempDir cache("brenvald-notice-cache");
    RemoteConfigManager client("1.0.0", "https://127.0.0.1:9/api.php", "token",
                               cache.path().string());
    RemoteNotificationHandler handler(&client);
    int opened = 0;
    handler.run_dialog = [&opened](RemoteNotificationDialog&) { ++opened; };
    // Proves that the hook counts notices before the quit; without it, the unchanged count at the
    // end could also mean that the hook never worked.
    handler.show_message(Json{{"id", "before"}});
    ASSERT_EQ(opened, 1);

    request_application_quit();
    // These four signals cover the four kinds of notice, with one message marked as blocking. The
    // ids and versions are new to this handler, so the quit, not an earlier showing, is what keeps
    // them closed.
    emit client.app_disabled("off");
    emit client.new_message(Json{{"id", "after"}, {"blocking", true}});
    emit client.update_available(Json{{"latest_version", "2.0"}});
    emit client.update_required(Json{{"required_version", "2.0"}});
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace brenvald::testing
