#pragma once
// What the platform files of powershell_bridge share; not for other units.

#include "signing_core/powershell_bridge.h"

namespace brenvald::powershell_bridge_detail {

// Says once on standard error that this run waits for another.
void say_waiting(const char* waiting);

// Says on the engine log that `refused` was not private (`why`) and `used`
// serves instead; once per process and reason, as every run asks again.
void say_refused_folder(const std::filesystem::path& refused, const std::string& why,
                        const std::filesystem::path& used);

// Checks that both outputs are UTF-8 and normalises their line ends.
void finish_output(ProcessResult& r);

}  // namespace brenvald::powershell_bridge_detail
