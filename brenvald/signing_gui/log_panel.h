#pragma once
// The log panel and its feed from the engine logger.

#include <QString>
#include <QWidget>
#include <mutex>

#include "brenvald/common/logging.h"

class QTextEdit;

namespace brenvald {

// The panel of engine records; hidden at start.
class LogWidget : public QWidget {
    Q_OBJECT

  public:
    explicit LogWidget(QWidget* parent = nullptr);
    QTextEdit* log_text() const { return log_text_; }

  public Q_SLOTS:
    void append_log(const QString& message);

  private:
    QTextEdit* log_text_;
};

// The engine logger's sink for the log panel. Each record is formatted on the
// thread that logs it and handed to the interface thread, where alone the
// panel is touched; lines arrive in the order in which they were handed over.
class QTextEditLogHandler : public LogSink {
  public:
    explicit QTextEditLogHandler(LogWidget* widget) : widget_(widget) {}

    // "{time} - {level} - {message}"
    static QString format(const LogRecord& record);
    void write(const LogRecord& record) override;
    // After this no further line is handed over; for the panel's owner before
    // the panel goes, since a logging thread may still hold the sink.
    void detach();

  private:
    std::mutex mutex_;
    LogWidget* widget_;
};

}  // namespace brenvald
