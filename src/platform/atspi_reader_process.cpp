#include "platform/atspi_reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "lib/json_bounded.h"

extern char** environ;

namespace brivel {

ReaderProcess::ReaderProcess(std::filesystem::path helper, std::chrono::milliseconds time_out)
    : helper_(std::move(helper)), time_out_(time_out) {}

ReaderProcess::~ReaderProcess() { stop(); }

bool ReaderProcess::start() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  const std::string parent = std::to_string(::getpid());
  const std::string path = helper_.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
  const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    pid_ = -1;
    return false;
  }
  socket_ = pair[0];
  pending_.clear();
  return true;
}

void ReaderProcess::stop() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::optional<FrontText> ReaderProcess::read() {
  if (socket_ < 0 && !start()) return std::nullopt;
  // MSG_NOSIGNAL: a helper that has died must not end this process with SIGPIPE.
  if (::send(socket_, "\n", 1, MSG_NOSIGNAL) != 1) {
    stop();
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + time_out_;
  for (;;) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return parse_front_text_line(line);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{socket_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[65536];
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  // Late, dead or silent: start afresh next time so no stale answer is taken for a new one.
  stop();
  return std::nullopt;
}

std::filesystem::path reader_helper_path() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path{} : self.parent_path()) / "brivel-reader";
}

Status start_desktop_reader(Shell& shell, std::shared_ptr<Live> live, std::shared_ptr<ExtSlot> slot) {
  return start_reader(shell, std::move(live), std::move(slot), [] {
    // A reading is bounded by the helper's own call time-outs and walk budget; this only catches a
    // helper that is stuck for good.
    auto process = std::make_shared<ReaderProcess>(reader_helper_path(), std::chrono::seconds(10));
    return WindowReader([process] { return process->read(); });
  });
}

std::optional<FrontText> parse_front_text_line(const std::string& line) {
  const std::optional<Json> parsed = parse_json_bounded(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto pid = value.find("pid");
  if (pid == value.end() || !pid->is_number_integer()) return std::nullopt;
  const auto number = pid->get<int64_t>();
  if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  FrontText front;
  front.pid = static_cast<int32_t>(number);
  for (auto [key, field] : {std::pair{"bundle", &front.bundle}, {"kind", &front.kind}, {"app", &front.app},
                            {"window", &front.window}, {"text", &front.text}}) {
    std::optional<std::string> text = text_of(key);
    if (!text) return std::nullopt;
    *field = std::move(*text);
  }
  return front;
}

}  // namespace brivel
