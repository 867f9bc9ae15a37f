#pragma once
// The desktop program's start-up, as main runs it: the application's
// defaults, the remote configuration with its first poll and notices, the
// main window, and the event loop.

class QApplication;

namespace brenvald {

// The whole run; its value is the process's exit code.
int run_desktop_program(QApplication& app);

// The main event loop. A quit that fired before it started (inside a
// notice's own loop, which took it) is asked for again, so the loop ends as
// soon as it has run it.
int run_event_loop(QApplication& app);

}  // namespace brenvald
