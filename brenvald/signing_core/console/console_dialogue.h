#pragma once
// The console's signing dialogue: one file, one certificate, one signature.

#include <ctime>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "brenvald/common/certificate_info.h"

namespace brenvald {

struct DialogueIo {
    std::istream& in;
    std::ostream& out;
    // The platform's open-file dialog; an empty path when the user cancels.
    std::function<std::string()> select_pdf_file;
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
    // The certificate chooser; the PowerShell one unless a test puts another.
    std::function<std::optional<CertificateInfo>()> select_certificate;
    // Where hints beyond the dialogue's own lines go; none when null.
    std::ostream* err = nullptr;
};

// Every outcome is a message on `out`.
void run_signing_dialogue(DialogueIo& io);

// FILE.signed, or for a FILE ending in ".signed" (any case) the name without
// that suffix, "_", the local time as YYYYmmddHHMMSS and ".signed".
std::string dialogue_output_path(const std::string& input_path, std::time_t now);

}  // namespace brenvald
