/*
 * Attaches a sink to a logger for the object's lifetime and lets a test query what arrived; one
 * mutex guards the stored records, so threads may log while the test reads or clears them.
 */
#pragma once
// Collects the engine logger's records for a test.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brenvald/common/logging.h"

namespace brenvald::testing {

class LogCapture {
  public:
    explicit LogCapture(Logger& logger = engine_logger()) : logger_(logger) {
        logger_.add_sink(sink_);
    }
    ~LogCapture() { logger_.remove_sink(sink_); }

    std::vector<LogRecord> records() const {
        std::lock_guard<std::mutex> lock(sink_->mutex);
        return sink_->records;
    }
    // The level must match exactly, so a higher one does not count; the text may stand anywhere in
    // the message.
    bool contains(LogLevel level, const std::string& text) const {
        auto r = records();
        return std::any_of(r.begin(), r.end(), [&](const LogRecord& rec) {
            return rec.level == level && rec.message.find(text) != std::string::npos;
        });
    }
    bool empty() const { return records().empty(); }
    void clear() {
        std::lock_guard<std::mutex> lock(sink_->mutex);
        sink_->records.clear();
    }

  private:
    struct Sink : LogSink {
        mutable std::mutex mutex;
        std::vector<LogRecord> records;
        void write(const LogRecord& r) override {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(r);
        }
    };
    // Held by reference: the logger must outlive this object, whose destructor still calls it.
    Logger& logger_;
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace brenvald::testing
