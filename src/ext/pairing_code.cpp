#include "ext/pairing_code.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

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

// The code whole in a new 0600 file, flushed to disk, so the name it is linked to never shows a
// partial code. Nothing is left behind when a step fails (a full disk, a read-only folder).
bool write_flushed(const std::filesystem::path& temporary, std::string_view code) {
  ::unlink(temporary.c_str());  // left by an earlier process of the same id that ended mid-write
  listener_detail::UniqueFd out{
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600)};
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
  if (!ok) ::unlink(temporary.c_str());
  return ok;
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
  } else if (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST) {
    ::unlink(temporary.c_str());
  }
  return true;
}

void sync_folder(const std::filesystem::path& folder) {
  const listener_detail::UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.get() >= 0) ::fsync(dir.get());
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

std::string load_or_create_pairing_code(const std::filesystem::path& data_folder) {
  const auto path = data_folder / kPairingCodeFile;
  const auto temporary =
      data_folder / ("." + std::string(kPairingCodeFile) + "." + std::to_string(::getpid()) + ".tmp");
  remove_stale_temporaries(path);
  // Each round either ends or sees another instance's step done; a few rounds settle any start.
  for (int round = 0; round < 8; ++round) {
    std::string code;
    switch (look_at(path, code)) {
      case Found::kCode:
        return code;
      case Found::kLeftAlone:
        return new_pairing_code();
      case Found::kDamaged:
        if (!remove_damaged(path, temporary)) return new_pairing_code();
        continue;
      case Found::kMissing:
        break;
    }
    code = new_pairing_code();
    std::error_code ec;
    if (!std::filesystem::exists(data_folder, ec)) {
      std::filesystem::create_directories(data_folder, ec);
      if (!ec) ::chmod(data_folder.c_str(), 0700);
    }
    if (!write_flushed(temporary, code)) return code;
    // link(2) never replaces: of two instances starting at once, the second finds the first's code.
    const bool placed = ::link(temporary.c_str(), path.c_str()) == 0;
    const int link_error = errno;
    ::unlink(temporary.c_str());
    if (placed) {
      sync_folder(data_folder);
      return code;
    }
    if (link_error != EEXIST) return code;
  }
  return new_pairing_code();
}

}  // namespace brivel
