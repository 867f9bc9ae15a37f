/*
 * Turns log calls into lines on standard error, and writes debug files and exception traces. A
 * record that passes its logger's level check is built once, then handed to that logger's sinks
 * and on up the parent chain. The engine logger starts with no sink or level of its own, so its
 * records reach the console through the root. Static initialisation here already runs
 * setup_logging, which puts that console sink in place. Sink lists, setup and console output have
 * separate mutexes, and no list stays locked while a sink writes.
 */
#include "brenvald/common/logging.h"

#include "brenvald/common/clock.h"
#include "brenvald/common/file_output.h"

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <typeinfo>

#include "brenvald/common/files.h"

namespace brenvald {

std::atomic<bool> DEBUG_MODE{false};

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
        default:
            return "NOTSET";
    }
}

std::string format_log_time(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    std::time_t secs = system_clock::to_time_t(t);
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    const std::tm tm = local_time(secs);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s,%03d", buf, static_cast<int>(ms));
    return out;
}

std::string format_console_line(const LogRecord& r) {
    std::string line = format_log_time(r.time);
    line += " - ";
    line += r.logger;
    line += " - ";
    line += level_name(r.level);
    line += " - ";
    line += r.message;
    // Directional isolates and word joiners keep names in place on the
    // window; a log keeps the text as written (U+2066 to U+2069 are E2 81 A6
    // to E2 81 A9, U+2060 is E2 81 A0).
    std::string out;
    out.reserve(line.size());
    for (std::size_t k = 0; k < line.size(); ++k) {
        // Unsigned, because plain char may be signed, and 0xE2 would then compare as -30.
        const auto byte = [&](std::size_t n) { return static_cast<unsigned char>(line[n]); };
        if (k + 2 < line.size() && byte(k) == 0xE2 && byte(k + 1) == 0x81 &&
            ((byte(k + 2) >= 0xA6 && byte(k + 2) <= 0xA9) || byte(k + 2) == 0xA0)) {
            k += 2;
            continue;
        }
        out += line[k];
    }
    return out;
}

Logger::Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

LogLevel Logger::effective_level() const {
    for (const Logger* l = this; l; l = l->parent_) {
        // 0 is NotSet and passes the question to the parent. If the whole chain is unset, the
        // result is NotSet, which lets every named level through.
        int v = l->level_.load();
        if (v != 0) return static_cast<LogLevel>(v);
    }
    return LogLevel::NotSet;
}

void Logger::add_sink(std::shared_ptr<LogSink> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.push_back(std::move(sink));
}

void Logger::remove_sink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (*it == sink) {
            sinks_.erase(it);
            return;
        }
    }
}

bool Logger::has_sinks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !sinks_.empty();
}

void Logger::log(LogLevel level, std::string_view message) {
    if (!is_enabled_for(level)) return;
    LogRecord record{std::chrono::system_clock::now(), name_, level, std::string(message)};
    for (Logger* l = this; l; l = l->parent_) {
        std::vector<std::shared_ptr<LogSink>> sinks;
        {
            std::lock_guard<std::mutex> lock(l->mutex_);
            // Copied so that the lock is released before the writes: a sink may then change this
            // list without a deadlock. The shared pointers keep a sink alive if it is removed
            // meanwhile, though it may still get this record.
            sinks = l->sinks_;
        }
        for (auto& sink : sinks) {
            try {
                sink->write(record);
            } catch (...) {
                // A sink that cannot write drops the record.
            }
        }
    }
}

Logger& root_logger() {
    static Logger root("root", nullptr);
    return root;
}

Logger& engine_logger() {
    // Built on first use, once root_logger() has made its parent, and never deleted. Its level
    // starts as NotSet, so it follows the root's until one is set.
    static Logger& logger = *new Logger("xml_signer", &root_logger());
    return logger;
}

namespace {
// Held across has_sinks and add_sink, which lock separately; without it two threads could both
// find no sink and each add one.
std::mutex setup_mutex;
// The engine installs its console sink when it is loaded.
const bool engine_loaded = (setup_logging(), true);
}  // namespace

Logger& setup_logging(bool debug) {
    std::lock_guard<std::mutex> lock(setup_mutex);
    Logger& root = root_logger();
    // `debug` counts only in a call that finds the root without sinks; otherwise the level is left
    // alone.
    if (!root.has_sinks()) {
        root.add_sink(std::make_shared<ConsoleSink>());
        root.set_level(debug ? LogLevel::Debug : LogLevel::Info);
    }
    (void)engine_loaded;
    return engine_logger();
}

namespace {
// The defaults, 0 to 40, let all named levels through. With Warning as the lowest, an Info record
// (20) is below 30 and is dropped.
std::atomic<int> console_lowest{0};
std::atomic<int> console_highest{static_cast<int>(LogLevel::Error)};
}  // namespace

void set_console_log_levels(LogLevel lowest, LogLevel highest) {
    console_lowest.store(static_cast<int>(lowest));
    console_highest.store(static_cast<int>(highest));
}

void ConsoleSink::write(const LogRecord& record) {
    const int level = static_cast<int>(record.level);
    // The range binds only a sink that was given no stream of its own.
    if (!stream_ && (level < console_lowest.load() || level > console_highest.load())) return;
    std::string line = format_console_line(record);
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(mutex_);
    std::FILE* out = stream_ ? stream_ : stderr;
    // Text and line feed go out in one write under the lock, so lines from threads sharing this
    // sink do not mix.
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

bool save_debug_file(const std::string& file_path, std::string_view content, bool binary) {
    // False here only means that debug mode is off; nothing is logged.
    if (!DEBUG_MODE.load()) return false;
    Logger& log = engine_logger();
    try {
        // As outputs are: a link planted at the name is replaced, never written through.
        write_file_atomically(file_path, [&](const OctetSink& sink) {
            if (binary) {
                sink(content.data(), content.size());
                return;
            }
#ifdef _WIN32
            const std::string_view eol = "\r\n";
#else
            const std::string_view eol = "\n";
#endif
            std::size_t start = 0;
            // "a\nb" goes out as a, a line end, b. For "a\n" the last pass starts at 2, equal to
            // the size, and sends an empty piece, so no extra line end is added.
            while (start <= content.size()) {
                std::size_t nl = content.find('\n', start);
                std::string_view part = content.substr(
                    start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
                sink(part.data(), part.size());
                if (nl == std::string_view::npos) break;
                sink(eol.data(), eol.size());
                start = nl + 1;
            }
        });
    } catch (const std::exception& e) {
        log.error("Error saving debug file " + file_path + ": " + e.what());
        return false;
    }
    log.debug("Debug file saved: " + file_path);
    return true;
}

std::string diagnostic_trace(const std::exception& error, std::string_view where) {
    // Through a reference to a polymorphic type, typeid gives the type of the object thrown, not
    // std::exception.
    std::string type = typeid(error).name();
#if defined(__GNUC__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.c_str(), nullptr, nullptr, &status);
    // On failure the raw name stays. The result is malloc memory or null, and free accepts both.
    if (status == 0 && demangled) type = demangled;
    std::free(demangled);
#endif
    std::string trace = "Traceback (most recent call last):\n  in ";
    trace += where;
    trace += "\n";
    trace += type + ": " + error.what();
    try {
        // Does nothing unless the error carries a nested one. Each nested level recurses and
        // appends its own block, outermost first; a nested exception of a type outside
        // std::exception ends the chain.
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        trace += "\nCaused by: " + diagnostic_trace(inner, "nested call");
    } catch (...) {
    }
    return trace;
}

}  // namespace brenvald
