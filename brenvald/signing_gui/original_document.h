#pragma once
// The document first signed inside a signed file, taken out into a private
// folder for viewing. Runs on a worker thread: a large document is read and
// decoded in pieces, never held whole.

#include <filesystem>
#include <string>

namespace brenvald {

struct OriginalDocument {
    enum class Outcome { Ready, NotSigned, NotValid };
    Outcome outcome = Outcome::NotSigned;
    std::string file;     // the original, in the private folder (Ready)
    std::string name;     // its name as the document gives it, made safe
    bool is_pdf = false;  // marked application/pdf and starting with "%PDF-"
};

// Copies the signed file at `path` into `folder` (a private folder of its own,
// made by the caller), so that what is checked is what is taken out; checks
// its signatures level by level down through the signatures on top, and
// decodes the payload of the last level. Only that stays in `folder`. Raises
// when a file cannot be read or written.
OriginalDocument take_out_original(const std::string& path, const std::filesystem::path& folder);

}  // namespace brenvald
