#pragma once
// Writing a signed document: into a temporary file beside the output, renamed
// into place at the end, so a failed write never leaves a truncated file where
// an earlier one stood.

#include <functional>
#include <string>

#include "signing_core/xml_document.h"

namespace brenvald {

// `produce` writes the content through the sink it is given.
void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce);

// Raises OutputUnwritable (or DiskFull) with the system's reason unless a
// file can be made in the output's folder and `path`, when it exists, can be
// replaced: not a folder, not held open by a program that forbids it (on
// Windows), not protected by a sticky folder. Asked before a document goes to
// the card, so that the card is never spent on one that cannot be written.
void check_output_writable(const std::string& path);

// The XML declaration, a line feed, and the root element on one line.
void write_signed_document(xmlDoc* doc, const std::string& path);

}  // namespace brenvald
