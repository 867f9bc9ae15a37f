#pragma once
// How the remote configuration and its blocking notices end the program.

#include <functional>

namespace brenvald {

// Asks the application to quit: by default a 100 ms single-shot timer that
// quits it. Tests replace it to count the requests instead.
using QuitRequester = std::function<void()>;
QuitRequester set_quit_requester(QuitRequester requester);
void request_application_quit();

// Whether the default requester has been asked to quit in this process. From
// then on no notice opens.
bool quit_requested();
// Whether its timer has fired. It fires inside whichever event loop runs at
// that moment, a notice's own included, and quits every loop then running; a
// loop started afterwards (the main one, at the end of start-up) would not
// see it, so start-up asks for it again (see run_event_loop in startup.h).
bool quit_delivered();

}  // namespace brenvald
