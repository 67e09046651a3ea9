// The companion listener: a small HTTP/1.1 server on 127.0.0.1:47613 that takes the browser
// companion's page records into the shared ExtSlot. One thread, one connection at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ext/ext_slot.h"
#include "lib/result.h"

namespace brivel {

// Starts the listener thread (default stack, detached, never joined) with the pairing code and the
// slot. The thread binds the port itself; a busy port costs only the companion channel. When no
// thread can be started the process ends (lib/spawn_thread.h); otherwise this always succeeds.
Status start_listener(const std::string& code, std::shared_ptr<ExtSlot> slot);

// Thread entry. Serves for the life of the process; returns only when the port cannot be bound,
// after writing «Brivel: extension port 47613 busy; extension channel off» to standard error.
void run_companion_listener(std::string code, std::shared_ptr<ExtSlot> slot);

// The pieces of the thread entry, with the port open for tests (the program always uses 47613).
namespace listener_detail {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// A listening socket on 127.0.0.1:`port` (0 picks a free port) with a queue of 128.
Result<UniqueFd> bind_loopback(uint16_t port);
// The port a bound socket listens on.
uint16_t bound_port(const UniqueFd& socket);
// Accepts and answers connections one at a time; never returns.
[[noreturn]] void serve_forever(UniqueFd socket, const std::string& code, std::shared_ptr<ExtSlot> slot);
// Bind, or the stderr line and return; then serve.
void run_on_port(uint16_t port, const std::string& code, std::shared_ptr<ExtSlot> slot);

}  // namespace listener_detail
}  // namespace brivel
