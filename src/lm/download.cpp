#include "lm/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/os_error.h"
#include "lm/lm_state.h"
#include "lm/settings.h"
#include "platform/shell.h"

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
  std::call_once(once, [] {
    // A download may still run when the process exits; OpenSSL must not be torn down under it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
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

// Hashes and writes the body in 1 MiB chunks on two workers of its own, so that receiving,
// hashing and writing overlap; a few chunks in flight keep memory flat. Both workers take the
// chunks in order, so the digest and the file see the bytes as they came. When a worker cannot
// be started the chunks are handled on the caller's thread instead.
class ChunkPipeline {
 public:
  explicit ChunkPipeline(DownloadTimings* timings) : timings_(timings), digest_(EVP_MD_CTX_new()) {
    if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    for (auto& chunk : chunks_) {
      chunk.data.resize(kChunkBytes);
      free_.push_back(&chunk);
    }
    try {
      hasher_ = std::thread([this] { work(&ChunkPipeline::hash_chunk, hash_queue_); });
      writer_ = std::thread([this] { work(&ChunkPipeline::write_chunk, write_queue_); });
    } catch (const std::system_error&) {
      stop_workers();
      inline_ = true;
    }
  }
  void attach(int fd) { file_.adopt(fd); }

  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;
  ~ChunkPipeline() { stop_workers(); }

  // Copies the bytes into chunks, handing each full one on. False once a write has failed.
  bool add(const unsigned char* data, std::size_t n) {
    while (n > 0) {
      if (!current_ && !(current_ = take_free())) return false;
      std::size_t part = std::min(n, current_->data.size() - current_->size);
      std::memcpy(current_->data.data() + current_->size, data, part);
      current_->size += part;
      data += part;
      n -= part;
      if (current_->size == current_->data.size()) submit();
    }
    return write_errno() == 0;
  }

  // Hands on the last chunk, waits for both workers and closes the file. Returns errno of the
  // first failed write or of the close, 0 when all went well.
  int finish() {
    if (current_ && current_->size > 0) submit();
    stop_workers();
    int close_errno = file_.reset();
    int error = write_errno();
    return error != 0 ? error : close_errno;
  }

  std::string digest_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest_.get(), digest, &size);
    return hex(digest, size);
  }

  int write_errno() {
    std::lock_guard lock(mutex_);
    return write_errno_;
  }

 private:
  struct Chunk {
    std::vector<unsigned char> data;
    std::size_t size = 0;
    int pending = 0;  // workers still to handle it
  };
  using Step = void (ChunkPipeline::*)(const Chunk&);

  Chunk* take_free() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty(); });
    Chunk* chunk = free_.back();
    free_.pop_back();
    chunk->size = 0;
    return chunk;
  }

  void submit() {
    Chunk* chunk = current_;
    current_ = nullptr;
    if (inline_) {
      hash_chunk(*chunk);
      write_chunk(*chunk);
      std::lock_guard lock(mutex_);
      free_.push_back(chunk);
      return;
    }
    std::lock_guard lock(mutex_);
    chunk->pending = 2;
    hash_queue_.push_back(chunk);
    write_queue_.push_back(chunk);
    changed_.notify_all();
  }

  void work(Step step, std::deque<Chunk*>& queue) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue.empty() || closing_; });
      if (queue.empty()) return;
      Chunk* chunk = queue.front();
      queue.pop_front();
      lock.unlock();
      (this->*step)(*chunk);
      lock.lock();
      if (--chunk->pending == 0) {
        free_.push_back(chunk);
        changed_.notify_all();
      }
    }
  }

  void hash_chunk(const Chunk& chunk) {
    auto started = timings_ ? Clock::now() : Clock::time_point{};
    EVP_DigestUpdate(digest_.get(), chunk.data.data(), chunk.size);
    if (timings_) timings_->hashing += Clock::now() - started;
  }

  // An interrupted write is retried, one that takes nothing fails. After a failure the rest is
  // skipped; the caller sees the error at its next chunk.
  void write_chunk(const Chunk& chunk) {
    if (write_errno() != 0) return;
    auto started = timings_ ? Clock::now() : Clock::time_point{};
    std::size_t done = 0;
    while (done < chunk.size) {
      ssize_t n = ::write(file_.get(), chunk.data.data() + done, chunk.size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::lock_guard lock(mutex_);
        write_errno_ = n < 0 ? errno : EIO;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
    if (timings_) timings_->writing += Clock::now() - started;
  }

  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    if (hasher_.joinable()) hasher_.join();
    if (writer_.joinable()) writer_.join();
  }

  UniqueFd file_;
  DownloadTimings* timings_;
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest_;
  std::array<Chunk, 4> chunks_;
  Chunk* current_ = nullptr;
  bool inline_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Chunk*> free_;
  std::deque<Chunk*> hash_queue_;
  std::deque<Chunk*> write_queue_;
  bool closing_ = false;
  int write_errno_ = 0;

  std::thread hasher_;
  std::thread writer_;
};

// Why the transfer stopped when one of our callbacks ended it.
enum class Stop { None, Cancelled, Idle, FileError, TooLong };

struct Transfer {
  Transfer(const DownloadTarget& t, const std::atomic<bool>& c, const DownloadProgressFn& p, const DownloadOptions& o)
      : target(t), cancel(c), on_progress(p), options(o) {}

  const DownloadTarget& target;
  const std::atomic<bool>& cancel;
  const DownloadProgressFn& on_progress;
  const DownloadOptions& options;
  CURL* curl = nullptr;

  std::unique_ptr<ChunkPipeline> sink;  // exists once the partial file does
  std::uint64_t received = 0;
  Stop stop = Stop::None;
  int file_errno = 0;
  Clock::time_point last_progress = Clock::now();
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_seen_bytes = 0;

  // Runs inside the HTTP client's callback: nothing may throw out of it.
  bool open_partial() {
    std::unique_ptr<ChunkPipeline> pipeline;
    try {
      pipeline = std::make_unique<ChunkPipeline>(options.timings);
    } catch (const std::bad_alloc&) {
      file_errno = ENOMEM;
      return false;
    }
    int fd = ::open(target.partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      file_errno = errno;
      return false;
    }
    pipeline->attach(fd);
    sink = std::move(pipeline);
    last_progress = Clock::now();  // progress counts from the answer, not from the request
    return true;
  }

  // At the end of each answer's header block: a successful answer (not a redirect that will be
  // followed, not a failure) makes the partial file before any of its body arrives.
  bool headers_done() {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (sink || status < 200 || status >= 300) return true;
    if (!open_partial()) {
      stop = Stop::FileError;
      return false;
    }
    return true;
  }

  // Returns false to end the transfer (stop says why).
  bool take(const unsigned char* data, std::size_t n) {
    if (cancel.load(std::memory_order_relaxed)) {
      stop = Stop::Cancelled;
      return false;
    }
    if (!sink && !open_partial()) {
      stop = Stop::FileError;
      return false;
    }
    // A body longer than the catalog size can never verify; stop before it fills the disk.
    if (received + n > target.size) {
      stop = Stop::TooLong;
      return false;
    }
    last_activity = Clock::now();
    received += n;
    if (!sink->add(data, n)) {
      stop = Stop::FileError;
      file_errno = sink->write_errno();
      return false;
    }
    auto now = Clock::now();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress) > kProgressEvery) {
      last_progress = now;
      // Reporting progress may fail (out of memory); that must not end the download or throw
      // through the HTTP client.
      try {
        if (on_progress) on_progress(received);
      } catch (...) {
      }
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

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  transfer->last_activity = Clock::now();
  const std::string_view line(data, n);
  if ((line == "\r\n" || line == "\n") && !transfer->headers_done()) return 0;
  return n;
}

int on_tick(void* user, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->keep_going(now_bytes) ? 0 : 1;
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
  transfer.curl = curl.get();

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
  // A proxy's own answer to CONNECT is not the server's answer.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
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
      transfer.sink.reset();
      discard(target.partial);
      return make_error(kDownloadCancelledText);
    case Stop::TooLong:
      transfer.sink.reset();
      discard(target.partial);
      return make_error(kChecksumMismatchText);
    case Stop::FileError:
      return make_error(os_error_text(transfer.file_errno));
    case Stop::Idle:
    case Stop::None:
      break;
  }

  // What did arrive stays in the partial file, like any broken-off read.
  bool body_started = transfer.sink != nullptr;
  if (transfer.stop == Stop::Idle) {
    if (body_started) transfer.sink->finish();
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
    transfer.sink->finish();
    return make_error("Download interrupted: " + reason);
  }

  // An empty body still makes (and then discards) a partial file, like any other attempt.
  if (!body_started && !transfer.open_partial()) return make_error(os_error_text(transfer.file_errno));
  if (int error = transfer.sink->finish(); error != 0) return make_error(os_error_text(error));
  if (transfer.received != target.size || transfer.sink->digest_hex() != target.digest) {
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
