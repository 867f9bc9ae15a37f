// The window on a real X desktop at the scale the user set (the test runs at
// QT_SCALE_FACTOR 1, 1.5 and 2 on a 1280 by 1024 screen): it fits the screen,
// its header's title is not cut by the logo, the status column is whole and
// no horizontal scroll bar hides it, and it opens again where it was closed;
// and once more on a desktop whose user chose a larger font.

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QImage>
#include <QTreeWidget>

#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "brenvald/signing_gui/verification_result_dialog.h"
#include "tests/support/verification_samples.h"
#include "tests/support/x_desktop_app.h"

namespace brenvald::testing {
namespace {

// White letters on the blue header keep off the first and the last row of
// their label, which lies inside the header: nothing of them is cut.
void expect_letters_whole(QLabel* label) {
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry()));
    const QImage drawn = label->grab().toImage();
    int top = -1, bottom = -1;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qGray(drawn.pixel(x, y)) > 200) {
                if (top < 0) top = y;
                bottom = y;
            }
    EXPECT_GT(top, 0) << "cut at the top";
    EXPECT_LT(bottom, drawn.height() - 1) << "cut at the bottom";
}

// Every shown button, box and label of `root` has the room its text needs.
void expect_nothing_cut(QWidget* root) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        auto* label = qobject_cast<QLabel*>(widget);
        if (!qobject_cast<QAbstractButton*>(widget) && !(label && !label->text().isEmpty()))
            continue;
        const std::string name =
            widget->metaObject()->className() + std::string(" \"") +
            (label ? label->text() : qobject_cast<QAbstractButton*>(widget)->text()).toStdString() +
            "\"";
        if (label && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
            continue;
        }
        const QSize needed = widget->minimumSizeHint();
        EXPECT_GE(widget->width(), needed.width()) << name;
        EXPECT_GE(widget->height(), needed.height()) << name;
    }
}

class WindowScale : public GuiEnvironment {
  protected:
    void SetUp() override {
        if (!desktop_ready()) GTEST_SKIP() << desktop_reason();
    }
    RecordingBoxes boxes_;
};

TEST_F(WindowScale, FitsTheScreenKeepsTheStatusWholeAndComesBackWhereItWas) {
    QPointer<BrenvaldApp> w = new BrenvaldApp;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
    QTest::qWait(400);  // the frame's fitting, once the window manager has framed it
    drain_events();
    const QRect free = w->screen()->availableGeometry();
    EXPECT_TRUE(free.contains(w->frameGeometry()))
        << "frame " << w->frameGeometry().width() << "x" << w->frameGeometry().height() << "+"
        << w->frameGeometry().x() << "+" << w->frameGeometry().y() << " on " << free.width()
        << "x" << free.height() << " (scale " << qgetenv("QT_SCALE_FACTOR").toStdString() << ")";

    // The header's title beside the logo, neither cut.
    QLabel* title = w->findChild<QLabel*>("headerLabel");
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->height(), title->heightForWidth(title->width()));
    QLabel* logo = nullptr;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->text() == "Velmora") logo = l;
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(title->geometry().intersects(logo->geometry()));
    // Drawn, neither is cut.
    expect_letters_whole(title);
    expect_letters_whole(logo);

    // A long name and a long status: the status is whole, the name shortened.
    const std::string name = file(std::string(70, 'x') + ".pdf");
    boxes_.next_files = QStringList{QString::fromStdString(name)};
    w->browse_button()->click();
    QTreeWidget* tree = w->document_tree();
    const QString id = tree->topLevelItem(0)->data(0, Qt::UserRole).toString();
    w->update_document_status(id, "signed", QStringLiteral("חתום (2 חתימות) – מנפיק לא מוכר"));
    drain_events();
    const QRect status = tree->visualItemRect(tree->topLevelItem(0))
                             .intersected(QRect(tree->header()->sectionViewportPosition(2), 0,
                                                tree->header()->sectionSize(2), 10000));
    EXPECT_TRUE(tree->viewport()->rect().contains(status));
    EXPECT_GE(tree->header()->sectionSize(2),
              tree->fontMetrics().horizontalAdvance(tree->topLevelItem(0)->text(2)));
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());

    // Moved and resized, closed, opened again: where it was.
    w->resize(std::min(free.width() - 40, 640), std::min(free.height() - 80, 480));
    w->move(free.left() + 20, free.top() + 40);
    drain_events();
    QTest::qWait(200);
    const QRect was = w->geometry();
    w->close();
    ASSERT_TRUE(wait_until([&w] { return w.isNull(); }, 5000));
    QPointer<BrenvaldApp> again = new BrenvaldApp;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.data()));
    drain_events();
    EXPECT_EQ(again->geometry().size(), was.size());
    EXPECT_LE((again->geometry().topLeft() - was.topLeft()).manhattanLength(), 4);
    again->close();
    wait_until([&again] { return again.isNull(); }, 5000);
}

// The program's texts follow the size the user chose for the desktop's text:
// Arial at 10 points on a desktop of the standard 9-point size (run plainly,
// GNOME's theme here), and larger by as much as the user's font is larger (a
// KDE desktop set to 13.5 points: 15 points); the titles and headings of the
// window and its dialogs grow with it, and nothing is cut.
TEST_F(WindowScale, TextsFollowTheDesktopsFontSizeAndNothingIsCut) {
    const qreal chosen = qEnvironmentVariable("BRENVALD_TEST_DESKTOP_POINTS").toDouble();
    const qreal scale = chosen > 9 ? chosen / 9 : 1;
    EXPECT_EQ(QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF(),
              chosen > 0 ? chosen : 9);
    EXPECT_EQ(QApplication::font().family(), "Arial");
    EXPECT_NEAR(QApplication::font().pointSizeF(), 10 * scale, 0.01);

    QPointer<BrenvaldApp> w = new BrenvaldApp;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
    QTest::qWait(300);
    drain_events();
    auto points = [](QWidget* widget) { return QFontInfo(widget->font()).pointSizeF(); };
    QLabel* title = w->findChild<QLabel*>("headerLabel");
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(title->font().pointSizeF(), 18 * scale, 0.05);
    for (QLabel* label : w->findChildren<QLabel*>()) {
        if (label->text() == "Velmora") {
            EXPECT_NEAR(label->font().pointSizeF(), 24 * scale, 0.05);
        }
        if (label->objectName() == "sectionLabel") {
            EXPECT_NEAR(label->font().pointSizeF(), 14 * scale, 0.05);
        }
        if (label == title || label->text() == "Velmora") expect_letters_whole(label);
    }
    EXPECT_NEAR(points(w->sign_button()), 10 * scale, 0.3);
    EXPECT_NEAR(points(w->document_tree()), 10 * scale, 0.3);
    expect_nothing_cut(w.data());

    // The dialogs' titles likewise.
    {
        VerificationResult r = result(true, true, std::nullopt,
                                      {signer(1, "ישראל ישראלי", "משרד לדוגמה", true,
                                              "CN=ישראל ישראלי, O=משרד לדוגמה, C=IL")});
        VerificationResultDialog dialog(r, QStringLiteral("/tmp/חוזה.pdf.signed"), w.data());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_NEAR(dialog.title_label()->font().pointSizeF(), 12 * scale, 0.05);
        expect_nothing_cut(&dialog);
    }
    {
        SignatureTypeDialog question(QStringLiteral("חוזה.pdf.signed"), 2, w.data());
        question.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&question));
        qreal biggest = 0;
        for (QLabel* label : question.findChildren<QLabel*>())
            biggest = std::max(biggest, label->font().pointSizeF());
        EXPECT_NEAR(biggest, 14 * scale, 0.05);
        expect_nothing_cut(&question);
    }
    w->close();
    wait_until([&w] { return w.isNull(); }, 5000);
}

}  // namespace
}  // namespace brenvald::testing
