// The desktop program's real start-up in a process of its own, against the
// HTTPS stand-in of the remote configuration service: the notices of the
// first poll, and whether the program then ends by itself.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "brenvald/remote/quit_request.h"
#include "brenvald/startup/startup.h"
#include "tests/support/remote_test_support.h"

namespace brenvald::testing {
namespace {

using Json = nlohmann::ordered_json;

// The driver's own lines, in order, without the prefix; whether it saw the
// splash of a quick poll is left out unless asked for.
std::vector<std::string> driver_lines(const std::string& output, bool with_splash = false) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("driver: ", 0) == 0 && (with_splash || line.rfind("driver: splash", 0) != 0))
            out.push_back(line.substr(8));
    return out;
}

class RealStartUp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new TestServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Runs the program to its end (a minute at most) and returns its status.
    // The service answers after `delay` seconds.
    int run(const Json& config, std::string* output, double delay = 0,
            const std::string& arguments = "") {
        server_->reset();
        server_->respond_with({{"status", 200},
                               {"body", Json{{"success", true}, {"config", config}}.dump()},
                               {"delay", delay}});
        const std::string env =
            "env -u https_proxy -u http_proxy -u all_proxy QT_QPA_PLATFORM=offscreen HOME=" +
            shell_quote(home_.path().string()) + " APPDATA=" + shell_quote(home_.path().string()) +
            " BRENVALD_REMOTE_CONFIG_URL=" + shell_quote(server_->url()) +
            " BRENVALD_REMOTE_CONFIG_TOKEN=test_token_abcdefghij_123"
            " BRENVALD_REMOTE_CONFIG_CA_BUNDLE=" +
            shell_quote(server_->ca_bundle());
        return run_command(env + " timeout 60 " +
                               shell_quote(std::string(BRENVALD_BIN_DIR) + "/startup_driver") +
                               arguments + " 2>&1",
                           output);
    }

    static TestServer* server_;
    TempDir home_{"brenvald-startup-home"};
};
TestServer* RealStartUp::server_ = nullptr;

Json message(const char* id, bool blocking) {
    return Json{{"id", id}, {"title", id}, {"message", "text"}, {"blocking", blocking}};
}

TEST_F(RealStartUp, QuitRequestsEndTheProgramWhateverLoopTakesThem) {
    struct Case {
        const char* name;
        Json config;
        std::vector<std::string> lines;
    } cases[] = {
        // The first notice's quit fires while a second one would be open; the
        // second never opens and the loop that starts afterwards still ends.
        {"blocking message, then another",
         Json{{"messages", Json::array({message("first", true), message("second", false)})}},
         {"notice first", "window shown", "exit 0"}},
        {"blocking message alone",
         Json{{"messages", Json::array({message("only", true)})}},
         {"notice only", "window shown", "exit 0"}},
        {"switched off, with a message after it",
         Json{{"global_active", false}, {"messages", Json::array({message("m", false)})}},
         {"notice האפליקציה הושבתה", "window shown", "exit 0"}},
        {"required update",
         Json{{"min_version", "2.0"}, {"messages", Json::array({message("m", false)})}},
         {"notice עדכון נדרש", "window shown", "exit 0"}},
        // Nothing ends the program: the person closes the window.
        {"a message that does not block",
         Json{{"messages", Json::array({message("hello", false)})}},
         {"notice hello", "window shown", "closing the window", "exit 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(run(c.config, &output), 0) << output;
        EXPECT_EQ(driver_lines(output), c.lines) << output;
    }
}

// While the first poll waits (here a second), the splash says the program is
// starting; it is gone when the main window opens.
TEST_F(RealStartUp, SplashWhileTheFirstPollWaits) {
    std::string output;
    EXPECT_EQ(run(Json{{"messages", Json::array({message("hello", false)})}}, &output, 1.0), 0)
        << output;
    EXPECT_EQ(driver_lines(output, true),
              (std::vector<std::string>{"splash התוכנה מופעלת", "notice hello", "window shown",
                                        "closing the window", "exit 0"}))
        << output;
}

// Started as the file manager starts it: `brenvald FILE...`. The PDF is
// added; the signed document is added and verified at once, its result shown.
TEST_F(RealStartUp, FilesOnTheCommandLineAreOpenedAndASignedOneVerified) {
    const fs::path dir = home_.path() / "מסמכים";
    fs::create_directories(dir);
    spit(dir / "a.pdf", "%PDF-1.4 a\n");
    spit(dir / "b.pdf", "%PDF-1.4 b\n");
    // Signed by the console program, with a demo certificate of this home.
    const std::string sign = "cd " + shell_quote(dir.string()) + " && HOME=" +
                             shell_quote(home_.path().string()) + " " +
                             shell_quote(std::string(BRENVALD_BIN_DIR) + "/brenvald-sign");
    std::string log;
    ASSERT_EQ(run_command(sign + " demo-cert --output ../cert.json 2>&1 && " + sign +
                              " sign --cert-info ../cert.json a.pdf 2>&1",
                          &log),
              0)
        << log;
    std::string output;
    EXPECT_EQ(run(Json::object(), &output, 0,
                  " " + shell_quote((dir / "a.pdf.signed").string()) + " -- " +
                      shell_quote((dir / "b.pdf").string())),
              0)
        << output;
    std::vector<std::string> lines = driver_lines(output);
    ASSERT_EQ(lines.size(), 6u) << output;
    // The person may see the dialog first, over the window.
    if (lines[0] != "window shown") std::swap(lines[0], lines[1]);
    EXPECT_EQ(lines[0], "window shown");
    EXPECT_EQ(lines[1].rfind("verification a.pdf.signed - ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("row a.pdf.signed: חתום", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "row b.pdf: ממתין לחתימה");
    EXPECT_EQ(lines[4], "closing the window");
    EXPECT_EQ(lines[5], "exit 0");
}

// The same in this process, at the seam: a quit that a notice's own loop took
// before the main loop started still ends the main loop.
TEST(StartUpEventLoop, AQuitTakenByAnEarlierLoopEndsTheMainLoop) {
    QApplication& app = ensure_app();
    request_application_quit();  // the real requester
    EXPECT_TRUE(quit_requested());
    QEventLoop notice;  // stands for a notice's loop, open when the quit fires
    QTimer::singleShot(30000, &notice, &QEventLoop::quit);
    notice.exec();
    ASSERT_TRUE(quit_delivered());
    QTimer guard;  // never a hanging test
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    EXPECT_EQ(run_event_loop(app), 0);
}

}  // namespace
}  // namespace brenvald::testing
