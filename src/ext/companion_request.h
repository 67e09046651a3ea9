// One request to the companion listener, from its bytes to its answer, apart from the socket: the
// listener feeds it a receive function, tests and the fuzzer feed it bytes from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ext/ext_slot.h"

namespace brivel {

inline constexpr uint16_t kCompanionPort = 47613;
inline constexpr std::string_view kAcceptedHosts[] = {"127.0.0.1:47613", "localhost:47613"};
inline constexpr std::string_view kOriginPrefix = "chrome-extension://";
inline constexpr uint64_t kMaxBodyBytes = 262'144;
inline constexpr size_t kReadBufferBytes = 8'192;
// Bounds that keep one slow or hostile client from holding the only connection slot.
inline constexpr size_t kMaxLineBytes = 8'192;
inline constexpr size_t kMaxHeaderLines = 100;

// Reads a request through a buffer of kReadBufferBytes. `receive` fills up to `capacity` bytes and
// returns how many it read, 0 at the end of the stream, or -1 on an error or time-out.
class RequestReader {
 public:
  using Receive = std::function<long(char* buffer, size_t capacity)>;
  explicit RequestReader(Receive receive);

  // One line up to and including "\n", or what is left before the end of the stream ("" once
  // nothing is). Nothing on a read error, or when the line exceeds `max_bytes`.
  std::optional<std::string> read_line(size_t max_bytes);
  // Exactly `count` bytes; nothing on a read error or an early end of the stream.
  std::optional<std::string> read_exact(size_t count);

 private:
  long fill();  // one receive into the buffer; its result

  Receive receive_;
  std::string buffer_;
  size_t start_ = 0;  // first unread byte of buffer_
};

// What the listener keeps of a request's first line and headers.
struct RequestHead {
  std::string method;
  std::string path;
  std::string host;
  std::string origin;
  std::string token;
  uint64_t content_length = 0;

  bool operator==(const RequestHead&) const = default;
};

// Reads the request line and the headers. Nothing when the request cannot be read: a read error or
// time-out, a line that is not UTF-8, a line over kMaxLineBytes, or more than kMaxHeaderLines.
std::optional<RequestHead> read_request_head(RequestReader& reader);

// A decimal number with an optional leading "+"; anything else, or a value past 64 bits, is 0.
uint64_t parse_content_length(std::string_view value);

struct Answer {
  std::string_view status;  // "200 OK"
  std::string_view body;    // {"ok":true}

  bool operator==(const Answer&) const = default;
};

inline constexpr Answer kForbidden{"403 Forbidden", R"({"ok":false})"};
inline constexpr Answer kNotFound{"404 Not Found", R"({"ok":false})"};
inline constexpr Answer kBadRequest{"400 Bad Request", R"({"ok":false})"};
inline constexpr Answer kPong{"200 OK", R"({"ok":true,"app":"Brivel"})"};
inline constexpr Answer kAccepted{"200 OK", R"({"ok":true})"};

// The bytes of one answer: status line, the three headers, an empty line and the body.
std::string format_response(const Answer& answer);

// Reads one request and answers it through `respond` (called at most once; not at all when the
// request cannot be read in full). An accepted text post updates `slot` and is answered while the
// slot is still locked, so the companion's "ok" means the record is in place.
void serve_request(RequestReader& reader, std::string_view code, ExtSlot& slot,
                   const std::function<void(const Answer&)>& respond);

}  // namespace brivel
