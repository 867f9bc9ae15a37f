#include "brenvald/signing_gui/log_panel.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>

namespace brenvald {

LogWidget::LogWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    log_text_ = new QTextEdit;
    log_text_->setReadOnly(true);
    // Left to right unless a line reads otherwise (append_log); the scroll
    // bar stands where the window's others do, at the left.
    log_text_->setLayoutDirection(Qt::RightToLeft);
    QTextOption option = log_text_->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    log_text_->document()->setDefaultTextOption(option);
    layout->addWidget(log_text_);
}

void LogWidget::append_log(const QString& message) {
    log_text_->append(message);
    // Each line reads in the direction of its message's first strong letter:
    // the window's Hebrew lines right to left, the engine's English ones left
    // to right. The time and level before it are neutral or Latin.
    const QString body = message.section(QStringLiteral(" - "), 2);
    QTextCursor cursor(log_text_->document()->lastBlock());
    QTextBlockFormat format = cursor.blockFormat();
    const bool rtl = body.isRightToLeft();
    format.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    format.setAlignment((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
    cursor.setBlockFormat(format);
    QScrollBar* bar = log_text_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString QTextEditLogHandler::format(const LogRecord& record) {
    return QString::fromStdString(format_log_time(record.time) + " - " + level_name(record.level) +
                                  " - " + record.message);
}

void QTextEditLogHandler::write(const LogRecord& record) {
    const QString line = format(record);
    // Held while posting, so that lines of different threads are queued in
    // the order in which they reached the sink, and the panel cannot go away
    // between the check and the post.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!widget_) return;
    LogWidget* widget = widget_;
    QMetaObject::invokeMethod(
        widget, [widget, line] { widget->append_log(line); }, Qt::QueuedConnection);
}

void QTextEditLogHandler::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    widget_ = nullptr;
}

}  // namespace brenvald
