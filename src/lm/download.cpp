#include "lm/download.h"

#include "lib/os_error.h"
#include "lm/lm_state.h"
#include "lm/settings.h"
#include "platform/shell.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace brivel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 1 << 20;  // one read buffer and one write per MiB
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
constexpr long kConnectTimeoutMs = 30'000;
constexpr long kMaxRedirects = 5;

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; returns errno of a failed close, 0 otherwise.
  int reset() {
    int result = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) result = errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_ = -1;
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Why the transfer stopped when one of our callbacks ended it.
enum class Stop { None, Cancelled, Idle, FileError, TooLong };

struct Transfer {
  Transfer(const DownloadTarget& t, const std::atomic<bool>& c, const DownloadProgressFn& p, const DownloadOptions& o)
      : target(t), cancel(c), on_progress(p), options(o) {}

  const DownloadTarget& target;
  const std::atomic<bool>& cancel;
  const DownloadProgressFn& on_progress;
  const DownloadOptions& options;

  std::unique_ptr<EVP_MD_CTX, DigestFree> digest{EVP_MD_CTX_new()};
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kChunkBytes);
  std::size_t buffered = 0;
  std::uint64_t received = 0;
  UniqueFd file;
  Stop stop = Stop::None;
  int file_errno = 0;
  Clock::time_point last_progress = Clock::now();
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_seen_bytes = 0;

  bool open_partial() {
    int fd = ::open(target.partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      file_errno = errno;
      return false;
    }
    file.adopt(fd);
    return true;
  }

  // Writes the whole buffer; an interrupted write is retried, one that takes nothing fails.
  bool flush() {
    auto started = options.timings ? Clock::now() : Clock::time_point{};
    std::size_t done = 0;
    while (done < buffered) {
      ssize_t n = ::write(file.get(), buffer.data() + done, buffered - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        file_errno = n < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    buffered = 0;
    if (options.timings) options.timings->writing += Clock::now() - started;
    return true;
  }

  void hash(const unsigned char* data, std::size_t n) {
    auto started = options.timings ? Clock::now() : Clock::time_point{};
    EVP_DigestUpdate(digest.get(), data, n);
    if (options.timings) options.timings->hashing += Clock::now() - started;
  }

  // Returns false to end the transfer (stop says why).
  bool take(const unsigned char* data, std::size_t n) {
    if (cancel.load(std::memory_order_relaxed)) {
      stop = Stop::Cancelled;
      return false;
    }
    if (!file.valid() && !open_partial()) {
      stop = Stop::FileError;
      return false;
    }
    // A body longer than the catalog size can never verify; stop before it fills the disk.
    if (received + n > target.size) {
      stop = Stop::TooLong;
      return false;
    }
    last_activity = Clock::now();
    hash(data, n);
    received += n;
    while (n > 0) {
      std::size_t room = buffer.size() - buffered;
      std::size_t part = n < room ? n : room;
      std::memcpy(buffer.data() + buffered, data, part);
      buffered += part;
      data += part;
      n -= part;
      if (buffered == buffer.size() && !flush()) {
        stop = Stop::FileError;
        return false;
      }
    }
    auto now = Clock::now();
    if (now - last_progress > kProgressEvery) {
      last_progress = now;
      if (on_progress) on_progress(received);
    }
    return true;
  }

  // Runs between reads and while the connection is quiet (about once a second at least).
  bool keep_going(curl_off_t bytes_now) {
    if (cancel.load(std::memory_order_relaxed)) {
      stop = Stop::Cancelled;
      return false;
    }
    auto now = Clock::now();
    if (bytes_now != last_seen_bytes) {
      last_seen_bytes = bytes_now;
      last_activity = now;
    } else if (now - last_activity > options.idle_limit) {
      stop = Stop::Idle;
      return false;
    }
    return true;
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!transfer->take(reinterpret_cast<const unsigned char*>(data), n)) return n == 0 ? 1 : 0;
  return n;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->last_activity = Clock::now();
  return size * count;
}

int on_tick(void* user, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->keep_going(now_bytes) ? 0 : 1;
}

std::string hex(const unsigned char* data, unsigned int n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0xf]);
  }
  return text;
}

std::string idle_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "no data arrived for " + amount;
}

void discard(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace

Status fetch_verified(const DownloadTarget& target, const std::atomic<bool>& cancel,
                      const DownloadProgressFn& on_progress, const DownloadOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return make_error("Download failed: the HTTP client could not be started");

  Transfer transfer(target, cancel, on_progress, options);
  if (!transfer.digest || EVP_DigestInit_ex(transfer.digest.get(), EVP_sha256(), nullptr) != 1) {
    return make_error("Download failed: SHA-256 is not available");
  }

  char curl_error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, kDownloadUserAgent);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_READ_SIZE));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curl_error);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  CURLcode code = curl_easy_perform(c);

  // The check after the last chunk, like the one after every other chunk.
  if (transfer.stop == Stop::None && cancel.load(std::memory_order_relaxed)) transfer.stop = Stop::Cancelled;

  switch (transfer.stop) {
    case Stop::Cancelled:
      transfer.file.reset();
      discard(target.partial);
      return make_error(kDownloadCancelledText);
    case Stop::TooLong:
      transfer.file.reset();
      discard(target.partial);
      return make_error(kChecksumMismatchText);
    case Stop::FileError:
      return make_error(os_error_text(transfer.file_errno));
    case Stop::Idle:
    case Stop::None:
      break;
  }

  bool body_started = transfer.file.valid();
  if (transfer.stop == Stop::Idle) {
    if (body_started) transfer.flush();
    return make_error("Download interrupted: " + idle_text(options.idle_limit));
  }
  if (code != CURLE_OK) {
    std::string reason = curl_error[0] != '\0' ? std::string(curl_error) : std::string(curl_easy_strerror(code));
    // The client reports an oversized header line as a bare "Out of memory".
    if (code == CURLE_OUT_OF_MEMORY && curl_error[0] == '\0') {
      reason = "the server's answer was too large to read (or memory ran out)";
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
      char* where = nullptr;
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &where);
      if (where) reason += std::string(" (") + where + ")";
    }
    if (!body_started) return make_error("Download failed: " + reason);
    // What did arrive stays in the partial file, like any broken-off read.
    transfer.flush();
    return make_error("Download interrupted: " + reason);
  }

  // An empty body still makes (and then discards) a partial file, like any other attempt.
  if (!body_started && !transfer.open_partial()) return make_error(os_error_text(transfer.file_errno));
  if (!transfer.flush()) return make_error(os_error_text(transfer.file_errno));
  if (int error = transfer.file.reset(); error != 0) return make_error(os_error_text(error));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(transfer.digest.get(), digest, &digest_size);
  if (transfer.received != target.size || hex(digest, digest_size) != target.digest) {
    discard(target.partial);
    return make_error(kChecksumMismatchText);
  }
  if (::rename(target.partial.c_str(), target.final_path.c_str()) != 0) return make_error(os_error_text(errno));
  return Ok{};
}

Status start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return Ok{};
  } catch (const std::system_error& e) {
    return make_error(std::string("the download could not be started: ") + e.what());
  }
}

Status download_model(LmState& state, Shell& app, const ModelFile& entry, std::uint64_t offset, int slot,
                      const DownloadOptions& options) {
  try {
    std::error_code ec;
    std::filesystem::create_directories(state.models_dir, ec);
    if (ec) return make_error(os_error_text(ec.value()));
    DownloadTarget target{std::string(entry.url), std::string(entry.digest), entry.size,
                          partial_path(state.models_dir, entry), model_path(state.models_dir, entry)};
    auto on_progress = [&](std::uint64_t received) {
      set_downloaded(state, slot, offset + received);
      emit_lm_status(app, build_lm_status(state));
    };
    auto fetched = fetch_verified(target, state.cancel, on_progress, options);
    if (!fetched) return fetched;
    set_downloaded(state, slot, offset + entry.size);
    return Ok{};
  } catch (const std::exception& e) {
    // Out of memory and the like: end this download, never the thread's owner.
    return make_error(std::string("Download failed: ") + e.what());
  }
}

void run_main_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup) {
  auto result = download_model(*state, app, setup.main, 0, kMainSlot, setup.client);
  std::optional<std::string> failure;
  if (!result) failure = result.error().message;  // copied outside the lock
  {
    std::lock_guard lock(state->status_mutex);
    state->status.downloading = false;
    if (failure) state->status.error = std::move(failure);
  }
  if (result) (void)set_model_enabled(*state, true);
  emit_lm_status(app, build_lm_status(*state));
}

void run_careful_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup) {
  Status result = Ok{};
  if (!model_present(state->models_dir, setup.careful_instruct)) {
    result = download_model(*state, app, setup.careful_instruct, 0, kCarefulSlot, setup.client);
  }
  // The base file counts after the instruct file even when that one was already there.
  if (result && !model_present(state->models_dir, setup.careful_base)) {
    result = download_model(*state, app, setup.careful_base, setup.careful_instruct.size, kCarefulSlot, setup.client);
  }
  std::optional<std::string> failure;
  if (!result) failure = result.error().message;  // copied outside the lock
  {
    std::lock_guard lock(state->status_mutex);
    state->status.careful_downloading = false;
    if (failure) state->status.careful_error = std::move(failure);
  }
  if (result) (void)set_careful_enabled(*state, true);
  emit_lm_status(app, build_lm_status(*state));
}

}  // namespace brivel
