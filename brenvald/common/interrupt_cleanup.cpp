#include "brenvald/common/interrupt_cleanup.h"

#ifndef _WIN32
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#endif

namespace brenvald {

#ifdef _WIN32

// Windows has no such signals for a program without a console; its
// temporaries are cleared by the next run.
RemovedOnInterrupt::RemovedOnInterrupt(const std::filesystem::path&) {}
RemovedOnInterrupt::~RemovedOnInterrupt() {}

#else

namespace {

// A fixed table, so that the handler touches no lock and no heap.
constexpr int kSlots = 1024;  // untouched slots cost no memory
enum : int { kFree = 0, kBusy = 1, kArmed = 2 };
// Every member initialised, so that the table is constant-initialised (zero
// pages never touched) rather than written over at start-up: 4 MB resident.
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};
Slot slots[kSlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_and_die(int sig) {
    for (Slot& s : slots) {
        if (s.state.load() == kArmed) unlink(s.path);
    }
    // The usual course: the process ends by this signal once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kSignals) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) != 0) continue;
            // A program that handles or ignores the signal keeps doing so.
            if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
            struct sigaction act {};
            act.sa_handler = remove_and_die;
            sigemptyset(&act.sa_mask);
            for (int other : kSignals) sigaddset(&act.sa_mask, other);
            sigaction(sig, &act, nullptr);
        }
    });
}

}  // namespace

RemovedOnInterrupt::RemovedOnInterrupt(const std::filesystem::path& path) {
    const std::string& p = path.native();
    if (p.size() >= PATH_MAX) return;
    install_once();
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kBusy)) {
            std::memcpy(slots[i].path, p.c_str(), p.size() + 1);
            slots[i].state.store(kArmed);
            slot_ = i;
            return;
        }
    }
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    if (slot_ >= 0) slots[slot_].state.store(kFree);
}

#endif

}  // namespace brenvald
