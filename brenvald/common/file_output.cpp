#include "brenvald/common/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "brenvald/common/file_output_detail.h"

namespace fs = std::filesystem;

namespace brenvald {

namespace file_output_detail {

namespace {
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

void fill_and_close(std::FILE* f, const std::string& path,
                    const std::function<void(const OctetSink&)>& produce,
                    const std::function<void()>& discard) {
    int write_errno = 0;
    try {
        produce([&](const char* data, std::size_t size) {
            if (std::fwrite(data, 1, size, f) != size) {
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

// Flushes every temporary, renames each that was flushed into place, then
// flushes each folder once: one pass over the disk for all of them. The
// error of each, in order; each temporary is released.
std::vector<std::exception_ptr> put_all_in_place(std::vector<Pending>& pending) {
    std::vector<std::exception_ptr> errors(pending.size());
    flush_temporaries(pending, errors);
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (errors[i]) continue;
        try {
            put_in_place(pending[i]);
            fs::path dir = pending[i].target.parent_path();
            if (dir.empty()) dir = ".";
            bool seen = false;
            for (const fs::path& f : folders) seen = seen || f == dir;
            if (!seen) folders.push_back(dir);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    }
    for (const fs::path& dir : folders) {
        try {
            flush_folder(dir);
        } catch (...) {
            // The rename may not outlive a power loss: each output there fails.
            for (std::size_t i = 0; i < pending.size(); ++i) {
                fs::path d = pending[i].target.parent_path();
                if (d.empty()) d = ".";
                if (!errors[i] && d == dir) errors[i] = std::current_exception();
            }
        }
    }
    for (std::size_t i = 0; i < pending.size(); ++i) release(pending[i], errors[i] != nullptr);
    pending.clear();
    return errors;
}

thread_local StagedOutputs* open_stage = nullptr;

}  // namespace

struct StagedOutputs::State {
    std::vector<Pending> pending;
};

StagedOutputs::Batch::Batch() : state_(std::make_unique<State>()) {}
StagedOutputs::Batch::Batch(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedOutputs::Batch::Batch(Batch&&) noexcept = default;
StagedOutputs::Batch& StagedOutputs::Batch::operator=(Batch&& other) noexcept {
    if (this != &other) {
        if (state_) put_all_in_place(state_->pending);
        state_ = std::move(other.state_);
    }
    return *this;
}
StagedOutputs::Batch::~Batch() {
    if (state_) put_all_in_place(state_->pending);
}

std::size_t StagedOutputs::Batch::size() const { return state_ ? state_->pending.size() : 0; }

std::vector<std::pair<std::string, std::exception_ptr>> StagedOutputs::Batch::commit() {
    std::vector<std::pair<std::string, std::exception_ptr>> out;
    if (!state_) return out;
    std::vector<std::string> paths;
    for (const Pending& p : state_->pending) paths.push_back(p.path);
    std::vector<std::exception_ptr> errors = put_all_in_place(state_->pending);
    for (std::size_t i = 0; i < paths.size(); ++i) out.emplace_back(paths[i], errors[i]);
    return out;
}

StagedOutputs::StagedOutputs() : state_(std::make_unique<State>()), outer_(open_stage) {
    open_stage = this;
}

StagedOutputs::~StagedOutputs() {
    open_stage = outer_;
    put_all_in_place(state_->pending);
}

void StagedOutputs::defer(const std::string& path) { deferred_.push_back(path); }

std::size_t StagedOutputs::waiting() const { return state_->pending.size(); }

StagedOutputs::Batch StagedOutputs::take() {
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

StagedOutputs* StagedOutputs::take_deferred(const std::string& path) {
    StagedOutputs* stage = open_stage;
    if (!stage) return nullptr;
    auto& deferred = stage->deferred_;
    for (auto it = deferred.begin(); it != deferred.end(); ++it) {
        if (*it != path) continue;
        deferred.erase(it);
        return stage;
    }
    return nullptr;
}

void StagedOutputs::wait_for_commit(Pending p) { state_->pending.push_back(std::move(p)); }

void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce) {
    if (StagedOutputs* stage = StagedOutputs::take_deferred(path)) {
        stage->wait_for_commit(write_temporary(path, produce));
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
    if (StagedOutputs* stage = StagedOutputs::take_deferred(path_)) {
        stage->wait_for_commit(std::move(*p));
        return;
    }
    put_one_in_place(std::move(*p));
}

void write_file_atomically(const std::string& path, std::string_view content) {
    write_file_atomically(path, [content](const OctetSink& sink) {
        sink(content.data(), content.size());
    });
}

}  // namespace brenvald
