#pragma once
// What the platform files of file_output share; not for other units.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "signing_core/error.h"
#include "signing_core/xml_document.h"

namespace brenvald::file_output_detail {

// Every temporary output ends so, and nothing else of a user's does: the
// next run may remove those that no live process holds.
inline constexpr const char* kTempSuffix = ".brenvald-tmp";
inline constexpr std::size_t kSuffixLength = 13;

// DiskFull for ENOSPC and EDQUOT, else OutputUnwritable.
Error os_error(const std::string& what, int err);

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
