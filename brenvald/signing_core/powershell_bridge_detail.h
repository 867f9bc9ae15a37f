#pragma once
// What the platform files of powershell_bridge share; not for other units.

#include "signing_core/powershell_bridge.h"

namespace brenvald::powershell_bridge_detail {

// Says once on standard error that this run waits for another.
void say_waiting(const char* waiting);

// Checks that both outputs are UTF-8 and normalises their line ends.
void finish_output(ProcessResult& r);

}  // namespace brenvald::powershell_bridge_detail
