/*
 * Turns an interrupt into a process-wide flag that the signing run polls at its own pace. The
 * handlers do no more than store to it, and an `InterruptFlag` object keeps them installed for as
 * long as it lives.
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

std::atomic<bool> interrupted{false};

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupted.store(true);
    return TRUE;
}
#else
struct sigaction previous {};

extern "C" void on_interrupt(int) {
    interrupted.store(true);
}
#endif

}  // namespace

InterruptFlag::InterruptFlag() {
    // Cleared before the handler goes in: the other way round, an interrupt arriving between the
    // two steps would be wiped out.
    interrupted.store(false);
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;  // a wait for the signer's lock or a read goes on
    sigaction(SIGINT, &act, &previous);
#endif
}

InterruptFlag::~InterruptFlag() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    sigaction(SIGINT, &previous, nullptr);
#endif
}

bool InterruptFlag::raised() const {
    return interrupted.load();
}

}  // namespace brenvald
