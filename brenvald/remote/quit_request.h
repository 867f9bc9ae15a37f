#pragma once
// How the remote configuration and its blocking notices end the program.

#include <functional>

namespace brenvald {

// Asks the application to quit: by default a 100 ms single-shot timer that
// quits it. Tests replace it to count the requests instead.
using QuitRequester = std::function<void()>;
QuitRequester set_quit_requester(QuitRequester requester);
void request_application_quit();

}  // namespace brenvald
