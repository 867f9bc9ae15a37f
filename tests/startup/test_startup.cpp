// The desktop program's real start-up in a process of its own, against the
// HTTPS stand-in of the remote configuration service: the notices of the
// first poll, and whether the program then ends by itself.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <QTimer>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "brenvald/remote/quit_request.h"
#include "brenvald/startup/instance_channel.h"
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
        answer(config, delay);
        return run_command(command(arguments), output);
    }
    // The service answers with `config` after `delay` seconds from now on.
    void answer(const Json& config, double delay = 0) {
        server_->reset();
        server_->respond_with({{"status", 200},
                               {"body", Json{{"success", true}, {"config", config}}.dump()},
                               {"delay", delay}});
    }
    // The driver's command line, in `home` (this test's by default).
    std::string command(const std::string& arguments, const std::string& extra_env = "",
                        const fs::path* home = nullptr) const {
        const std::string h = (home ? *home : home_.path()).string();
        const std::string env =
            "env -u https_proxy -u http_proxy -u all_proxy QT_QPA_PLATFORM=offscreen HOME=" +
            shell_quote(h) + " APPDATA=" + shell_quote(h) + " XDG_CONFIG_HOME=" +
            shell_quote(h + "/.config") +
            " BRENVALD_REMOTE_CONFIG_URL=" + shell_quote(server_->url()) +
            " BRENVALD_REMOTE_CONFIG_TOKEN=test_token_abcdefghij_123"
            " BRENVALD_REMOTE_CONFIG_CA_BUNDLE=" +
            shell_quote(server_->ca_bundle()) + extra_env;
        return env + " timeout 60 " + shell_quote(std::string(BRENVALD_BIN_DIR) + "/startup_driver") +
               arguments + " 2>&1";
    }

    // "a.pdf.signed", signed by the console program with a demo certificate
    // of this home, and "b.pdf", in a Hebrew folder; their quoted paths.
    std::string signed_and_plain_documents() {
        const fs::path dir = home_.path() / "מסמכים";
        fs::create_directories(dir);
        spit(dir / "a.pdf", "%PDF-1.4 a\n");
        spit(dir / "b.pdf", "%PDF-1.4 b\n");
        const std::string sign = "cd " + shell_quote(dir.string()) + " && HOME=" +
                                 shell_quote(home_.path().string()) + " " +
                                 shell_quote(std::string(BRENVALD_BIN_DIR) + "/brenvald-sign");
        std::string log;
        EXPECT_EQ(run_command(sign + " demo-cert --output ../cert.json 2>&1 && " + sign +
                                  " sign --cert-info ../cert.json a.pdf 2>&1",
                              &log),
                  0)
            << log;
        return " " + shell_quote((dir / "a.pdf.signed").string()) + " -- " +
               shell_quote((dir / "b.pdf").string());
    }

    // The lines a window that was given those two documents says, in order.
    static void expect_the_two_documents(std::vector<std::string> lines, const std::string& output) {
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
    const std::string files = signed_and_plain_documents();
    std::string output;
    EXPECT_EQ(run(Json::object(), &output, 0, files), 0) << output;
    expect_the_two_documents(driver_lines(output), output);
}

// A second start with files while a window is open (the file manager opening
// documents): the running window takes them, as its own command line's, and
// the second start ends at once without a window or a poll of its own. A
// start with another settings folder (another profile) opens its own window.
TEST_F(RealStartUp, ASecondStartHandsItsFilesToTheRunningWindow) {
    ensure_app();
    const std::string files = signed_and_plain_documents();
    answer(Json::object());
    QProcess first;
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start("/bin/sh", {"-c", QString::fromStdString(command("", " BRENVALD_DRIVER_CLOSE_MS=6000"))});
    std::string first_output;
    auto first_said = [&](const std::string& line) {
        first.waitForReadyRead(100);
        first_output += first.readAll().toStdString();
        return first_output.find("driver: " + line) != std::string::npos;
    };
    QElapsedTimer waited;
    waited.start();
    while (!first_said("window shown") && waited.elapsed() < 30000) {}
    ASSERT_TRUE(first_said("window shown")) << first_output;

    // Someone who sends something else than files is dropped unanswered.
    ScopedEnv home("HOME", home_.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    const QString channel = instance_channel_name();
    ASSERT_FALSE(channel.isEmpty());
    for (const QByteArray& junk :
         {QByteArray("open /etc/passwd\n"), files_message({"relative/a.pdf"}),
          files_message({}).left(10) + QByteArray(30, 'x')}) {
        QLocalSocket socket;
        socket.connectToServer(channel);
        ASSERT_TRUE(socket.waitForConnected(3000));
        socket.write(junk);
        socket.waitForBytesWritten(1000);
        EXPECT_TRUE(socket.state() == QLocalSocket::UnconnectedState ||
                    socket.waitForDisconnected(3000));
        EXPECT_EQ(socket.readAll(), QByteArray()) << junk.toStdString();
    }

    const std::size_t polls = server_->requests().size();
    std::string second;
    EXPECT_EQ(run_command(command(files), &second), 0) << second;
    EXPECT_EQ(driver_lines(second), std::vector<std::string>{"exit 0"}) << second;
    EXPECT_EQ(server_->requests().size(), polls);  // no poll of its own

    TempDir other_home{"brenvald-startup-other"};
    const fs::path other = other_home.path();
    std::string third;
    EXPECT_EQ(run_command(command(" " + shell_quote((home_.path() / "מסמכים" / "b.pdf").string()),
                                  "", &other),
                          &third),
              0)
        << third;
    EXPECT_EQ(driver_lines(third),
              (std::vector<std::string>{"window shown", "row b.pdf: ממתין לחתימה",
                                        "closing the window", "exit 0"}))
        << third;

    ASSERT_TRUE(first.waitForFinished(30000));
    first_output += first.readAll().toStdString();
    EXPECT_EQ(first.exitCode(), 0);
    expect_the_two_documents(driver_lines(first_output), first_output);
}

// What a later start sends: absolute paths and nothing else; anything else
// is no message at all.
TEST(InstanceChannel, AMessageCarriesAbsolutePathsOnly) {
    const QStringList files = {QStringLiteral("/home/דנה/מסמכים/a.pdf.signed"), "/tmp/b c.pdf"};
    EXPECT_EQ(files_of_message(files_message(files)), files);
    const QByteArray good = files_message(files);
    for (const QByteArray& bad :
         {QByteArray(), good.left(good.size() - 1), good + "x", files_message({"a.pdf"}),
          files_message({""}), files_message({QStringLiteral("/a\0b")}),
          QByteArray("BRENVALD-FILES 1\n\0\0\0\x02{}"), QByteArray("BRENVALD-FILES 1\n\0\0\0\x04[\"x\"")}) {
        EXPECT_TRUE(files_of_message(bad).isEmpty()) << bad.toStdString();
    }
}

#ifndef _WIN32
// The channel lives in a folder only this user enters: the runtime folder
// when it is one, else a folder of its own in the temporary folder; a
// runtime folder others can enter is passed over; two settings folders have
// two channels.
TEST(InstanceChannel, InAFolderOnlyThisUserEntersOnePerSettingsFolder) {
    TempDir home{"brenvald-channel-home"};
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / ".config").string());
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", "");
    const fs::path open_runtime = home.path() / "run";
    fs::create_directories(open_runtime);
    fs::permissions(open_runtime, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    const fs::path private_runtime = home.path() / "private";
    fs::create_directories(private_runtime);
    fs::permissions(private_runtime, fs::perms::owner_all);
    for (const fs::path& runtime : {open_runtime, private_runtime}) {
        set_env("XDG_RUNTIME_DIR", runtime.string());
        const fs::path channel = instance_channel_name().toStdString();
        SCOPED_TRACE(channel.string());
        if (runtime == private_runtime) {
            EXPECT_EQ(channel.parent_path(), runtime);
        } else {
            EXPECT_NE(channel.parent_path(), runtime);
        }
        struct stat st {};
        ASSERT_EQ(lstat(channel.parent_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    const QString one = instance_channel_name();
    ScopedEnv other("XDG_CONFIG_HOME", (home.path() / "other").string());
    EXPECT_NE(instance_channel_name(), one);
}
#endif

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
