#pragma once
// The log panel's feed from the engine logger.

#include <QString>
#include <mutex>

#include "signing_core/logging.h"

namespace brenvald {

class LogWidget;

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
