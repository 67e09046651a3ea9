// Starting the background threads that live as long as the process (the companion listener and the
// foreground-window reader). They are never joined: see lib/process_end.h for how the process ends
// around them.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace brivel {

// Starts `body` on a detached thread with the default stack and no name. When the system refuses
// a thread, start-up cannot go on: the process ends at once with spawn_failure_text on standard
// error (fail-fast, like every start-up failure).
void spawn_thread_or_die(std::function<void()> body);

// "failed to spawn thread: " and the system error, e.g. "Resource temporarily unavailable (os error 11)".
std::string spawn_failure_text(const std::error_code& error);

}  // namespace brivel
