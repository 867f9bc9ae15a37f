// The window on a real X desktop at the scale the user set (the test runs at
// QT_SCALE_FACTOR 1, 1.5 and 2 on a 1280 by 1024 screen): it fits the screen,
// its header's title is not cut by the logo, the status column is whole and
// no horizontal scroll bar hides it, and it opens again where it was closed.

#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QImage>
#include <QTreeWidget>

#include "brenvald/signing_gui/main_window.h"
#include "tests/support/x_desktop_app.h"

namespace brenvald::testing {
namespace {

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
    // Drawn, neither is cut: their white letters keep off the first and the
    // last row of the label, which lies inside the blue header.
    for (QLabel* label : {title, logo}) {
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

}  // namespace
}  // namespace brenvald::testing
