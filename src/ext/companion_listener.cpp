#include "ext/companion_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "ext/companion_request.h"
#include "lib/spawn_thread.h"

namespace brivel {
namespace listener_detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReceiveTimeout{3'000};
// A client trickling bytes within the receive time-out is still cut off here.
constexpr std::chrono::milliseconds kRequestDeadline{10'000};

// One receive that waits at most the receive time-out, and never past the request's deadline.
long receive_before(int fd, Clock::time_point deadline, char* buffer, size_t capacity) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kReceiveTimeout).count()));
    if (ready == 0) return -1;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    const ssize_t got = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got < 0 ? -1 : static_cast<long>(got);
  }
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the peer went away; nothing to tell it
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

void serve_connection(UniqueFd connection, const std::string& code, ExtSlot& slot) {
  const int fd = connection.get();
  const auto deadline = Clock::now() + kRequestDeadline;
  RequestReader reader([fd, deadline](char* buffer, size_t capacity) {
    return receive_before(fd, deadline, buffer, capacity);
  });
  serve_request(reader, code, slot, [fd](const Answer& answer) { send_all(fd, format_response(answer)); });
  // The connection closes here, answered or not; the rest of the request is never read.
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<UniqueFd> bind_loopback(uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return make_error(std::strerror(errno));
  const int on = 1;
  // Lets a restarted program bind while the old connections linger in TIME_WAIT; a live listener
  // still keeps the port.
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 128) != 0) {
    return make_error(std::strerror(errno));
  }
  return socket;
}

uint16_t bound_port(const UniqueFd& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void serve_forever(UniqueFd socket, const std::string& code, std::shared_ptr<ExtSlot> slot) {
  for (;;) {
    UniqueFd connection(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      // Dropped; a short pause keeps a lasting failure (no free descriptors) from spinning.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    serve_connection(std::move(connection), code, *slot);
  }
}

void run_on_port(uint16_t port, const std::string& code, std::shared_ptr<ExtSlot> slot) {
  auto socket = bind_loopback(port);
  if (!socket) {
    std::fprintf(stderr, "Brivel: extension port %u busy; extension channel off\n", static_cast<unsigned>(port));
    std::fflush(stderr);
    return;
  }
  serve_forever(std::move(socket.value()), code, std::move(slot));
}

}  // namespace listener_detail

void run_companion_listener(std::string code, std::shared_ptr<ExtSlot> slot) {
  listener_detail::run_on_port(kCompanionPort, code, std::move(slot));
}

Status start_listener(const std::string& code, std::shared_ptr<ExtSlot> slot) {
  spawn_thread_or_die([code, slot = std::move(slot)]() mutable { run_companion_listener(code, std::move(slot)); });
  return Ok{};
}

}  // namespace brivel
