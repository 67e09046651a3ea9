/*
 * Turns the bytes of one companion request into an answer. RequestReader buffers whatever a
 * receive function hands out, read_request_head reads the request line and headers through it, and
 * serve_request checks host, origin and pairing code before routing to ping or the text post.
 * read_line and read_exact share the reader's buffer and start_ offset, so bytes buffered past the
 * blank line are still read as the body. A text post that parses replaces the slot's record under
 * its mutex, and the answer is sent before the lock is released.
 */
#include "ext/companion_request.h"

#include <algorithm>
#include <chrono>

#include "ext/pairing_code.h"
#include "ext/payload.h"
#include "lib/text_utf8.h"

namespace brivel {
namespace {

// Length of the white-space character (Unicode White_Space) that `s` starts with, or 0.
size_t white_space_prefix(std::string_view s) {
  // Each entry is the whole UTF-8 encoding of one multi-byte white-space character, so a lone lead
  // or continuation byte never counts as white space.
  static constexpr std::string_view kMultiByte[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (s.empty()) return 0;
  const char c = s[0];
  // Tab through carriage return covers tab, line feed, vertical tab, form feed and carriage
  // return, all one byte long.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view w : kMultiByte) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

// The next run of non-white-space in `line` from `pos`, moving `pos` past it; empty when none.
std::string_view next_word(std::string_view line, size_t& pos) {
  // Skipping goes by whole characters, so a two-byte no-break space between method and path
  // separates them just as a space does.
  while (pos < line.size()) {
    size_t n = white_space_prefix(line.substr(pos));
    if (n == 0) break;
    pos += n;
  }
  size_t begin = pos;
  while (pos < line.size() && white_space_prefix(line.substr(pos)) == 0) ++pos;
  // When only white space remains, begin equals the line size and the word is empty, so a request
  // line without a path leaves the path empty.
  return line.substr(begin, pos - begin);
}

// Only A to Z are lowered and every other byte passes through, so header names compare without
// case only in ASCII.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Byte-exact match against the listed values, so a host in another case or without the port is
// refused.
bool host_accepted(std::string_view host) {
  return std::find(std::begin(kAcceptedHosts), std::end(kAcceptedHosts), host) != std::end(kAcceptedHosts);
}

void apply_payload(ExtSlot& slot, Payload&& payload) {
  const auto now = std::chrono::steady_clock::now();
  if (payload.keepalive) {
    // A keepalive only keeps a record of the same page usable; it never creates or replaces one.
    if (slot.record && slot.record->hash == payload.hash) slot.record->refreshed = now;
    return;
  }
  ExtRecord record;
  record.hash = std::move(payload.hash);
  // Defaulting here keeps a stored record's kind never empty.
  record.kind = payload.kind.empty() ? "page" : std::move(payload.kind);
  record.app = std::move(payload.site);
  record.window = std::move(payload.title);
  record.text = std::move(payload.text);
  record.refreshed = now;
  // The record is replaced in one assignment, as ExtSlot requires.
  slot.record = std::move(record);
}

}  // namespace

RequestReader::RequestReader(Receive receive) : receive_(std::move(receive)) {}

// Consumed bytes are dropped first, so the buffer holds only unread bytes plus one receive.
// Example: 8192 buffered with start_ at 8000 leaves 192, and the buffer grows to 192 + 8192 for
// the receive. A negative result adds nothing.
long RequestReader::fill() {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const size_t used = buffer_.size();
  buffer_.resize(used + kReadBufferBytes);
  const long got = receive_(buffer_.data() + used, kReadBufferBytes);
  buffer_.resize(used + static_cast<size_t>(std::max(got, 0L)));
  return got;
}

std::optional<std::string> RequestReader::read_line(size_t max_bytes) {
  size_t scanned = 0;  // bytes after start_ known to hold no line end
  for (;;) {
    // The search resumes past bytes already scanned, so many small receives do not rescan the line
    // from its start.
    const size_t newline = buffer_.find('\n', start_ + scanned);
    if (newline != std::string::npos) {
      const size_t length = newline + 1 - start_;
      if (length > max_bytes) return std::nullopt;
      std::string line = buffer_.substr(start_, length);
      start_ += length;
      return line;
    }
    scanned = buffer_.size() - start_;
    // Reading stops once the unterminated part exceeds max_bytes, which bounds unread data at
    // about max_bytes plus one receive.
    if (scanned > max_bytes) return std::nullopt;
    const long got = fill();
    if (got < 0) return std::nullopt;
    // At the end of the stream the unterminated rest is the line. start_ moves to the end, so the
    // next call returns an empty string, which ends the headers.
    if (got == 0) {
      std::string rest = buffer_.substr(start_);
      start_ = buffer_.size();
      return rest;
    }
  }
}

// Buffered bytes are used first, and the rest are received straight into the result.
std::optional<std::string> RequestReader::read_exact(size_t count) {
  std::string out;
  out.reserve(count);
  const size_t buffered = std::min(count, buffer_.size() - start_);
  out.append(buffer_, start_, buffered);
  start_ += buffered;
  while (out.size() < count) {
    const size_t used = out.size();
    out.resize(count);
    const long got = receive_(out.data() + used, count - used);
    if (got <= 0) return std::nullopt;
    out.resize(used + static_cast<size_t>(got));
  }
  return out;
}

// Example: "+42" gives 42. For "18446744073709551616" the check fails at the last digit, because n
// times ten plus 6 would pass UINT64_MAX, so the result is 0.
uint64_t parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return 0;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<RequestHead> read_request_head(RequestReader& reader) {
  RequestHead head;
  auto request_line = reader.read_line(kMaxLineBytes);
  if (!request_line || !is_valid_utf8(*request_line)) return std::nullopt;
  size_t pos = 0;
  head.method = next_word(*request_line, pos);
  head.path = next_word(*request_line, pos);

  // The end check comes before the limit check, so exactly kMaxHeaderLines headers are accepted
  // and one more fails.
  for (size_t lines = 0;; ++lines) {
    auto line = reader.read_line(kMaxLineBytes);
    if (!line || !is_valid_utf8(*line)) return std::nullopt;
    if (line->empty() || *line == "\n" || *line == "\r\n") break;
    if (lines == kMaxHeaderLines) return std::nullopt;
    const size_t colon = line->find(':');
    // A line without a colon is skipped, but it still counts toward the limit.
    if (colon == std::string::npos) continue;
    // Only the first colon splits, so a value such as "abc:def" keeps its inner colons. A name
    // with a space before the colon still matches after trimming.
    const std::string name = ascii_lower(trim_unicode_white_space(std::string_view(*line).substr(0, colon)));
    const std::string_view value = trim_unicode_white_space(std::string_view(*line).substr(colon + 1));
    // A repeated header overwrites the earlier value.
    if (name == "host") {
      head.host = value;
    } else if (name == "origin") {
      head.origin = value;
    } else if (name == "x-brv-token") {
      head.token = value;
    } else if (name == "content-length") {
      head.content_length = parse_content_length(value);
    }
  }
  return head;
}

std::string format_response(const Answer& answer) {
  std::string out = "HTTP/1.1 ";
  out += answer.status;
  out += "\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(answer.body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += answer.body;
  return out;
}

void serve_request(RequestReader& reader, std::string_view code, ExtSlot& slot,
                   const std::function<void(const Answer&)>& respond) {
  auto head = read_request_head(reader);
  // An unreadable head gets no answer at all.
  if (!head) return;

  // All three checks come before routing, so even a ping needs the pairing code.
  if (!host_accepted(head->host) || !head->origin.starts_with(kOriginPrefix) ||
      !pairing_codes_equal(head->token, code)) {
    respond(kForbidden);
    return;
  }
  if (head->method == "GET" && head->path == "/v1/ping") {
    respond(kPong);
    return;
  }
  if (head->method != "POST" || head->path != "/v1/text") {
    respond(kNotFound);
    return;
  }
  // Refused before any memory is set aside for the body, and without reading it.
  if (head->content_length > kMaxBodyBytes) {
    respond(kNotFound);
    return;
  }
  auto body = reader.read_exact(static_cast<size_t>(head->content_length));
  // A body cut short gets no answer.
  if (!body) return;
  auto payload = parse_payload(*body);
  if (!payload) {
    respond(kBadRequest);
    return;
  }
  std::lock_guard lock(slot.mutex);
  apply_payload(slot, std::move(payload.value()));
  respond(kAccepted);
}

}  // namespace brivel
