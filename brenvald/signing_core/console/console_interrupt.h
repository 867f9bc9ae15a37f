#pragma once
// Ctrl-C, SIGTERM or SIGHUP during a signing run: the run ends after the
// document at hand, so that what was signed is written and the summary says
// what was not reached.

namespace brenvald {

// While one lives, an interrupt (SIGINT, SIGTERM, SIGHUP; Ctrl-C or
// Ctrl-Break on Windows) only sets a flag; the program's earlier handling
// comes back with its end.
class InterruptFlag {
  public:
    InterruptFlag();
    ~InterruptFlag();
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;

    bool raised() const;
    // The first signal that came (SIGINT for Ctrl-C and Ctrl-Break); 0 before.
    int signal_number() const;
};

}  // namespace brenvald
