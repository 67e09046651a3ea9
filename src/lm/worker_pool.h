// A small pool of long-lived threads for blocking work that must stay off the main thread.
// The pool lives for the whole process and is never joined or destroyed: a job still running when
// the user quits (a decode) must not hold the exit up, and ends with the process (lib/process_end.h).
#pragma once

#include <functional>

#include "lib/result.h"

namespace brivel {

// Queues the job; a free thread runs it. Jobs must not throw (exceptions are swallowed).
// Threads are started on demand; when the system refuses every one of them the job is not queued
// and the error reads "failed to spawn thread: " and the system error. A later call tries again.
Status run_on_worker_pool(std::function<void()> job);

}  // namespace brivel
