#pragma once
// Engine logging: a general log with one console sink, the named engine logger
// "xml_signer" below it, the process-wide debug switch and the debug-file writer.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brenvald {

enum class LogLevel : int { NotSet = 0, Debug = 10, Info = 20, Warning = 30, Error = 40 };

const char* level_name(LogLevel level);

struct LogRecord {
    std::chrono::system_clock::time_point time;
    std::string logger;
    LogLevel level;
    std::string message;
};

// "2025-03-04 09:15:02,117" in local time.
std::string format_log_time(std::chrono::system_clock::time_point t);
// "{time} - {logger} - {level} - {message}"
std::string format_console_line(const LogRecord& record);

class LogSink {
  public:
    virtual ~LogSink() = default;
    // May be called from any thread; a sink that cannot write drops the record.
    virtual void write(const LogRecord& record) = 0;
};

class Logger {
  public:
    Logger(std::string name, Logger* parent);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const { return name_; }
    // Safe while other threads log.
    void set_level(LogLevel level) { level_.store(static_cast<int>(level)); }
    LogLevel level() const { return static_cast<LogLevel>(level_.load()); }
    // The own level, or the nearest ancestor's when unset.
    LogLevel effective_level() const;
    bool is_enabled_for(LogLevel level) const {
        return static_cast<int>(level) >= static_cast<int>(effective_level());
    }

    void add_sink(std::shared_ptr<LogSink> sink);
    void remove_sink(const std::shared_ptr<LogSink>& sink);
    bool has_sinks() const;

    // The record goes to this logger's sinks, then to every ancestor's; only this
    // logger's level decides whether it is emitted at all.
    void log(LogLevel level, std::string_view message);
    void debug(std::string_view m) { log(LogLevel::Debug, m); }
    void info(std::string_view m) { log(LogLevel::Info, m); }
    void warning(std::string_view m) { log(LogLevel::Warning, m); }
    void error(std::string_view m) { log(LogLevel::Error, m); }

  private:
    std::string name_;
    Logger* parent_;
    std::atomic<int> level_{0};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<LogSink>> sinks_;
};

// The general log (root of the hierarchy).
Logger& root_logger();
// "xml_signer": every engine record goes through it.
Logger& engine_logger();

// Installs the console sink (standard error) on the general log when it has no
// sink yet, with level DEBUG or INFO; returns the engine logger.
Logger& setup_logging(bool debug = false);

// Which levels a console sink on standard error (the one of setup_logging)
// writes, from `lowest` to `highest`; every level by default. Records outside the range are still
// emitted to the other sinks (the console program reports its errors on its
// own lines, and shows the engine's log only when asked).
void set_console_log_levels(LogLevel lowest, LogLevel highest);

// Writes console lines to a C stream (standard error by default).
class ConsoleSink : public LogSink {
  public:
    explicit ConsoleSink(std::FILE* stream = nullptr) : stream_(stream) {}
    void write(const LogRecord& record) override;

  private:
    std::FILE* stream_;
    std::mutex mutex_;
};

// The process-wide debug switch, read afresh at every use.
extern std::atomic<bool> DEBUG_MODE;

// Writes `content` (octets, or UTF-8 text whose line feeds become the platform's
// line end when `binary` is false) while debug mode is on. Never raises.
bool save_debug_file(const std::string& file_path, std::string_view content, bool binary = true);

// Where an error arose and through which calls, for the debug-mode trace.
std::string diagnostic_trace(const std::exception& error, std::string_view where);

}  // namespace brenvald
