#include "ext/pairing_code.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "ext/companion_listener.h"
#include "ext/companion_request.h"
#include "lib/stale_temporaries.h"
#include "lib/text_utf8.h"

namespace brivel {
namespace {

static_assert(kMaxPairingCodeBytes == kMaxLineBytes - std::string_view("x-brv-token: \r\n").size(),
              "the longest code a companion's header line can carry");

// Only a regular file of at most kMaxPairingCodeFileBytes can hold a code: a folder, a pipe, a device
// or a larger file at that path counts as a file that cannot be read (opening a pipe must not wait
// for a writer, and a huge file is not read into memory).
bool read_whole_file(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uintmax_t>(st.st_size) <= kMaxPairingCodeFileBytes;
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > kMaxPairingCodeFileBytes) ok = false;  // grew since it was measured
  }
  ::close(fd);
  return ok;
}

bool is_printable_ascii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

// What is at the code's path.
enum class Found {
  kCode,       // a usable code, also one read through a link
  kMissing,    // nothing: a new code may be linked into place
  kDamaged,    // a regular file this process may write, holding no usable code: replaced
  kLeftAlone,  // anything else: a link to no usable code, a folder, a pipe, a read-only file
};

Found look_at(const std::filesystem::path& path, std::string& code) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::kMissing : Found::kLeftAlone;
  std::string content;
  if (read_whole_file(path, content) && accept_pairing_code(content, code)) return Found::kCode;
  if (!S_ISREG(st.st_mode)) return Found::kLeftAlone;
  // Opened for writing without truncating it: a file the user made read-only keeps what is in it.
  const listener_detail::UniqueFd probe{
      ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (probe.get() >= 0) return Found::kDamaged;
  return errno == ENOENT ? Found::kMissing : Found::kLeftAlone;  // another instance took it away
}

// The code whole in a new 0600 file, flushed to disk. Nothing is left behind when a step fails (a full
// disk, a read-only folder). False also when something is already at `file`.
bool write_new_file(const std::filesystem::path& file, std::string_view code) {
  listener_detail::UniqueFd out{
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600)};
  if (out.get() < 0) return false;
  bool ok = ::fchmod(out.get(), 0600) == 0;  // the umask may have taken the owner's bits
  for (size_t written = 0; ok && written < code.size();) {
    const ssize_t n = ::write(out.get(), code.data() + written, code.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(out.get()) == 0;
  ok = ::close(out.release()) == 0 && ok;
  if (!ok) ::unlink(file.c_str());
  return ok;
}

// Moves `from` to the free name `to`, never over a file there: a hard link, or where the file
// system has none (FAT, many network shares, FUSE file systems) a rename that refuses to replace.
// On success `from` is gone; on failure it stays, and errno is EEXIST when `to` was taken.
bool move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

enum class Placed { kPlaced, kTaken, kFailed };

// Puts a new code at the free name `path` so that no reader ever finds part of it there: written to
// `temporary` first and moved into place. Where the file system can do neither a link nor a
// rename that refuses to replace, the final name itself is created exclusively and written; no
// other start reads it meanwhile, as they wait for the folder lock, and one killed mid-write leaves
// a short file, which is damage the next start replaces.
Placed place_new_code(const std::filesystem::path& path, const std::filesystem::path& temporary, std::string_view code) {
  ::unlink(temporary.c_str());  // left by an earlier process of the same id that ended mid-write
  if (!write_new_file(temporary, code)) return Placed::kFailed;
  if (move_to_free_name(temporary, path)) return Placed::kPlaced;
  const int move_error = errno;
  ::unlink(temporary.c_str());
  if (move_error == EEXIST) return Placed::kTaken;
  if (write_new_file(path, code)) return Placed::kPlaced;
  return errno == EEXIST ? Placed::kTaken : Placed::kFailed;
}

// Takes the damaged file away by moving it to `temporary`, which only one instance can do, and
// removes it. When what was taken is not the damaged file but a code another instance linked
// there meanwhile (or anything that is not a regular file), it goes back, never over a newer file.
// False when the file cannot be moved (a read-only folder).
bool remove_damaged(const std::filesystem::path& path, const std::filesystem::path& temporary) {
  ::unlink(temporary.c_str());
  if (::rename(path.c_str(), temporary.c_str()) != 0) return errno == ENOENT;  // another instance took it
  struct stat st {};
  std::string content, code;
  const bool taken = ::lstat(temporary.c_str(), &st) == 0;
  if (taken && S_ISREG(st.st_mode) && !(read_whole_file(temporary, content) && accept_pairing_code(content, code))) {
    ::unlink(temporary.c_str());
  } else if (taken && S_ISDIR(st.st_mode)) {
    ::rename(temporary.c_str(), path.c_str());  // a folder cannot be linked
  } else if (move_to_free_name(temporary, path) || errno == EEXIST) {
    ::unlink(temporary.c_str());
  }
  return true;
}

enum class Lock { kHeld, kUnsupported, kBusy };

// Takes the data folder's own lock (flock on the folder, so no file of its own), which every start
// holds while it judges, replaces or writes the code: a start then never removes a code another
// placed after it looked, nor reads one half-written. Waits up to `wait` for a start that holds it.
// Where the file system has no such locks (some network shares) starts go on without it.
Lock lock_folder(const listener_detail::UniqueFd& folder, std::chrono::milliseconds wait) {
  if (folder.get() < 0) return Lock::kUnsupported;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) return Lock::kHeld;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Lock::kUnsupported;
    if (std::chrono::steady_clock::now() >= deadline) return Lock::kBusy;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Without the lock, a file changed in the last moments may hold a code another start is writing in
// place (where the file system has neither links nor a rename that refuses to replace), or one it
// has just finished: it is given that time, and looked at again, before it counts as damage.
constexpr std::chrono::seconds kWriteInPlaceTime{2};

bool just_written(const std::filesystem::path& path) {
  struct stat st {};
  timespec now {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
  return age < kWriteInPlaceTime && age > -kWriteInPlaceTime;
}

}  // namespace

bool accept_pairing_code(std::string_view file_content, std::string& code) {
  if (!is_valid_utf8(file_content)) return false;
  std::string_view trimmed = trim_unicode_white_space(file_content);
  if (trimmed.size() < 32 || trimmed.size() > kMaxPairingCodeBytes || !is_printable_ascii(trimmed)) return false;
  code.assign(trimmed);
  return true;
}

std::string new_pairing_code() {
  unsigned char bytes[16];
  size_t got = 0;
  for (int attempt = 0; got < sizeof bytes && attempt < 100; ++attempt) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  if (got < sizeof bytes) {
    // A fixed or predictable code would let any local page talk to us.
    std::fprintf(stderr, "Failed to setup app: the system random source failed: %s\n", std::strerror(errno));
    std::abort();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string code;
  code.reserve(32);
  for (unsigned char b : bytes) {
    code += kHex[b >> 4];
    code += kHex[b & 0xF];
  }
  return code;
}

bool pairing_codes_equal(std::string_view presented, std::string_view ours) {
  // Length is not secret (every generated code has 32 digits); the content is.
  unsigned char diff = presented.size() == ours.size() ? 0 : 1;
  for (size_t i = 0; i < ours.size(); ++i) {
    unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(ours[i]));
  }
  return diff == 0;
}

std::string load_or_create_pairing_code(const std::filesystem::path& data_folder, std::chrono::milliseconds lock_wait) {
  const auto path = data_folder / kPairingCodeFile;
  const auto temporary =
      data_folder / ("." + std::string(kPairingCodeFile) + "." + std::to_string(::getpid()) + ".tmp");
  remove_stale_temporaries(path);
  std::string code;
  // A usable code is only ever read: no start replaces one, so it needs no lock.
  if (look_at(path, code) == Found::kCode) return code;
  std::error_code ec;
  if (!std::filesystem::exists(data_folder, ec)) {
    std::filesystem::create_directories(data_folder, ec);
    if (!ec) ::chmod(data_folder.c_str(), 0700);
  }
  const listener_detail::UniqueFd folder{::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  const Lock lock = lock_folder(folder, lock_wait);
  if (lock == Lock::kBusy) {
    // Another start stopped while it holds the lock: what it is doing to the file is not ours to undo.
    return look_at(path, code) == Found::kCode ? code : new_pairing_code();
  }
  const auto patience_ends = std::chrono::steady_clock::now() + kWriteInPlaceTime;
  // The file decides: a code placed here is used only once it is read back. Without the lock each
  // round either ends or sees another instance's step done; a few rounds settle any start.
  for (int round = 0; round < 8; ++round) {
    switch (look_at(path, code)) {
      case Found::kCode:
        return code;
      case Found::kLeftAlone:
        return new_pairing_code();
      case Found::kDamaged:
        if (lock == Lock::kUnsupported && just_written(path) && std::chrono::steady_clock::now() < patience_ends) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          --round;
          continue;
        }
        if (!remove_damaged(path, temporary)) return new_pairing_code();
        continue;
      case Found::kMissing:
        break;
    }
    code = new_pairing_code();
    switch (place_new_code(path, temporary, code)) {
      case Placed::kPlaced:
        if (folder.get() >= 0) ::fsync(folder.get());
        continue;
      case Placed::kTaken:
        continue;
      case Placed::kFailed:
        return code;
    }
  }
  return new_pairing_code();
}

}  // namespace brivel
