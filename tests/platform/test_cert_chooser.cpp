// The stand-in's certificate chooser and PIN windows, opened offscreen and
// answered as a user would: pick a row or type the PIN and press OK, or press
// Cancel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>

#include "platform/cert_chooser.h"

using namespace brenvald;

TEST(CertificateChooserWindow, ShowsTheCandidatesAndReturnsTheChosenOne) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_cert_chooser";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const std::vector<ChooserEntry> entries = {
        {"CN=Doe, John, O=\u05D0\u05E8\u05D2\u05D5\u05DF", "CN=PersonalID CA",
         "1/2/2025 3:04:05 PM", "1/2/2030 3:04:05 PM"},
        {"CN=Second", "CN=Smart Card CA", "12/31/2024 11:59:59 PM", "12/31/2029 11:59:59 PM"}};
    {
        CertificateChooser chooser("Select Certificate",
                                   "Please select a certificate for digital signing", entries);
        chooser.show();
        EXPECT_EQ(chooser.windowTitle(), "Select Certificate");
        bool has_message = false;
        for (QLabel* l : chooser.findChildren<QLabel*>())
            has_message |= l->text() == "Please select a certificate for digital signing";
        EXPECT_TRUE(has_message);
        // Hebrew, right to left, as the user's Windows shows it.
        EXPECT_EQ(chooser.layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(chooser.ok_button()->text(), QStringLiteral("אישור"));
        EXPECT_EQ(chooser.cancel_button()->text(), QStringLiteral("ביטול"));
        QTreeWidget* list = chooser.list();
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), entries[0].subject);
        EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), entries[0].issuer);
        EXPECT_EQ(list->topLevelItem(1)->text(2).toStdString(), entries[1].valid_from);
        EXPECT_EQ(list->topLevelItem(1)->text(3).toStdString(), entries[1].valid_to);
        EXPECT_EQ(chooser.selected_row(), 0);
        EXPECT_TRUE(chooser.ok_button()->isEnabled());

        list->clearSelection();
        EXPECT_FALSE(chooser.ok_button()->isEnabled());  // OK needs a certificate
        list->setCurrentItem(list->topLevelItem(1));
        chooser.ok_button()->click();
        EXPECT_EQ(chooser.result(), QDialog::Accepted);
        EXPECT_EQ(chooser.selected_row(), 1);
    }
    {
        CertificateChooser chooser("t", "m", entries);
        chooser.show();
        chooser.cancel_button()->click();
        EXPECT_EQ(chooser.result(), QDialog::Rejected);
    }

    // The modal run, as the stand-in makes it, answered once it is showing.
    auto answer = [](bool accept) {
        QTimer::singleShot(0, [accept] {
            auto* chooser = dynamic_cast<CertificateChooser*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr);
            if (!accept) return chooser->cancel_button()->click();
            chooser->list()->setCurrentItem(chooser->list()->topLevelItem(1));
            chooser->ok_button()->click();
        });
    };
    answer(true);
    EXPECT_EQ(run_certificate_chooser("Select Certificate", "m", entries),
              std::optional<std::size_t>(1));
    answer(false);
    EXPECT_EQ(run_certificate_chooser("Select Certificate", "m", entries), std::nullopt);
}

TEST(CertificateChooserWindow, ShowsSubjectsWholeWithTheirDates) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_cert_chooser";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // Two certificates of one issuer, told apart only far into the subject.
    const std::string head = "CN=Test Signer, OU=Unit, O=Example Org, L=Jerusalem, S=Jerusalem, ";
    const std::vector<ChooserEntry> entries = {
        {head + "E=first.signer@example.org, C=IL", "CN=Example CA", "3/1/2026 9:00:00 AM",
         "3/1/2027 9:00:00 AM"},
        {head + "E=second.signer@example.org, C=IL", "CN=Example CA", "3/1/2026 9:00:00 AM",
         "3/1/2027 9:00:00 AM"}};
    CertificateChooser chooser("Select Certificate", "m", entries);
    chooser.show();
    QApplication::processEvents();
    QTreeWidget* list = chooser.list();
    const QStringList headers = {QStringLiteral("נושא"), QStringLiteral("מנפיק"),
                                 QStringLiteral("בתוקף מתאריך"), QStringLiteral("בתוקף עד")};
    ASSERT_EQ(list->columnCount(), headers.size());
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < headers.size(); ++i) {
        SCOPED_TRACE(headers[i].toStdString());
        EXPECT_EQ(list->headerItem()->text(i), headers[i]);
        // No column is narrower than its widest text.
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            EXPECT_GT(list->header()->sectionSize(i),
                      metrics.horizontalAdvance(list->topLevelItem(row)->text(i)));
    }
    EXPECT_EQ(list->topLevelItem(0)->text(2), "3/1/2026 9:00:00 AM");
    EXPECT_EQ(list->topLevelItem(0)->text(3), "3/1/2027 9:00:00 AM");
    // The window opens wide enough for all of it, as far as the screen allows.
    const int screen = chooser.screen()->availableGeometry().width();
    if (list->header()->length() < screen - 100) {
        EXPECT_GE(list->viewport()->width(), list->header()->length());
    }
}

TEST(PinWindow, ReturnsWhatIsTypedAndNothingOnCancel) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_cert_chooser";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Answer the modal window as a user would, once it is up.
    auto answer = [](bool accept) {
        QTimer::singleShot(0, [accept] {
            auto* window = dynamic_cast<PinWindow*>(QApplication::activeModalWidget());
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->pin_field()->echoMode(), QLineEdit::Password);
            bool names_card = false;
            for (QLabel* l : window->findChildren<QLabel*>())
                names_card |= l->text().contains("Signing Token");
            EXPECT_TRUE(names_card);
            window->pin_field()->setText("5678");
            (accept ? window->ok_button() : window->cancel_button())->click();
        });
    };
    answer(true);
    EXPECT_EQ(run_pin_dialog("Signing Token"), std::optional<std::string>("5678"));
    answer(false);
    EXPECT_EQ(run_pin_dialog("Signing Token"), std::nullopt);
}

// Return in an empty field, or OK, would send an empty PIN, which a card
// counts as a wrong one: while the field is empty neither does anything.
TEST(PinWindow, AnEmptyFieldSendsNothing) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_cert_chooser";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto press_return = [](QWidget* w) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    };
    bool stayed_open = false;
    QTimer::singleShot(0, [&] {
        auto* window = dynamic_cast<PinWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        window->pin_field()->setFocus();
        EXPECT_FALSE(window->ok_button()->isEnabled());
        press_return(window->pin_field());
        QApplication::processEvents();
        stayed_open = QApplication::activeModalWidget() == window && window->isVisible();
        window->pin_field()->setText("12");
        EXPECT_TRUE(window->ok_button()->isEnabled());
        window->pin_field()->clear();  // typed and taken back
        EXPECT_FALSE(window->ok_button()->isEnabled());
        window->pin_field()->setText("5678");
        press_return(window->pin_field());
    });
    EXPECT_EQ(run_pin_dialog("Signing Token"), std::optional<std::string>("5678"));
    EXPECT_TRUE(stayed_open);
}

TEST(PinWindow, IsHebrewAndWideEnoughForItsTitle) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_cert_chooser";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    PinWindow window("Signing Token");
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("קוד PIN של הכרטיס החכם"));
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(window.ok_button()->text(), QStringLiteral("אישור"));
    EXPECT_EQ(window.cancel_button()->text(), QStringLiteral("ביטול"));
    // The window manager's bar holds the title in a bold font beside an icon
    // and three buttons (some 130 px in the usual themes); a window only as
    // wide as its field cuts it ("Smart … rd PIN").
    QFont bold = window.font();
    bold.setBold(true);
    EXPECT_GE(window.width() - 130, QFontMetrics(bold).horizontalAdvance(window.windowTitle()));
}
