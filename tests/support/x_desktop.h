#pragma once
// A real X desktop for the tests that need one: an Xvfb server on a display
// it chooses itself (-displayfd: several runs share the machine) with openbox
// as its window manager, both ended with the object (or with the test
// process). When either program is missing, `XDesktop::reason()` says so and
// the tests skip with it. Real input goes through xdotool, which
// `xdotool_reason()` checks the same way.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_process.h"

namespace brenvald::testing {

// The program's full path on PATH; empty when there is none.
inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

class XDesktop {
  public:
    XDesktop() {
        const std::string xvfb = find_program("Xvfb"), openbox = find_program("openbox");
        if (xvfb.empty()) {
            reason_ = "Xvfb is not installed (Debian: xvfb)";
            return;
        }
        if (openbox.empty()) {
            reason_ = "openbox is not installed (Debian: openbox)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            reason_ = "no pipe for Xvfb";
            return;
        }
        xvfb_ = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                       "-nolisten", "tcp", "-nolisten", "unix"},
                      fds[1]);
        close(fds[1]);
        const std::string number = read_line(fds[0], 20000);
        close(fds[0]);
        if (xvfb_ <= 0 || number.empty()) {
            reason_ = "Xvfb did not start";
            return;
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        // The windows draw no GL: Qt loads no GL driver. (Mesa's, loaded and
        // unloaded again, would leave leaks that no suppression can name in
        // the sanitizer build's report.)
        setenv("QT_XCB_GL_INTEGRATION", "none", 0);
        // Abstract sockets only (-nolisten unix): nothing is left in /tmp/.X11-unix.
        openbox_ = spawn({openbox, "--sm-disable"}, -1);
        if (!wait_for_window_manager(20000)) {
            reason_ = "openbox did not take the display";
            return;
        }
        ready_ = true;
    }

    ~XDesktop() {
        for (pid_t pid : {openbox_, xvfb_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }

    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool ready() const { return ready_; }
    const std::string& reason() const { return reason_; }
    const std::string& display() const { return display_; }

  private:
    static pid_t spawn(const std::vector<std::string>& argv, int keep_fd) {
        pid_t pid = fork();
        if (pid != 0) return pid;
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, even when it crashes
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keep_fd) close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }

    static std::string read_line(int fd, int timeout_ms) {
        std::string line;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout_ms) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    // The window manager announces itself on the root window.
    bool wait_for_window_manager(int timeout_ms) const;

    pid_t xvfb_ = -1, openbox_ = -1;
    std::string display_, reason_;
    bool ready_ = false;
};

// Empty when xdotool can send real input; else why not.
inline std::string xdotool_reason() {
    return find_program("xdotool").empty() ? "xdotool is not installed (Debian: xdotool)"
                                           : std::string();
}

// Runs xdotool with these arguments on the desktop's display; its exit status.
inline int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{find_program("xdotool")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, err;
    return run_program(argv, &out, &err);
}

}  // namespace brenvald::testing
