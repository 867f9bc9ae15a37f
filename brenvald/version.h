#pragma once
// The program's version: sent to the remote configuration service and shown
// by the About dialog.

namespace brenvald {

inline constexpr const char* kProgramVersion = "1.0.0";

}  // namespace brenvald
