// The listener over real loopback sockets: one listener per test process on a free port.
#include "ext/companion_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "ext/companion_request.h"

namespace brivel {
namespace {

using namespace std::chrono_literals;
using listener_detail::UniqueFd;
using Clock = std::chrono::steady_clock;

// The pairing code the suite's listener is started with; kToken carries it and the wrong-code
// cases vary it.
const std::string kCode = "0123456789abcdef0123456789abcdef";

// Whole responses are compared byte for byte, so any change to a status line, a header or the
// order of headers fails the table; each Content-Length is its body's length, 26 here.
const std::string kPongBytes =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"
    R"({"ok":true,"app":"Brivel"})";
const std::string kAcceptedBytes =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
    R"({"ok":true})";
const std::string kForbiddenBytes =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    R"({"ok":false})";
const std::string kNotFoundBytes =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    R"({"ok":false})";
const std::string kBadRequestBytes =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    R"({"ok":false})";
// Empty: what read_all returns when the listener closes without writing anything.
const std::string kNoAnswer;

// All tests share one listener thread and one slot for the whole process, so each test must start
// from an empty record.
class CompanionListener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Port 0 lets the system pick a free port, read back before the socket moves into the thread;
    // connections made before the thread reaches accept wait in the listen queue.
    auto socket = listener_detail::bind_loopback(0);
    ASSERT_TRUE(socket.ok()) << socket.error().message;
    port_ = listener_detail::bound_port(socket.value());
    slot_ = create_ext_slot();
    // Detached because serve_forever never returns; the thread lives until the process ends.
    std::thread(listener_detail::serve_forever, std::move(socket.value()), kCode, slot_).detach();
  }

  // The slot outlives each test, so a record left by one test would otherwise show in the next.
  void SetUp() override {
    std::lock_guard lock(slot_->mutex);
    slot_->record.reset();
  }

  static UniqueFd connect_to_listener() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    timeval limit{20, 0};  // a hung listener fails the test instead of hanging it
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

  static void send_bytes(const UniqueFd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;  // the listener may close early; what it answered is what counts
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // Everything the listener writes until it closes the connection ("" when it closes unanswered).
  static std::string read_all(const UniqueFd& fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
      // recv gives 0 when the listener closes and -1 once the 20-second receive limit passes; both
      // end the read with what came so far.
      ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

  static std::string exchange(std::string_view request) {
    // A fresh connection per request, since the listener closes each connection after at most one
    // answer.
    UniqueFd fd = connect_to_listener();
    send_bytes(fd, request);
    return read_all(fd);
  }

  // A copy, so a record taken earlier can be compared with one taken after later posts.
  static std::optional<ExtRecord> record() { return copy_ext_record(*slot_); }

  // Static so the static helpers and the suite set-up share them; port_ stays 0 until set-up
  // binds.
  static inline uint16_t port_ = 0;
  static inline std::shared_ptr<ExtSlot> slot_;
};

// A request with the given line, extra header lines (each without its line end) and body.
std::string request(std::string_view line, std::initializer_list<std::string_view> headers,
                    std::string_view body = "") {
  std::string out(line);
  out += "\r\n";
  for (auto h : headers) {
    out += h;
    out += "\r\n";
  }
  // The blank line ends the header block; the body follows with no line end of its own.
  out += "\r\n";
  out += body;
  return out;
}

// Host must name the fixed port 47613 even though the suite listens on another port; the cases
// below show that a missing port or another port is refused.
const std::string kHost = "Host: 127.0.0.1:47613";
const std::string kOrigin = "Origin: chrome-extension://abcdefghijklmnop";
const std::string kToken = "x-brv-token: " + kCode;

std::string length_header(size_t n) { return "Content-Length: " + std::to_string(n); }

// Content-Length always matches the body, so these posts differ only in their payload.
std::string text_post(std::string_view body) {
  const std::string length = length_header(body.size());
  return request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, length}, body);
}

// Each case expects the exact bytes of one response, or none; the groups cover the access checks,
// header parsing, routes, text posts and unreadable requests.
TEST_F(CompanionListener, AnswersByRequest) {
  const std::string good_body = R"({"hash":"a","text":"hello"})";
  const std::string good_length = length_header(good_body.size());
  // A body of exactly the largest size: the hash plus padding in an unknown key.
  std::string largest = R"({"hash":"big","pad":")";
  // Worked: the prefix is 21 bytes, the padding kMaxBodyBytes minus 23, and the closing quote and
  // brace 2, giving exactly kMaxBodyBytes.
  largest += std::string(kMaxBodyBytes - largest.size() - 2, 'x') + "\"}";
  ASSERT_EQ(largest.size(), kMaxBodyBytes);
  const std::string long_value(kMaxLineBytes - 2 - 8, 'v');  // "X-Long: " + value + CRLF = 8 KiB
  // kMaxHeaderLines minus 3 fillers plus the three needed headers make exactly kMaxHeaderLines
  // lines; the copy below gets one filler more at its front, so the needed headers still come
  // last.
  std::vector<std::string> hundred(kMaxHeaderLines - 3, "X-Filler: 1");
  hundred.insert(hundred.end(), {kHost, kOrigin, kToken});
  std::vector<std::string> hundred_and_one = hundred;
  hundred_and_one.insert(hundred_and_one.begin(), "X-Filler: 0");

  struct Case {
    const char* name;
    std::string request;
    // A reference to one of the response constants above, which outlive the table.
    const std::string& answer;
  };
  // Like request, but with the header lines in a vector, for the long filler lists.
  auto ping_with = [](const std::vector<std::string>& lines) {
    std::string out = "GET /v1/ping HTTP/1.1\r\n";
    for (auto& l : lines) out += l + "\r\n";
    return out + "\r\n";
  };
  // The expectations fix the order of checks: Host, Origin and code come before the route, so a
  // wrong code on an unknown route is 403 and a right one 404, and a body over the bound is
  // refused as 404 before any body is read.
  const Case cases[] = {
      // Host, Origin and code.
      {"ping", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken}), kPongBytes},
      {"ping via localhost", request("GET /v1/ping HTTP/1.1", {"Host: localhost:47613", kOrigin, kToken}), kPongBytes},
      {"host in capitals", request("GET /v1/ping HTTP/1.1", {"Host: LOCALHOST:47613", kOrigin, kToken}), kForbiddenBytes},
      {"host without port", request("GET /v1/ping HTTP/1.1", {"Host: 127.0.0.1", kOrigin, kToken}), kForbiddenBytes},
      {"host on another port", request("GET /v1/ping HTTP/1.1", {"Host: 127.0.0.1:47614", kOrigin, kToken}), kForbiddenBytes},
      {"no host", request("GET /v1/ping HTTP/1.1", {kOrigin, kToken}), kForbiddenBytes},
      {"bare extension origin", request("GET /v1/ping HTTP/1.1", {kHost, "Origin: chrome-extension://", kToken}), kPongBytes},
      {"origin of another scheme", request("GET /v1/ping HTTP/1.1", {kHost, "Origin: moz-extension://abc", kToken}), kForbiddenBytes},
      {"origin scheme in capitals", request("GET /v1/ping HTTP/1.1", {kHost, "Origin: Chrome-extension://abc", kToken}), kForbiddenBytes},
      {"origin cut short", request("GET /v1/ping HTTP/1.1", {kHost, "Origin: chrome-extension:/", kToken}), kForbiddenBytes},
      {"no origin", request("GET /v1/ping HTTP/1.1", {kHost, kToken}), kForbiddenBytes},
      {"wrong code", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, "x-brv-token: " + std::string(32, '0')}), kForbiddenBytes},
      {"code with a byte more", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken + "0"}), kForbiddenBytes},
      {"code cut short", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken.substr(0, kToken.size() - 1)}), kForbiddenBytes},
      {"no code", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin}), kForbiddenBytes},
      {"values trimmed", request("GET /v1/ping HTTP/1.1", {"Host:   127.0.0.1:47613\t", "Origin:chrome-extension://x ", "x-brv-token:\t" + kCode + "  "}), kPongBytes},
      // Header names and lines.
      {"header names in any case", request("GET /v1/ping HTTP/1.1", {"hOsT: 127.0.0.1:47613", "ORIGIN: chrome-extension://a", "X-Brv-Token: " + kCode}), kPongBytes},
      {"line without colon skipped", request("GET /v1/ping HTTP/1.1", {"nonsense line", kHost, kOrigin, kToken}), kPongBytes},
      {"later header replaces earlier", request("GET /v1/ping HTTP/1.1", {"Host: example.com", kHost, kOrigin, kToken}), kPongBytes},
      {"later bad header replaces good", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken, "Host: example.com"}), kForbiddenBytes},
      {"bare line feeds", "GET /v1/ping HTTP/1.1\n" + kHost + "\n" + kOrigin + "\n" + kToken + "\n\n", kPongBytes},
      {"protocol version ignored", request("GET /v1/ping HTTP/1.0", {kHost, kOrigin, kToken}), kPongBytes},
      {"line of 8 KiB", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken, "X-Long: " + long_value}), kPongBytes},
      {"100 header lines", ping_with(hundred), kPongBytes},
      // Routes.
      {"ping with a query string", request("GET /v1/ping?x=1 HTTP/1.1", {kHost, kOrigin, kToken}), kNotFoundBytes},
      {"query string, wrong code", request("GET /v1/ping?x=1 HTTP/1.1", {kHost, kOrigin, "x-brv-token: nope"}), kForbiddenBytes},
      {"post to ping", request("POST /v1/ping HTTP/1.1", {kHost, kOrigin, kToken, "Content-Length: 0"}), kNotFoundBytes},
      {"post to ping, wrong code", request("POST /v1/ping HTTP/1.1", {kHost, kOrigin, "x-brv-token: nope"}), kForbiddenBytes},
      {"get of text", request("GET /v1/text HTTP/1.1", {kHost, kOrigin, kToken}), kNotFoundBytes},
      {"method in small letters", request("get /v1/ping HTTP/1.1", {kHost, kOrigin, kToken}), kNotFoundBytes},
      {"unknown path", request("GET / HTTP/1.1", {kHost, kOrigin, kToken}), kNotFoundBytes},
      {"empty request line", request("", {kHost, kOrigin, kToken}), kNotFoundBytes},
      {"nothing at all", "\r\n\r\n", kForbiddenBytes},
      // Text posts.
      {"text post", text_post(good_body), kAcceptedBytes},
      {"length with a plus", request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, "Content-Length: +" + std::to_string(good_body.size())}, good_body), kAcceptedBytes},
      {"largest body", text_post(largest), kAcceptedBytes},
      {"body over the bound, unread", request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, length_header(kMaxBodyBytes + 1)}), kNotFoundBytes},
      {"huge declared length, unread", request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, "Content-Length: 18446744073709551615"}), kNotFoundBytes},
      {"invalid body", text_post(R"({"text":"no hash"})"), kBadRequestBytes},
      {"no length header", request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken}), kBadRequestBytes},
      {"zero length", request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, "Content-Length: 0"}), kBadRequestBytes},
      {"negative length counts as 0", request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, "Content-Length: -5"}, good_body), kBadRequestBytes},
      {"length past 64 bits counts as 0", request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, "Content-Length: 18446744073709551616"}, good_body), kBadRequestBytes},
      {"length not a number counts as 0", request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, "Content-Length: 1e3"}, good_body), kBadRequestBytes},
      {"post with a bad host", request("POST /v1/text HTTP/1.1", {"Host: evil.example", kOrigin, kToken, good_length}, good_body), kForbiddenBytes},
      // Requests that cannot be read: closed without an answer.
      {"line over 8 KiB", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken, "X-Long: " + long_value + "v"}), kNoAnswer},
      {"request line over 8 KiB", request("GET /v1/ping?" + std::string(kMaxLineBytes, 'q') + " HTTP/1.1", {kHost, kOrigin, kToken}), kNoAnswer},
      {"101 header lines", ping_with(hundred_and_one), kNoAnswer},
      {"header not UTF-8", request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken, "X-Bad: \xC3\x28"}), kNoAnswer},
  };
  // Each case uses its own connection; SCOPED_TRACE names the case in any failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(c.request), c.answer);
  }
}

// The steps share the slot and run in order: each expectation depends on what the earlier posts
// left there.
TEST_F(CompanionListener, TextPostsAndKeepalivesUpdateTheSlot) {
  // A keepalive before any text post answers ok and leaves the slot empty.
  EXPECT_EQ(exchange(text_post(R"({"hash":"a","keepalive":true})")), kAcceptedBytes);
  EXPECT_FALSE(record());

  // A body that is not a payload leaves the slot as it was.
  EXPECT_EQ(exchange(text_post(R"({"text":"no hash"})")), kBadRequestBytes);
  EXPECT_FALSE(record());

  const auto before_first = Clock::now();
  EXPECT_EQ(exchange(text_post(R"({"hash":"a","text":"first","site":"mail.example","title":"Inbox"})")),
            kAcceptedBytes);
  auto first = record();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->hash, "a");
  // For this object payload the record gets pid 0, bundle chrome-extension and kind page, none of
  // which the body sends.
  EXPECT_EQ(first->pid, 0);
  EXPECT_EQ(first->bundle, "chrome-extension");
  EXPECT_EQ(first->kind, "page");
  EXPECT_EQ(first->app, "mail.example");
  EXPECT_EQ(first->window, "Inbox");
  EXPECT_EQ(first->text, "first");
  // refreshed is stamped when the post is taken, so it is at or after the time read just before
  // the exchange.
  EXPECT_GE(first->refreshed, before_first);

  // A keepalive of the same hash refreshes the time only.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(exchange(text_post(R"({"hash":"a","keepalive":true,"text":"ignored"})")), kAcceptedBytes);
  auto refreshed = record();
  ASSERT_TRUE(refreshed);
  EXPECT_GT(refreshed->refreshed, first->refreshed);
  // The whole record must equal the first with only refreshed changed, which shows the keepalive's
  // text was not stored.
  auto expected = *first;
  expected.refreshed = refreshed->refreshed;
  EXPECT_EQ(*refreshed, expected);

  // A keepalive of another hash changes nothing and still answers ok.
  EXPECT_EQ(exchange(text_post(R"({"hash":"b","keepalive":true})")), kAcceptedBytes);
  EXPECT_EQ(record(), refreshed);

  // A text post replaces the record, also for the same hash; the companion's kind is kept.
  std::this_thread::sleep_for(10ms);
  // The array form: by the checks below, its third to sixth entries land in kind, app, window and
  // text.
  EXPECT_EQ(exchange(text_post(R"(["a",false,"mail","s","t","second"])")), kAcceptedBytes);
  auto second = record();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, "mail");
  EXPECT_EQ(second->app, "s");
  EXPECT_EQ(second->window, "t");
  EXPECT_EQ(second->text, "second");
  EXPECT_GT(second->refreshed, refreshed->refreshed);
}

// The listener serves one connection at a time, so a client that never sends delays every client
// queued after it.
TEST_F(CompanionListener, SilentClientIsDroppedAfterTheReceiveTimeOutAndTheNextIsServed) {
  const auto start = Clock::now();
  // Connects and sends nothing, holding the listener until its 3-second receive time-out.
  UniqueFd silent = connect_to_listener();
  // Queued behind the silent client: one connection at a time.
  auto next = std::async(std::launch::async, [] {
    auto answer = exchange(request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken}));
    return std::make_pair(answer, Clock::now());
  });
  EXPECT_EQ(read_all(silent), kNoAnswer);
  const auto dropped = Clock::now();
  auto [answer, answered] = next.get();
  EXPECT_EQ(answer, kPongBytes);
  // 100 ms below the 3-second time-out, as slack for timer rounding.
  EXPECT_GE(dropped - start, 2900ms);
  // The queued client waited out the silent one's time-out. (Compared with the time-out itself, not
  // with when this thread saw the drop, which a busy machine may tell late.)
  EXPECT_GE(answered - start, 2900ms);
}

// A 2-second pause is under the 3-second receive time-out, and each receive waits afresh, so the
// split request is still answered.
TEST_F(CompanionListener, PauseUnderTheReceiveTimeOutIsWaitedFor) {
  UniqueFd fd = connect_to_listener();
  send_bytes(fd, "GET /v1/ping HTTP/1.1\r\n" + kHost + "\r\n");
  std::this_thread::sleep_for(2s);
  send_bytes(fd, kOrigin + "\r\n" + kToken + "\r\n\r\n");
  EXPECT_EQ(read_all(fd), kPongBytes);
}

TEST_F(CompanionListener, TricklingClientIsDroppedWithinTheRequestBound) {
  const auto start = Clock::now();
  UniqueFd fd = connect_to_listener();
  send_bytes(fd, "GET /v1/ping HTTP/1.1\r\n");
  // One byte a second never trips the receive time-out; only the whole-request bound ends it. The
  // trickle outlasts that bound by far, so a drop well before its end is the bound's work even when
  // a busy machine tells it late.
  auto trickle = std::async(std::launch::async, [&fd] {
    for (int i = 0; i < 40; ++i) {
      if (::send(fd.get(), "x", 1, MSG_NOSIGNAL) <= 0) return;
      std::this_thread::sleep_for(1s);
    }
  });
  EXPECT_EQ(read_all(fd), kNoAnswer);
  const auto dropped = Clock::now() - start;
  ::shutdown(fd.get(), SHUT_RDWR);
  trickle.get();
  // The bounds bracket the 10-second request deadline: 9 s allows for timer slack, and 30 s is
  // well short of the 40-second trickle.
  EXPECT_LT(dropped, 30s);
  EXPECT_GE(dropped, 9s);
  // A dropped client leaves the listener serving the next connection.
  EXPECT_EQ(exchange(request("GET /v1/ping HTTP/1.1", {kHost, kOrigin, kToken})), kPongBytes);
}

TEST_F(CompanionListener, BodyCutShortClosesWithoutAnswer) {
  UniqueFd fd = connect_to_listener();
  // Declares 50 bytes but sends the 12-byte body, then closes the write half so the listener reads
  // end of stream before the body is complete.
  send_bytes(fd, request("POST /v1/text HTTP/1.1", {kHost, kOrigin, kToken, "Content-Length: 50"}, R"({"hash":"a"})"));
  ::shutdown(fd.get(), SHUT_WR);
  EXPECT_EQ(read_all(fd), kNoAnswer);
  // Nothing of the partial body reaches the slot.
  EXPECT_FALSE(record());
}

TEST(CompanionListenerPort, TakenPortWritesTheLineAndReturns) {
  // The held socket keeps the port busy for the whole test, so run_on_port's bind fails even with
  // SO_REUSEADDR set.
  auto taken = listener_detail::bind_loopback(0);
  ASSERT_TRUE(taken.ok()) << taken.error().message;
  const uint16_t port = listener_detail::bound_port(taken.value());
  // Captures standard error through gtest's internal helper to compare the exact line, which names
  // the test's port rather than 47613.
  testing::internal::CaptureStderr();
  listener_detail::run_on_port(port, kCode, create_ext_slot());  // returns instead of serving
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Brivel: extension port " + std::to_string(port) + " busy; extension channel off\n");
}

}  // namespace
}  // namespace brivel
