/*
 * Runs an HTTPS server on the loopback address for tests. The constructor makes a fresh CA and a
 * server certificate signed by it, writes the CA to a PEM file for clients to trust, binds a port
 * chosen by the kernel and starts an accept thread. Each accepted connection gets its own thread,
 * which reads one request, counts the hit and records the user agent under the shared mutex, then
 * answers from the route for that path. The body is a repeating seeded block, with delays, stalls,
 * drops, resets or an altered byte as the route asks, and pattern_digest gives the SHA-256 of such
 * a body so tests can check what arrived. The destructor runs stop before freeing the TLS context
 * and the folder.
 */
#include "lm/download_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace brivel::test_server {
namespace {

// Size of the repeating pattern block (1 MiB); body offsets wrap at this size, and a sent piece
// never crosses its end.
constexpr std::size_t kBlock = 1 << 20;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Turns any failed setup step into a runtime_error whose text names the step, so a failed
// constructor stops the test with a reason.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// Builds one X.509v3 extension from its text form against the issuer and the subject. It appends
// the extension at the end of the list and frees the local one, because X509_add_ext stores its
// own copy.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  CertPtr cert(X509_new());
  // Version value 2 is X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and any zero or negative return gives up with false.
bool send_all_plain(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Same loop over TLS; SSL_write returning zero or less, for example when the client goes away
// mid-body, ends the send with false.
bool send_all(SSL* ssl, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    int sent = SSL_write(ssl, p, static_cast<int>(n));
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Finds a header by lowercasing a copy of the request and searching for CRLF, the name and a
// colon, so the request line never matches and the search ignores case; the name must therefore be
// passed in lower case. The value is cut from the original request, keeping its case, from after
// any leading spaces to the next CRLF. An absent header gives an empty string.
std::string header_value(const std::string& request, std::string_view name) {
  std::string lower = request;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string key = "\r\n" + std::string(name) + ":";
  auto at = lower.find(key);
  if (at == std::string::npos) return {};
  auto start = request.find_first_not_of(' ', at + key.size());
  auto end = request.find("\r\n", start);
  return request.substr(start, end - start);
}

}  // namespace

// Builds the block for each seed once and keeps it for the life of the process. Entries are never
// erased, so the returned reference stays valid after the lock is released, and connections with
// the same seed share one block. Each 8-byte step stores one 64-bit output in host byte order.
const std::vector<unsigned char>& pattern_block(std::uint64_t seed) {
  static std::mutex mutex;
  static std::map<std::uint64_t, std::vector<unsigned char>> blocks;
  std::lock_guard lock(mutex);
  auto& block = blocks[seed];
  if (block.empty()) {
    block.resize(kBlock);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < kBlock; i += 8) {
      x += 0x9E3779B97F4A7C15ull;  // splitmix64
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      std::memcpy(block.data() + i, &z, 8);
    }
  }
  return block;
}

// Hashes size bytes of the body as whole blocks plus a final partial one, matching byte i =
// block[i % kBlock]; for example 2.5 MiB gives updates of 1 MiB, 1 MiB and 0.5 MiB. The result is
// lower-case hex, 64 characters for SHA-256, and size 0 gives the digest of empty input.
std::string pattern_digest(std::uint64_t size, std::uint64_t seed) {
  const auto& block = pattern_block(seed);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::uint64_t done = 0; done < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    EVP_DigestUpdate(ctx, block.data(), n);
    done += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xf];
  }
  return text;
}

// mkdtemp replaces the trailing X's in place, so the buffer itself becomes the created path; a
// failure throws.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brivel-test-XXXXXX").string();
  require(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
  path = pattern;
}

// Removal errors are swallowed so that the destructor never throws.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The order matters: certificates and the PEM file first, then the TLS context, then the listening
// socket, and the accept thread last, because it reads listen_fd_, ssl_ctx_ and mode_ as soon as
// it runs.
HttpsTestServer::HttpsTestServer(Mode mode) : mode_(mode) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  std::string pattern = (std::filesystem::temp_directory_path() / "brivel-ca-XXXXXX").string();
  require(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
  dir_ = pattern;

  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  require(ca_key && server_key, "key generation");
  CertPtr ca = make_cert(ca_key.get(), "Brivel Test CA", nullptr, ca_key.get(), 1);
  // The leaf is signed with the CA key, so a client given ca_file_ can verify it for 127.0.0.1.
  CertPtr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);

  ca_file_ = (dir_ / "ca.pem").string();
  FILE* out = std::fopen(ca_file_.c_str(), "w");
  require(out != nullptr, "writing the CA file");
  PEM_write_X509(out, ca.get());
  std::fclose(out);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  require(ctx != nullptr, "TLS context");
  require(SSL_CTX_use_certificate(ctx, server.get()) == 1, "server certificate");
  require(SSL_CTX_use_PrivateKey(ctx, server_key.get()) == 1, "server key");
  // The context takes its own references to the certificate and the key, so the local owners can
  // free theirs when the constructor ends.
  ssl_ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(listen_fd_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back the chosen port, which
  // url() uses.
  address.sin_port = 0;
  require(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  require(::listen(listen_fd_, 64) == 0, "listen");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// stop joins every thread before the context is freed, because connection threads create their SSL
// objects from it.
HttpsTestServer::~HttpsTestServer() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// The exchange lets only the first call do the work. The accept thread is joined first so that no
// new connection thread can be added. The list is then taken under the lock and joined outside it,
// because serving threads take the same lock; they notice stopping_ through nap and end their
// waits.
void HttpsTestServer::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

// Replaces any earlier route for the same path; requests already being served keep the copy they
// took.
void HttpsTestServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Counts every request whose path was read, whether a route exists or not; a path never seen gives
// 0.
int HttpsTestServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::string HttpsTestServer::last_user_agent() const {
  std::lock_guard lock(mutex_);
  return last_user_agent_;
}

// Sleeps in 5 ms steps so that stop is noticed within a few milliseconds. It returns false once
// stopping_ is set, telling the caller to abandon the connection.
bool HttpsTestServer::nap(std::chrono::milliseconds how_long) const {
  auto until = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping_;
}

// Polls with a 20 ms timeout instead of blocking in accept, so the loop rechecks stopping_ and
// stop can join it. Each accepted socket gets 10-second send and receive timeouts so that a silent
// client cannot hold its thread forever. It is then handed to its own thread, which owns and
// closes fd.
void HttpsTestServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// Garbage mode reads whatever the client sends first and answers with plain HTTP text, so a TLS
// client's handshake fails.
void HttpsTestServer::serve(int fd) {
  if (mode_ == Mode::Garbage) {
    char ignored[4096];
    (void)::recv(fd, ignored, sizeof ignored, 0);
    static constexpr char kNoise[] = "HTTP/1.1 200 OK\r\nthis is not TLS at all\r\n\r\n";
    send_all_plain(fd, kNoise, sizeof kNoise - 1);
  } else {
    serve_tls(fd);
  }
  ::close(fd);
}

// Reads until the blank line that ends the headers, giving up at 64 KiB or on a read error; only
// the request target and the user agent are used.
void HttpsTestServer::serve_tls(int fd) {
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(static_cast<SSL_CTX*>(ssl_ctx_)));
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) return;

  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  auto first_space = request.find(' ');
  auto second_space = request.find(' ', first_space + 1);
  // The path is the text between the first two spaces, so "GET /a.bin?x HTTP/1.1" gives "/a.bin?x"
  // with the query included.
  std::string path = request.substr(first_space + 1, second_space - first_space - 1);

  Route route;
  bool known = false;
  {
    // The hit and the user agent are recorded and the route is copied under one lock; the copy
    // lets the rest run unlocked while tests change routes.
    std::lock_guard lock(mutex_);
    ++hits_[path];
    last_user_agent_ = header_value(request, "user-agent");
    if (auto it = routes_.find(path); it != routes_.end()) {
      route = it->second;
      known = true;
    }
  }
  // An unknown path keeps the default route with status 404, so it takes the error branch.
  if (!known) route.status = 404;
  if (!nap(route.header_delay)) return;

  std::string head;
  // A redirect takes precedence over status and body; the Location value is sent exactly as given.
  if (!route.location.empty()) {
    head = "HTTP/1.1 302 Found\r\nLocation: " + route.location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(ssl.get(), head.data(), head.size());
    SSL_shutdown(ssl.get());
    return;
  }
  if (route.status >= 400) {
    head = "HTTP/1.1 " + std::to_string(route.status) + " Failed\r\nContent-Length: 6\r\nConnection: close\r\n\r\nfailed";
    send_all(ssl.get(), head.data(), head.size());
    SSL_shutdown(ssl.get());
    return;
  }
  // The declared length can differ from what is sent; for example, declared 100 with body_size 50
  // makes the body end early.
  head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(route.declared_length.value_or(route.body_size)) + "\r\n";
  if (route.header_filler > 0) head += "X-Filler: " + std::string(route.header_filler, 'a') + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(ssl.get(), head.data(), head.size())) return;

  const auto& block = pattern_block(route.seed);
  std::vector<unsigned char> chunk(route.chunk);
  std::uint64_t sent = 0;
  // Each pass checks the failure thresholds against the bytes already sent, so a threshold of 0
  // takes effect before any body byte.
  while (sent < route.body_size) {
    if (sent >= route.stall_after) {
      // Sends nothing more but keeps the connection open until stop, so the client sees a stall
      // rather than an end.
      while (nap(std::chrono::milliseconds(50))) {
      }
      return;
    }
    if (sent >= route.drop_after) return;  // the kernel closes it: all sent bytes arrive, then the end
    if (sent >= route.reset_after) {
      nap(std::chrono::milliseconds(200));  // let the client read what was sent
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return;  // closing now sends a reset
    }
    // Each piece stops at the nearest threshold so that each failure fires exactly at its byte
    // count. For example, drop_after 100000 with 64 KiB chunks sends 65536 bytes, then 34464, then
    // drops.
    std::uint64_t limit = std::min({route.body_size, route.stall_after, route.drop_after, route.reset_after});
    // One contiguous piece of the repeating block, sent straight from it unless a byte is altered.
    std::size_t at = static_cast<std::size_t>(sent % kBlock);
    // Also stops at the block's end so that the piece is one contiguous slice; the next pass wraps
    // to offset 0.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({chunk.size(), limit - sent, kBlock - at}));
    const unsigned char* piece = block.data() + at;
    // The copy is made only when the altered byte falls inside this piece. chunk has room for it
    // because n never exceeds chunk.size().
    if (route.flip_byte && *route.flip_byte >= sent && *route.flip_byte < sent + n) {
      std::memcpy(chunk.data(), piece, n);
      chunk[static_cast<std::size_t>(*route.flip_byte - sent)] ^= 0xff;
      piece = chunk.data();
    }
    if (!send_all(ssl.get(), piece, n)) return;
    sent += n;
    // A zero chunk_delay skips napping entirely.
    if (route.chunk_delay.count() > 0 && !nap(route.chunk_delay)) return;
  }
  // Only a complete body ends with a TLS close_notify; the early returns above end without it.
  SSL_shutdown(ssl.get());
}

}  // namespace brivel::test_server
