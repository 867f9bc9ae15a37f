#pragma once
// The desktop program's start-up, as main runs it: the application's
// defaults, the remote configuration with its first poll and notices, the
// main window, and the event loop.

#include <QStringList>

class QApplication;

namespace brenvald {

// The files named on the command line (`brenvald FILE...`, as the file
// manager starts it), as absolute paths; a first "--" ends the options.
QStringList files_of_arguments(const QStringList& arguments);

// The whole run; its value is the process's exit code. The files named on the
// command line are opened in the window (BrenvaldApp::open_files), or in the
// window of a start that is running already, and then this one ends at once.
int run_desktop_program(QApplication& app);

// The main event loop. A quit that fired before it started (inside a
// notice's own loop, which took it) is asked for again, so the loop ends as
// soon as it has run it.
int run_event_loop(QApplication& app);

}  // namespace brenvald
