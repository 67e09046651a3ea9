#include "platform/atspi_reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "lib/json_bounded.h"

extern char** environ;

namespace brivel {

namespace {

constexpr int kFailuresBeforeNotice = 3;
constexpr std::chrono::seconds kSecondPause{3};
constexpr std::chrono::seconds kLongestPause{60};
constexpr size_t kKeptErrorBytes = 4096;

// The pause before the next start after `failures` in a row: none after one, then doubling.
std::chrono::steady_clock::duration pause_after(int failures) {
  if (failures < 2) return {};
  return std::min<std::chrono::steady_clock::duration>(kLongestPause, kSecondPause * (1LL << std::min(failures - 2, 8)));
}

std::string first_line(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty()) return line.substr(0, 300);
    begin = end + 1;
  }
  return {};
}

}  // namespace

ReaderProcess::ReaderProcess(std::filesystem::path helper, std::chrono::milliseconds time_out,
                             std::function<void(const std::string&)> say, Clock now)
    : helper_(std::move(helper)), time_out_(time_out), say_(std::move(say)), now_(std::move(now)) {
  if (!say_) say_ = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

ReaderProcess::~ReaderProcess() { stop(); }

bool ReaderProcess::start() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  const pid_t self = ::getpid();
  const std::string parent = std::to_string(self);
  const std::string path = helper_.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
  // As posix_spawn does it, with the kernel told to kill the child when this thread ends, before the
  // child runs a single instruction of the helper: then no state it is in (stopped, waiting on a hung
  // application) outlives the program, however the program ends. No handler of ours may run in the
  // child, which shares our memory until it executes the helper: every signal stays blocked till then.
  sigset_t all;
  sigset_t old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // The child's own failure to start, told through the memory it shares with us until it is gone.
  volatile int failed = 0;
  const pid_t child = ::vfork();
  if (child == 0) {
    // The program may have ended before the child could ask (it has another parent then).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self) ::_exit(127);
    const auto place = [](int from, int to) { return from == to ? ::fcntl(from, F_SETFD, 0) : ::dup2(from, to); };
    if (place(pair[1], 0) < 0 || place(pair[1], 1) < 0 || place(errors[1], 2) < 0) {
      failed = 1;
      ::_exit(127);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::execve(path.c_str(), argv, environ);
    failed = 1;
    ::_exit(127);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(pair[1]);
  ::close(errors[1]);
  if (child > 0 && failed) ::waitpid(child, nullptr, 0);
  if (child < 0 || failed) {
    ::close(pair[0]);
    ::close(errors[0]);
    pid_ = -1;
    return false;
  }
  pid_ = child;
  socket_ = pair[0];
  errors_ = errors[0];
  ::fcntl(errors_, F_SETFL, O_NONBLOCK);
  pending_.clear();
  said_.clear();
  return true;
}

void ReaderProcess::keep_errors() {
  char buffer[4096];
  while (errors_ >= 0) {
    const ssize_t got = ::read(errors_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      ::close(errors_);
      errors_ = -1;
      return;
    }
    said_.append(buffer, std::min(static_cast<size_t>(got), kKeptErrorBytes - std::min(kKeptErrorBytes, said_.size())));
  }
}

void ReaderProcess::stop(Failure failure) {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  int status = 0;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  keep_errors();  // all of it is there once the helper has ended
  if (errors_ >= 0) ::close(errors_);
  errors_ = -1;
  if (failure == Failure::None) return;

  ++failures_;
  next_start_ = now_() + pause_after(failures_);
  if (told_ || failures_ < kFailuresBeforeNotice) return;
  told_ = true;
  std::string how;
  if (failure == Failure::NotStarted) {
    how = "could not be started";
  } else if (failure == Failure::Silent) {
    how = "gave no answer within " + std::to_string(time_out_.count()) + " ms";
  } else if (WIFSIGNALED(status)) {
    how = "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
  } else {
    how = "ended with exit code " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  const std::string said = first_line(said_);
  say_("reading other applications is off: " + helper_.filename().string() + " " + how + ", " +
       std::to_string(failures_) + " times in a row" + (said.empty() ? "" : "; it said: " + said));
}

std::optional<FrontText> ReaderProcess::read() {
  if (socket_ < 0) {
    if (now_() < next_start_) return std::nullopt;
    if (!start()) {
      stop(Failure::NotStarted);
      return std::nullopt;
    }
  }
  // MSG_NOSIGNAL: a helper that has died must not end this process with SIGPIPE.
  if (::send(socket_, "\n", 1, MSG_NOSIGNAL) != 1) {
    stop(Failure::Ended);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + time_out_;
  Failure failure = Failure::Silent;
  for (;;) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      failures_ = 0;
      return parse_front_text_line(line);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Its standard error is read as it comes, so a helper that writes much never blocks on it.
    pollfd ready[2] = {{socket_, POLLIN, 0}, {errors_, POLLIN, 0}};
    const int polled = ::poll(ready, errors_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    if (errors_ >= 0 && ready[1].revents != 0) keep_errors();
    if (ready[0].revents == 0) continue;
    char buffer[65536];
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      failure = Failure::Ended;
      break;
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
  // Late, dead or silent: start afresh next time so no stale answer is taken for a new one.
  stop(failure);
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
