/*
 * Turns an interrupt into a number that can be polled, instead of letting it end the process. The
 * number sits in one atomic shared by the whole process: the constructor clears it, the handler
 * fills it and the methods read it, so only one InterruptFlag may live at a time.
 */
#include "brenvald/signing_core/console/console_interrupt.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace brenvald {

namespace {

std::atomic<int> interrupted{0};  // the first signal, 0 for none

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    int none = 0;
    interrupted.compare_exchange_strong(none, SIGINT);
    return TRUE;
}
#else
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

extern "C" void on_interrupt(int sig) {
    int none = 0;
    // Succeeds only from 0, so a SIGTERM after a SIGINT leaves SIGINT in place.
    interrupted.compare_exchange_strong(none, sig);
}
#endif

}  // namespace

InterruptFlag::InterruptFlag() {
    // Cleared before the handlers go in: cleared after them, a signal arriving in between would be
    // lost.
    interrupted.store(0);
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;  // a wait for the signer's lock or a read goes on
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &act, &previous[i]);
#endif
}

InterruptFlag::~InterruptFlag() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
#endif
}

bool InterruptFlag::raised() const {
    return interrupted.load() != 0;
}

int InterruptFlag::signal_number() const {
    return interrupted.load();
}

}  // namespace brenvald
