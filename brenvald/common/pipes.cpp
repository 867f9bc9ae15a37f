/*
 * Drains a child's two output pipes into two strings until both end, then closes them. On Windows
 * a helper thread blocks on one pipe while the caller blocks on the other; elsewhere one thread
 * waits on both with poll. Octets are appended, so text already in the strings stays.
 */
#include "brenvald/common/pipes.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace brenvald {

#ifdef _WIN32

void read_both_pipes(void* out_pipe, void* err_pipe, std::string& out, std::string& err) {
    auto drain = [](HANDLE h, std::string* into) {
        char buf[65536];
        DWORD n = 0;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
    };
    std::thread err_reader(drain, static_cast<HANDLE>(err_pipe), &err);
    drain(static_cast<HANDLE>(out_pipe), &out);
    // The join must come before the handle is closed and before the caller looks at err.
    err_reader.join();
    CloseHandle(static_cast<HANDLE>(out_pipe));
    CloseHandle(static_cast<HANDLE>(err_pipe));
}

#else

void read_both_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&out, &err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read too: buffered octets may remain after it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so an ended pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
}

#endif

}  // namespace brenvald
