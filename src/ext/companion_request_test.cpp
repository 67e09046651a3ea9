/*
 * Tests the request reader and head parser on bytes fed from memory in chunks of several sizes.
 * They check that chunking never changes the parsed head, and that end of stream, read errors and
 * invalid UTF-8 give the results read_request_head documents. from_memory builds the receive
 * function, and its read position is held in a shared_ptr so every copy of the Receive advances
 * one offset.
 */
#include "ext/companion_request.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

// A receive function over `bytes` that hands out at most `chunk` bytes a call, then the end of the
// stream, or a read error when `fail_at_end`.
RequestReader::Receive from_memory(std::string bytes, size_t chunk, bool fail_at_end = false) {
  // A shared counter is used because the lambda is not mutable, and copies of the std::function
  // must move through the bytes together.
  auto pos = std::make_shared<size_t>(0);
  return [bytes = std::move(bytes), chunk, fail_at_end, pos](char* buffer, size_t capacity) -> long {
    const size_t n = std::min({chunk, capacity, bytes.size() - *pos});
    // Once the bytes run out, every later call reports the same end or error.
    if (n == 0) return fail_at_end ? -1 : 0;
    bytes.copy(buffer, n, *pos);
    *pos += n;
    return static_cast<long>(n);
  };
}

TEST(ParseContentLength, Values) {
  struct Case {
    std::string_view value;
    uint64_t expected;
  };
  // The cases cover leading zeros, the largest 64-bit value and the first value past it (which
  // gives 0), and any sign or character other than a single leading plus.
  const Case cases[] = {
      {"0", 0},
      {"12", 12},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},
      {"99999999999999999999999", 0},
      {"", 0},
      {"+", 0},
      {"-1", 0},
      {"++1", 0},
      {"1 2", 0},
      {"12a", 0},
      {"0x10", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_length(c.value), c.expected) << "value «" << c.value << "»";
  }
}

TEST(ReadRequestHead, SameHeadWhateverTheChunking) {
  // Odd name case, a space before a colon, values with surrounding and inner spaces or colons, and
  // a plus-signed length must all parse the same at every chunk size.
  const std::string bytes =
      "POST  /v1/text\tHTTP/1.1\r\n"
      "X-Other: 1\r\n"
      "HOST : 127.0.0.1:47613 \r\n"
      "Origin:chrome-extension://id\r\n"
      "x-brv-token:  abc:def \r\n"
      "content-length: +42\r\n"
      "\r\n"
      "body";
  const RequestHead expected{"POST", "/v1/text", "127.0.0.1:47613", "chrome-extension://id", "abc:def", 42};
  // A chunk of 1 drives read_line through many fills, while kReadBufferBytes delivers the whole
  // request in one receive.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{17}, kReadBufferBytes}) {
    SCOPED_TRACE(chunk);
    RequestReader reader(from_memory(bytes, chunk));
    auto head = read_request_head(reader);
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, expected);
    EXPECT_EQ(reader.read_exact(4), "body");  // what was buffered past the head is not lost
    EXPECT_FALSE(reader.read_exact(1));
  }
}

TEST(ReadRequestHead, EndsAndFailures) {
  struct Case {
    const char* name;
    std::string bytes;
    bool fail_at_end;
    bool read;  // a head comes back
  };
  // Chunks of 5 split lines mid-way. An empty stream still yields a head, because its empty
  // request line and empty header line end reading without an error.
  const Case cases[] = {
      {"end of stream ends the headers", "GET /v1/ping\r\nHost: h\r\n", false, true},
      {"last header without a line end", "GET /v1/ping\r\nHost: h", false, true},
      {"nothing at all", "", false, true},
      {"read error in the request line", "GET /v1/pi", true, false},
      {"read error in the headers", "GET /v1/ping\r\nHost: h\r\n", true, false},
      {"non-breaking space splits the request line", "GET\xC2\xA0/v1/ping\r\n\r\n", false, true},
      {"request line not UTF-8", "GET /\xFF\r\n\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestReader reader(from_memory(c.bytes, 5, c.fail_at_end));
    EXPECT_EQ(read_request_head(reader).has_value(), c.read);
  }
  // The no-break space separates method and path here as well, and the header after that line is
  // still read.
  RequestReader reader(from_memory("GET\xC2\xA0/v1/ping HTTP/1.1\r\nHost: h\r\n", 64));
  auto head = read_request_head(reader);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->path, "/v1/ping");
  EXPECT_EQ(head->host, "h");
}

TEST(FormatResponse, StatusHeadersAndBody) {
  // The Content-Length of 12 is the byte length of the {"ok":false} body.
  EXPECT_EQ(format_response(kBadRequest),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
            "Connection: close\r\n\r\n{\"ok\":false}");
}

}  // namespace
}  // namespace brivel
