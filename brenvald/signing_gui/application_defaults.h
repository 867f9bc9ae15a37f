#pragma once
// What start-up sets for the whole application before any window exists.

class QApplication;

namespace brenvald {

inline constexpr const char* kWindowIconPath = "resources/VelmoraLogo.ico";

// What must be set before the application object exists: Qt's high-DPI
// scaling at the screen's own factor (1.5 at 150 %, not rounded to 2) and
// pictures to match. The Windows manifest declares per-monitor DPI
// awareness, so Windows scales nothing itself: without this, a window at
// 150 % keeps its 96-dpi pixel sizes and cuts its contents.
void prepare_application_attributes();

// The window icon (by its path relative to the working directory; a missing
// file leaves the platform's default icon), right-to-left layout, Arial at 10
// points, the buttons' style over the platform's (ButtonStyle), and Qt's own
// texts in Hebrew.
void apply_application_defaults(QApplication& app);

// Qt's Hebrew translation, so that its own texts (the file dialog, "OK",
// "Cancel", "Yes", "No") are Hebrew too: "translations/qtbase_he.qm" beside
// the program (as on Windows), else Qt's own translations folder. Installed
// once per process; without the file Qt's texts stay English. True when it
// is installed.
bool install_qt_translation(QApplication& app);

}  // namespace brenvald
