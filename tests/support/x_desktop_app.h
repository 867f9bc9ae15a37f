#pragma once
// The desktop tests' helpers with the application on a real X desktop
// (tests/support/x_desktop.h) instead of offscreen: one per test process,
// under GNOME's platform theme, which puts icons on the standard buttons as a
// Debian GNOME desktop does (or under the desktop that BRENVALD_TEST_DESKTOP
// names). Without Xvfb or openbox the application is
// offscreen and `desktop_ready()` is false: the tests skip with
// `desktop_reason()`.

#define BRENVALD_TEST_OWN_QT_APPLICATION
#include "tests/support/gui_test_support.h"
#include "tests/support/x_desktop.h"

#include <memory>

namespace brenvald::testing {

class XDesktopEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        desktop_ = std::make_unique<XDesktop>();
        // A test run may ask for another desktop (KDE, whose settings carry
        // the user's font size) by BRENVALD_TEST_DESKTOP.
        const QByteArray desktop = qgetenv("BRENVALD_TEST_DESKTOP");
        if (desktop_->ready()) qputenv("XDG_CURRENT_DESKTOP", desktop.isEmpty() ? "GNOME" : desktop);
        app_ = make_test_application(desktop_->ready() ? "xcb" : "offscreen");
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
        desktop_.reset();
    }

    static bool ready() { return desktop_ && desktop_->ready(); }
    static std::string reason() {
        return desktop_ ? desktop_->reason() : std::string("no X desktop was started");
    }

  private:
    QApplication* app_ = nullptr;
    static inline std::unique_ptr<XDesktop> desktop_;
};

inline ::testing::Environment* const x_desktop_environment =
    ::testing::AddGlobalTestEnvironment(new XDesktopEnvironment);

inline bool desktop_ready() {
    return XDesktopEnvironment::ready();
}
inline std::string desktop_reason() {
    return XDesktopEnvironment::reason();
}

}  // namespace brenvald::testing
