#include "brenvald/common/file_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "brenvald/common/file_output_detail.h"
#include "brenvald/common/logging.h"

namespace fs = std::filesystem;

namespace brenvald {

namespace file_output_detail {

namespace {
// The strict size test keeps the subtraction from wrapping and excludes a name that is nothing but
// the suffix.
bool is_temporary_name(const std::string& name) {
    return name.size() > kSuffixLength &&
           name.compare(name.size() - kSuffixLength, kSuffixLength, kTempSuffix) == 0;
}
}  // namespace

Error os_error(const std::string& what, int err) {
    bool full = err == ENOSPC;
#ifdef EDQUOT
    full = full || err == EDQUOT;
#endif
    return Error(full ? ErrorCode::DiskFull : ErrorCode::OutputUnwritable,
                 std::string(std::strerror(err)) + ": '" + what + "'");
}

// Sweeps a folder once per process, on its first use. The lock covers only the set, so a second
// caller may return while the first is still sweeping.
void remove_abandoned_temporaries(const fs::path& dir) {
    static std::mutex mutex;
    static std::set<fs::path> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(fs::absolute(dir)).second) return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_temporary_name(it->path().filename().u8string())) remove_if_abandoned(it->path());
    }
}

namespace {
// The record this process keeps while a TemporariesRecord lives.
std::mutex record_mutex;
RecordHandle record_handle = -1;
fs::path record_path;
}  // namespace

void note_temporary(const fs::path& temp) {
    std::lock_guard<std::mutex> lock(record_mutex);
    if (record_handle == -1) return;
    std::error_code ec;
    fs::path absolute = fs::absolute(temp, ec);
    try {
        append_to_record(record_handle, (ec ? temp : absolute).u8string() + '\0');
    } catch (const std::exception& e) {
        // Said once: the run goes on without the record (the folder's own
        // clearing still finds what a kill leaves, when a run writes there).
        root_logger().warning(std::string("Cannot note a temporary output: ") + e.what());
        close_record(record_handle, record_path);
        record_handle = -1;
    }
}

// Takes over f and closes it on every path. On failure discard runs after the close; a failed
// write is reported as an Error for path, while an exception of the producer's own passes through
// unchanged.
void fill_and_close(std::FILE* f, const std::string& path,
                    const std::function<void(const OctetSink&)>& produce,
                    const std::function<void()>& discard) {
    int write_errno = 0;
    try {
        produce([&](const char* data, std::size_t size) {
            if (std::fwrite(data, 1, size, f) != size) {
                // Kept now, because fclose and discard may overwrite errno.
                write_errno = errno;
                throw std::runtime_error("write failed");
            }
        });
    } catch (...) {
        std::fclose(f);
        discard();
        if (write_errno) throw os_error(path, write_errno);
        throw;
    }
    // fwrite may have filled only the stdio buffer, so a full disk can first show here or at the
    // close. The first failure's errno is the one reported.
    bool ok = std::fflush(f) == 0;
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        discard();
        throw os_error(path, err);
    }
}

}  // namespace file_output_detail

using namespace file_output_detail;

namespace {

fs::path folder_of(const Pending& p) {
    fs::path dir = p.target.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// Calls step(i) for each output below `count` that has no error yet, from up
// to 16 threads at once; what it raises becomes the output's error.
void on_each(std::size_t count, std::vector<std::exception_ptr>& errors,
             const std::function<void(std::size_t)>& step) {
    auto one = [&](std::size_t i) {
        if (errors[i]) return;
        try {
            step(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    const std::size_t threads = std::min<std::size_t>(count, 16);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) one(i);
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads: the same steps, more slowly
        }
    }
    worker();
    for (std::thread& t : pool) t.join();
}

// Only our own files, never the whole file system (syncfs would wait for
// every other program's writes too). The flushes are issued at once from a
// few threads, so that the disk commits them together rather than one
// commit per file; the error of each that could not be flushed is set.
void flush_temporaries(const std::vector<Pending>& pending,
                       std::vector<std::exception_ptr>& errors) {
    on_each(pending.size(), errors, [&](std::size_t i) { flush_temporary(pending[i]); });
}

// Flushes every temporary, renames each that was flushed into place, then
// flushes each folder once: one pass over the disk for all of them. The
// error of each, in order (an output in place has none); each temporary is
// released.
std::vector<std::exception_ptr> put_all_in_place(std::vector<Pending>& pending) {
    std::vector<std::exception_ptr> errors(pending.size());
    flush_temporaries(pending, errors);
    struct Folder {
        fs::path dir;
        FolderHandle handle;
    };
    std::vector<Folder> folders;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (errors[i]) continue;
        const fs::path dir = folder_of(pending[i]);
        bool seen = false;
        for (const Folder& f : folders) seen = seen || f.dir == dir;
        if (seen) continue;
        try {
            folders.push_back({dir, open_folder(dir)});
        } catch (...) {
            // Not renamed there: what cannot be flushed is not called in place.
            for (std::size_t j = i; j < pending.size(); ++j)
                if (!errors[j] && folder_of(pending[j]) == dir) errors[j] = std::current_exception();
        }
    }
    // Several at once too: a file replaced is freed as its name is taken,
    // which would otherwise be paid one after another.
    on_each(pending.size(), errors, [&](std::size_t i) { put_in_place(pending[i]); });
    for (const Folder& f : folders) {
        try {
            flush_folder(f.handle, f.dir);
        } catch (const std::exception& e) {
            // The outputs are there; only a power loss now could take a name back.
            root_logger().warning(std::string("Cannot flush the folder after renaming: ") + e.what());
        }
        close_folder(f.handle);
    }
    for (std::size_t i = 0; i < pending.size(); ++i) release(pending[i], errors[i] != nullptr);
    pending.clear();
    return errors;
}

// The innermost stage of this thread; writes on other threads do not see it.
thread_local StagedOutputs* open_stage = nullptr;

}  // namespace

struct StagedOutputs::State {
    std::vector<Pending> pending;
};

StagedOutputs::Batch::Batch() : state_(std::make_unique<State>()) {}
StagedOutputs::Batch::Batch(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedOutputs::Batch::Batch(Batch&&) noexcept = default;
// Puts this batch's own temporaries in place before taking the other's, as merely replacing the
// state would abandon them.
StagedOutputs::Batch& StagedOutputs::Batch::operator=(Batch&& other) noexcept {
    if (this != &other) {
        if (state_) put_all_in_place(state_->pending);
        state_ = std::move(other.state_);
    }
    return *this;
}
// An uncommitted batch is still put in place, but its errors are lost; call commit() to learn
// them.
StagedOutputs::Batch::~Batch() {
    if (state_) put_all_in_place(state_->pending);
}

std::size_t StagedOutputs::Batch::size() const { return state_ ? state_->pending.size() : 0; }

std::vector<std::pair<std::string, std::exception_ptr>> StagedOutputs::Batch::commit() {
    std::vector<std::pair<std::string, std::exception_ptr>> out;
    if (!state_) return out;
    // Copied first, since putting the outputs in place empties pending.
    std::vector<std::string> paths;
    for (const Pending& p : state_->pending) paths.push_back(p.path);
    std::vector<std::exception_ptr> errors = put_all_in_place(state_->pending);
    for (std::size_t i = 0; i < paths.size(); ++i) out.emplace_back(paths[i], errors[i]);
    return out;
}

// Stages nest through outer_, so they must be destroyed in reverse order, on the thread that made
// them.
StagedOutputs::StagedOutputs() : state_(std::make_unique<State>()), outer_(open_stage) {
    open_stage = this;
}

StagedOutputs::~StagedOutputs() {
    open_stage = outer_;
    put_all_in_place(state_->pending);
}

void StagedOutputs::defer(const std::string& path, ExistingOutput existing) {
    deferred_.emplace_back(path, existing);
}

std::size_t StagedOutputs::waiting() const { return state_->pending.size(); }

StagedOutputs::Batch StagedOutputs::take() {
    // Marks not yet used lapse here, while the fresh state lets the stage go on collecting.
    deferred_.clear();
    Batch batch(std::move(state_));
    state_ = std::make_unique<State>();
    return batch;
}

namespace {
void put_one_in_place(Pending p) {
    std::vector<Pending> one;
    one.push_back(std::move(p));
    std::exception_ptr error = put_all_in_place(one).front();
    if (error) std::rethrow_exception(error);
}
}  // namespace

StagedOutputs* StagedOutputs::take_deferred(const std::string& path, ExistingOutput& existing) {
    StagedOutputs* stage = open_stage;
    if (!stage) return nullptr;
    auto& deferred = stage->deferred_;
    for (auto it = deferred.begin(); it != deferred.end(); ++it) {
        if (it->first != path) continue;
        existing = it->second;
        deferred.erase(it);
        return stage;
    }
    return nullptr;
}

void StagedOutputs::wait_for_commit(Pending p, ExistingOutput existing) {
    p.existing = existing;
    state_->pending.push_back(std::move(p));
}

void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce) {
    ExistingOutput existing = ExistingOutput::Replace;
    if (StagedOutputs* stage = StagedOutputs::take_deferred(path, existing)) {
        stage->wait_for_commit(write_temporary(path, produce), existing);
        return;
    }
    put_one_in_place(write_temporary(path, produce));
}

OutputInProgress::OutputInProgress(const std::string& path,
                                   const std::function<void(const OctetSink&)>& beginning)
    : path_(path), pending_(std::make_unique<Pending>(write_temporary(path, beginning))) {}

OutputInProgress::~OutputInProgress() {
    if (pending_) release(*pending_, true);
}

void OutputInProgress::complete(const std::function<void(const OctetSink&)>& rest) {
    if (!pending_) throw std::logic_error("An output completed twice: " + path_);
    std::unique_ptr<Pending> p = std::move(pending_);
    try {
        append_to_temporary(*p, rest);
    } catch (...) {
        release(*p, true);
        throw;
    }
    ExistingOutput existing = ExistingOutput::Replace;
    if (StagedOutputs* stage = StagedOutputs::take_deferred(path_, existing)) {
        stage->wait_for_commit(std::move(*p), existing);
        return;
    }
    put_one_in_place(std::move(*p));
}

void write_file_atomically(const std::string& path, std::string_view content) {
    write_file_atomically(path, [content](const OctetSink& sink) {
        sink(content.data(), content.size());
    });
}

TemporariesRecord::TemporariesRecord(const fs::path& dir) {
    // What killed runs noted: each temporary that no live writer holds goes,
    // then its record.
    std::error_code ec;
    const std::string prefix = kRecordPrefix;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().u8string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string content;
        if (!read_abandoned_record(it->path(), content)) continue;
        std::size_t start = 0;
        for (std::size_t end_at; (end_at = content.find('\0', start)) != std::string::npos;
             start = end_at + 1) {
            const fs::path temp = fs::u8path(content.substr(start, end_at - start));
            if (is_temporary_name(temp.filename().u8string())) remove_if_abandoned(temp);
        }
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
    std::lock_guard<std::mutex> lock(record_mutex);
    if (record_handle != -1) return;  // one record serves the process
    try {
        record_handle = create_record(dir, path_);
        record_path = path_;
    } catch (const std::exception& e) {
        root_logger().warning(std::string("Cannot keep a record of temporary outputs: ") + e.what());
    }
}

TemporariesRecord::~TemporariesRecord() {
    if (path_.empty()) return;
    std::lock_guard<std::mutex> lock(record_mutex);
    if (record_handle == -1 || record_path != path_) return;  // closed after a failure
    close_record(record_handle, path_);
    record_handle = -1;
}

}  // namespace brenvald
