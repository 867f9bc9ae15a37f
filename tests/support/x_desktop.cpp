/*
 * Polls an X display, over a connection of its own, until a window manager has set its check
 * property on the root window or the time runs out.
 */
#include "tests/support/x_desktop.h"

// Xlib's macros (None, Bool, Status) stay in this file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace brenvald::testing {

bool XDesktop::wait_for_window_manager(int timeout_ms) const {
    Display* dpy = XOpenDisplay(display_.c_str());
    if (!dpy) return false;
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    bool found = false;
    QElapsedTimer timer;
    timer.start();
    while (!found && timer.elapsed() < timeout_ms) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // A property that is not there yet also returns Success, with no items, so count has to be
        // tested as well.
        if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            count > 0)
            found = true;
        // Each round may get a new buffer from Xlib, which has to be freed before the next one.
        if (data) XFree(data);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(dpy);
    return found;
}

}  // namespace brenvald::testing
