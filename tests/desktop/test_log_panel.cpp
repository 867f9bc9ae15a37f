// The log panel and its feed from the engine logger: the line of a record,
// and lines logged on other threads reaching the panel on the interface
// thread, in order.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "brenvald/common/logging.h"
#include "brenvald/signing_gui/log_panel.h"
#include "tests/support/gui_test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

TEST(LogPanelLine, TimeLevelAndMessage) {
    // One time is taken for all the cases and goes into both the record and the expected line, so
    // the two can't differ by a millisecond.
    const auto t = std::chrono::system_clock::now();
    struct {
        LogLevel level;
        const char* name;
    } cases[] = {{LogLevel::Debug, "DEBUG"},
                 {LogLevel::Info, "INFO"},
                 {LogLevel::Warning, "WARNING"},
                 {LogLevel::Error, "ERROR"}};
    for (const auto& c : cases) {
        const LogRecord record{t, "xml_signer", c.level, "הודעה"};
        // The record's logger name, "xml_signer", has no place in the expected line: the panel
        // shows only time, level and message.
        EXPECT_EQ(QTextEditLogHandler::format(record),
                  QString::fromStdString(format_log_time(t)) + " - " + c.name + " - הודעה");
    }
}

TEST(LogPanel, EnglishLinesRunLeftToRight) {
    LogWidget widget;
    widget.setLayoutDirection(Qt::RightToLeft);  // as in the window
    // The panel's scroll bar stands at the left, as the window's others do;
    // its text still runs left to right unless a line reads otherwise.
    EXPECT_EQ(widget.log_text()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(widget.log_text()->document()->defaultTextOption().textDirection(), Qt::LeftToRight);
}

TEST(LogPanel, EachLineReadsInTheDirectionOfItsMessage) {
    LogWidget widget;
    widget.setLayoutDirection(Qt::RightToLeft);
    const struct {
        const char* line;
        Qt::LayoutDirection direction;
    } cases[] = {
        {"2026-01-01 10:00:00,000 - INFO - נוספו 3 מסמכים", Qt::RightToLeft},
        {"2026-01-01 10:00:00,001 - INFO - Creating XML template...", Qt::LeftToRight},
        // The first strong letter decides, also after digits and marks.
        {"2026-01-01 10:00:00,002 - ERROR - 3 \"report.pdf\" נכשל", Qt::LeftToRight},
        {"2026-01-01 10:00:00,003 - ERROR - שגיאה בהוספת מסמך /tmp/a.pdf: x", Qt::RightToLeft},
    };
    // All lines go in first; the second loop then walks cases and text blocks in step, so it
    // relies on one appended line making exactly one block.
    for (const auto& c : cases) widget.append_log(QString::fromUtf8(c.line));
    QTextBlock block = widget.log_text()->document()->begin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.blockFormat().layoutDirection(), c.direction);
        // Qt mirrors left and right in right-to-left text unless AlignAbsolute is set. That flag
        // is part of the horizontal mask, so the comparison also fails when it is missing.
        EXPECT_EQ(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask,
                  (c.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                      Qt::AlignAbsolute);
        block = block.next();
    }
}

TEST(LogPanelFeed, LinesFromAWorkerThreadArriveInOrderOnTheInterfaceThread) {
    LogWidget widget;
    auto handler = std::make_shared<QTextEditLogHandler>(&widget);
    engine_logger().add_sink(handler);
    QTextEdit* panel = widget.log_text();
    const int count = 300;
    std::thread worker([] {
        for (int i = 0; i < count; ++i) engine_logger().warning("line " + std::to_string(i));
    });
    // After the join all 300 lines have been logged, while this thread has run no events, so
    // whatever was handed over is still waiting.
    worker.join();
    // Handed over, not written: the panel changes only when the interface
    // thread takes the lines.
    EXPECT_TRUE(panel->toPlainText().isEmpty());
    drain_events();
    // The engine logger outlives this test, so the handler is detached and taken out of it before
    // the widget is destroyed at the end of the scope.
    handler->detach();
    engine_logger().remove_sink(handler);

    const QStringList lines = panel->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), count);
    const QRegularExpression shape(
        "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} - WARNING - line (\\d+)$");
    for (int i = 0; i < count; ++i) {
        const auto match = shape.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        // The number in the text must equal the line's index, so a lost, doubled or swapped line
        // shows up at its place.
        EXPECT_EQ(match.captured(1).toInt(), i);
    }
    QScrollBar* bar = panel->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}
