#pragma once
// What start-up sets for the whole application before any window exists.

class QApplication;

namespace brenvald {

inline constexpr const char* kWindowIconPath = "resources/VelmoraLogo.ico";

// The window icon (by its path relative to the working directory; a missing
// file leaves the platform's default icon), right-to-left layout and Arial at
// 10 points.
void apply_application_defaults(QApplication& app);

}  // namespace brenvald
