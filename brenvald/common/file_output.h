#pragma once
// Writing an output (a signed document, an extracted file, a debug artefact):
// into a temporary file beside it, flushed to the disk, renamed into place,
// and the folder flushed after, so that neither a failed write nor a power
// loss leaves a truncated or empty file where an earlier one stood. A link
// at the output's name is replaced, never followed. A deferred output may
// instead be placed only where nothing is (ExistingOutput::Keep): a file
// that appeared at its name meanwhile stays and the output fails.
//
// Failures are brenvald::Error: DiskFull when the disk or the quota is full,
// OutputUnwritable otherwise; an error that `produce` raises passes unchanged.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenvald/common/files.h"

namespace brenvald {

namespace file_output_detail {
struct Pending;
}

// `produce` writes the content through the sink it is given.
void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce);
void write_file_atomically(const std::string& path, std::string_view content);

// An output whose beginning is written before its end is known: a signed
// document's payload goes into the temporary as it is hashed, long before the
// card gives the signature that ends it. complete() writes the rest and puts
// the output in place as write_file_atomically would (a StagedOutputs defer
// included); an output dropped before that leaves nothing behind. Each holds
// a file descriptor until then.
class OutputInProgress {
  public:
    // Makes the temporary and writes what `beginning` gives into it; raises
    // as write_file_atomically does, leaving nothing behind.
    OutputInProgress(const std::string& path,
                     const std::function<void(const OctetSink&)>& beginning);
    ~OutputInProgress();
    OutputInProgress(const OutputInProgress&) = delete;
    OutputInProgress& operator=(const OutputInProgress&) = delete;

    const std::string& path() const { return path_; }
    // Once: appends what `rest` gives and puts the file in place. On failure
    // (here or in `rest`) the temporary is removed and the error raised.
    void complete(const std::function<void(const OctetSink&)>& rest);

  private:
    std::string path_;
    std::unique_ptr<file_output_detail::Pending> pending_;
};

// Raises OutputUnwritable (or DiskFull) with the system's reason unless a
// file can be made in the output's folder and `path`, when it exists, can be
// replaced: not a folder, not protected by a sticky folder, and on Windows not
// held open by another program (OutputInUse then, whatever sharing that
// program allows). Asked before a document goes to the card, so that the card
// is never spent on one that cannot be written.
// A name longer than the folder takes (255 octets on most Linux file
// systems, 255 UTF-16 units on Windows) is refused here too.
void check_output_writable(const std::string& path);

// Whether the last component of `path` is within what its folder takes.
bool output_name_fits(const std::string& path);

// What placing an output does with a file found at its name.
enum class ExistingOutput {
    Replace,  // replaced whole
    Keep,     // kept; the output fails with OutputExists
};

// Outputs put in place together: flushing costs the disk a commit or two per
// call, which in a batch of small files would cost more than the signing.
// While one is open on a thread, an output that thread writes to a path given
// to defer() is written into its temporary and waits; take() hands every
// waiting one over as a Batch, whose commit() (on any thread) flushes each,
// renames each into place and flushes their folders once. Other outputs are
// written as usual. What waits when either closes is committed then.
class StagedOutputs {
  public:
    struct State;

    class Batch {
      public:
        Batch();
        explicit Batch(std::unique_ptr<State> state);
        Batch(Batch&&) noexcept;
        Batch& operator=(Batch&&) noexcept;
        ~Batch();
        std::size_t size() const;
        // Each output with its error (null when it is in place), in the
        // order they were written.
        std::vector<std::pair<std::string, std::exception_ptr>> commit();

      private:
        std::unique_ptr<State> state_;
    };

    StagedOutputs();
    ~StagedOutputs();
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;

    // The next output written to `path` on this thread waits for a commit,
    // which places it as `existing` says.
    void defer(const std::string& path, ExistingOutput existing = ExistingOutput::Replace);
    std::size_t waiting() const;
    Batch take();
    std::vector<std::pair<std::string, std::exception_ptr>> commit() { return take().commit(); }

  private:
    friend void write_file_atomically(const std::string& path,
                                      const std::function<void(const OctetSink&)>& produce);
    friend class OutputInProgress;
    // The stage open on this thread when `path` was given to its defer(),
    // taken off its list with how it is to be placed; null otherwise.
    static StagedOutputs* take_deferred(const std::string& path, ExistingOutput& existing);
    void wait_for_commit(file_output_detail::Pending p, ExistingOutput existing);
    std::vector<std::pair<std::string, ExistingOutput>> deferred_;
    std::unique_ptr<State> state_;
    StagedOutputs* outer_;
};

// How many outputs may wait in one StagedOutputs batch: each holds a file
// descriptor until it is in place, so the number follows the process's limit
// of open files (at most 64, so that two batches, one being committed and one
// filling, hold a bounded number whatever the size of the run).
std::size_t most_waiting_outputs();

// While one lives, every temporary output this process makes is noted in a
// record file of its own in `dir` (the private run folder), held locked. Its
// making removes, first, the temporaries that killed runs noted there (each
// that no live writer holds) and their records, wherever those temporaries
// lie. One per run; failures to keep the record are logged, never raised.
class TemporariesRecord {
  public:
    explicit TemporariesRecord(const std::filesystem::path& dir);
    ~TemporariesRecord();
    TemporariesRecord(const TemporariesRecord&) = delete;
    TemporariesRecord& operator=(const TemporariesRecord&) = delete;

  private:
    std::filesystem::path path_;
};

}  // namespace brenvald
