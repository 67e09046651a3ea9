// Test support: an HTTPS server on 127.0.0.1 whose certificate comes from a CA made at start, with
// routes that misbehave on request. Used by the download tests and the download benchmark only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brivel::test_server {

inline constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// What one path answers. Bodies are the pattern of `seed` (see pattern_digest).
struct Route {
  int status = 200;                              // >= 400: a short error body
  std::string location{};                        // non-empty: 302 to this path or address
  std::uint64_t body_size = 0;
  std::uint64_t seed = 1;
  std::optional<std::uint64_t> declared_length{};// Content-Length; body_size when unset
  std::optional<std::uint64_t> flip_byte{};      // this byte goes out altered
  std::size_t header_filler = 0;                 // bytes of one extra header line
  std::uint64_t stall_after = kNever;            // then send nothing until the server stops
  std::uint64_t drop_after = kNever;             // then close without the TLS close, as a killed server
  std::uint64_t reset_after = kNever;            // then reset the connection; unread bytes may be lost
  std::chrono::milliseconds header_delay{0};
  std::chrono::milliseconds chunk_delay{0};
  std::size_t chunk = 64 * 1024;
};

class HttpsTestServer {
 public:
  enum class Mode { Tls, Garbage };  // Garbage answers plain text where TLS should be

  explicit HttpsTestServer(Mode mode = Mode::Tls);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void route(const std::string& path, Route route);
  std::string url(std::string_view path) const;
  const std::string& ca_file() const { return ca_file_; }
  int hits(const std::string& path) const;
  std::string last_user_agent() const;
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  void serve_tls(int fd);
  bool nap(std::chrono::milliseconds how_long) const;  // false once stopping

  Mode mode_;
  std::filesystem::path dir_;
  std::string ca_file_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*, kept out of this header
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::string last_user_agent_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// The pattern body: a 1 MiB block of seeded noise, repeated. Byte i of the body is
// pattern_block(seed)[i % block size].
const std::vector<unsigned char>& pattern_block(std::uint64_t seed);
std::string pattern_digest(std::uint64_t size, std::uint64_t seed);

// A fresh folder under the system temporary folder, removed with its contents at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

}  // namespace brivel::test_server
