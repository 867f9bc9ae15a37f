#pragma once
// What the platform files of file_output share; not for other units.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brenvald/common/error.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/files.h"
#include "brenvald/common/interrupt_cleanup.h"

namespace brenvald::file_output_detail {

// Every temporary output ends so, and nothing else of a user's does: the
// next run may remove those that no live process holds.
inline constexpr const char* kTempSuffix = ".brenvald-tmp";
inline constexpr std::size_t kSuffixLength = 13;

// DiskFull for ENOSPC and EDQUOT, else OutputUnwritable; "{reason}: '{what}'".
Error os_error(const std::string& what, int err);

// An output written whole into its temporary, not yet in place.
struct Pending {
    std::string path;  // as the caller named it, for messages
    std::filesystem::path temp, target;
    ExistingOutput existing = ExistingOutput::Replace;
    int lock_fd = -1;  // off Windows: the temporary's lock, held until it has its final name
    std::unique_ptr<RemovedOnInterrupt> removed_on_interrupt;
};

// One per platform. write_temporary raises and leaves nothing behind;
// the others raise, and release() never does.
Pending write_temporary(const std::string& path,
                        const std::function<void(const OctetSink&)>& produce);
// Appends what `produce` gives to a temporary written before; on failure
// raises, leaving it for release().
void append_to_temporary(Pending& p, const std::function<void(const OctetSink&)>& produce);
// Makes a temporary's content durable (its name comes with the folder's
// flush). Safe from several threads at once, each on its own temporary.
void flush_temporary(const Pending& p);
// Raises OutputExists when `p.existing` is Keep and a file is at its name.
// Safe from several threads at once, each on its own temporary.
void put_in_place(const Pending& p);
// A folder is opened before anything is renamed into it, so that running out
// of descriptors cannot strike after a rename; flushed once they are all in.
using FolderHandle = std::intptr_t;
FolderHandle open_folder(const std::filesystem::path& dir);
void flush_folder(FolderHandle folder, const std::filesystem::path& dir);
void close_folder(FolderHandle folder);
void release(Pending& p, bool remove_temporary);

// The record of this process's temporaries (TemporariesRecord), one per
// platform: a new record file in `dir`, held so that no other run takes it
// for a killed run's; its path is set. Raises.
using RecordHandle = std::intptr_t;
RecordHandle create_record(const std::filesystem::path& dir, std::filesystem::path& path);
void append_to_record(RecordHandle record, const std::string& entry);
// Removes the record and closes it.
void close_record(RecordHandle record, const std::filesystem::path& path);
// The content of `record` when no live process holds it; false otherwise.
bool read_abandoned_record(const std::filesystem::path& record, std::string& content);
// Record file names: this prefix, then the platform's unique part.
inline constexpr const char* kRecordPrefix = "brenvald-temporaries-";

// Notes a fresh temporary in the record, when one is kept.
void note_temporary(const std::filesystem::path& temp);

// A temporary of ours that a killed run left: removed when no process holds
// it. One per platform.
void remove_if_abandoned(const std::filesystem::path& file);

// Once per folder and process: what earlier runs that were killed left.
void remove_abandoned_temporaries(const std::filesystem::path& dir);

// Writes what `produce` gives into the temporary `f` and closes it. On any
// failure `discard` removes the temporary and the error is raised.
void fill_and_close(std::FILE* f, const std::string& path,
                    const std::function<void(const OctetSink&)>& produce,
                    const std::function<void()>& discard);

}  // namespace brenvald::file_output_detail
