#pragma once
// What the platform files of file_output share; not for other units.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brenvald/common/error.h"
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
    int lock_fd = -1;  // off Windows: the temporary's lock, held until it has its final name
    std::unique_ptr<RemovedOnInterrupt> removed_on_interrupt;
};

// One per platform. write_temporary raises and leaves nothing behind;
// flush_temporaries sets the error of each that could not be flushed; the
// others raise, and release() never does.
Pending write_temporary(const std::string& path,
                        const std::function<void(const OctetSink&)>& produce);
// Appends what `produce` gives to a temporary written before; on failure
// raises, leaving it for release().
void append_to_temporary(Pending& p, const std::function<void(const OctetSink&)>& produce);
void flush_temporaries(const std::vector<Pending>& pending,
                       std::vector<std::exception_ptr>& errors);
void put_in_place(const Pending& p);
void flush_folder(const std::filesystem::path& dir);
void release(Pending& p, bool remove_temporary);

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
