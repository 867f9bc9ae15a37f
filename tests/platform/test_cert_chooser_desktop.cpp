// The stand-in's chooser on a real X desktop with a window manager: the
// chooser belongs to another process than the program's main window, and a
// click in that window while the chooser waits must not bury it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cert_chooser.h"
#include "tests/support/test_process.h"
#include "tests/support/x_desktop.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// The client windows from bottom to top, as the window manager stacks them.
std::vector<unsigned long> stacking() {
    std::string out, err;
    run_program({find_program("xprop"), "-root", "_NET_CLIENT_LIST_STACKING"}, &out, &err);
    std::vector<unsigned long> ids;
    const std::size_t eq = out.find('#');
    if (eq == std::string::npos) return ids;
    std::string list = out.substr(eq + 1);
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream in(list);
    std::string id;
    while (in >> id) ids.push_back(std::stoul(id, nullptr, 16));
    return ids;
}

int level(const std::vector<unsigned long>& order, const QWidget& w) {
    auto it = std::find(order.begin(), order.end(), static_cast<unsigned long>(w.winId()));
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

}  // namespace

TEST(CertificateChooserOnADesktop, StaysAboveTheMainWindowClickedWhileItWaits) {
    XDesktop desktop;
    if (!desktop.ready()) GTEST_SKIP() << desktop.reason();
    if (!xdotool_reason().empty()) GTEST_SKIP() << xdotool_reason();
    if (find_program("xprop").empty()) GTEST_SKIP() << "xprop is not installed (Debian: x11-utils)";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "test_cert_chooser_desktop";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // The program's main window, larger than the chooser and under all of it.
    QWidget main_window;
    main_window.setGeometry(50, 50, 1100, 800);
    main_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_window));

    CertificateChooser chooser("Select Certificate", "m",
                               {{"CN=Doe", "CN=CA", "1/2/2025 3:04:05 PM", "1/2/2030 3:04:05 PM"}});
    chooser.show();  // as the stand-in's exec shows it, without a parent
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    QTest::qWait(200);
    std::vector<unsigned long> order = stacking();
    ASSERT_GE(level(order, main_window), 0);
    ASSERT_GT(level(order, chooser), level(order, main_window));

    // A click in the main window, where the chooser does not cover it.
    const QRect frame = chooser.frameGeometry();
    QPoint spot = main_window.mapToGlobal(QPoint(20, 780));
    ASSERT_FALSE(frame.contains(spot));
    ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(spot.x()), std::to_string(spot.y())}),
              0);
    ASSERT_EQ(xdotool({"click", "1"}), 0);
    QTest::qWait(400);

    order = stacking();
    EXPECT_GT(level(order, chooser), level(order, main_window));
    chooser.reject();
}
