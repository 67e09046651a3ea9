/*
 * Starts detached threads; when std::thread's constructor throws system_error, prints
 * spawn_failure_text, flushes standard error and aborts, so start-up never goes on without the
 * thread.
 */
#include "lib/spawn_thread.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "lib/os_error.h"

namespace brivel {

std::string spawn_failure_text(const std::error_code& error) {
  return "failed to spawn thread: " + os_error_text(error.value());
}

void spawn_thread_or_die(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s\n", spawn_failure_text(e.code()).c_str());
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace brivel
