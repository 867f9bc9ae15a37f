#pragma once
// Writing a signed document: into a temporary file beside the output, renamed
// into place at the end, so a failed write never leaves a truncated file where
// an earlier one stood.

#include <functional>
#include <string>

#include "common/files.h"

namespace brenvald {

// `produce` writes the content through the sink it is given.
void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce);

}  // namespace brenvald
