/*
 * Sends Shift presses over an X connection of its own, so it can run on a thread beside the one
 * that owns the window. The stop flag is read once a round, so the function can return a whole
 * interval after it is set.
 */
#include "bench/x_key_sender.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace brenvald::bench {

bool send_key_presses(unsigned long window, int interval_ms,
                      const std::function<void()>& before_each, const std::atomic<bool>& stop) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const KeyCode code = XKeysymToKeycode(display, XK_Shift_L);
    while (!stop) {
        XKeyEvent key{};
        key.type = KeyPress;
        key.display = display;
        key.window = window;
        key.root = DefaultRootWindow(display);
        key.time = CurrentTime;
        key.same_screen = True;
        key.keycode = code;
        before_each();
        XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
        // Xlib only queues the event; unflushed, it could sit in this process and lengthen the
        // measured wait.
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    XCloseDisplay(display);
    return true;
}

}  // namespace brenvald::bench
