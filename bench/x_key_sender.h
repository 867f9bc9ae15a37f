#pragma once
// Key presses sent to a window through the X server, as a user's arrive. Kept
// apart from Qt's headers, whose names Xlib's macros would clash with.

#include <atomic>
#include <functional>

namespace brenvald::bench {

// Sends a key press (Shift) to the X window `window` every `interval_ms`
// until `stop`, calling `before_each` just before each one. False when the X
// display cannot be opened.
bool send_key_presses(unsigned long window, int interval_ms,
                      const std::function<void()>& before_each, const std::atomic<bool>& stop);

}  // namespace brenvald::bench
