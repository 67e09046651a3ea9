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

#include "ext/companion_request.h"
#include "lib/text_utf8.h"

namespace brivel {
namespace {

static_assert(kMaxPairingCodeFileBytes == kMaxLineBytes - std::string_view("x-brv-token:\n").size(),
              "the longest code a request header line can carry");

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

// A C0 control, DEL or a C1 control (U+0080 to U+009F, two bytes in UTF-8). Expects valid UTF-8.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// Never through a link: a link at the path (to another file, dangling or looping) is refused, so
// nothing elsewhere is overwritten or created.
void write_private_file(const std::filesystem::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

bool accept_pairing_code(std::string_view file_content, std::string& code) {
  if (!is_valid_utf8(file_content)) return false;
  std::string_view trimmed = trim_unicode_white_space(file_content);
  if (trimmed.size() < 32 || has_control_character(trimmed)) return false;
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
  std::string content;
  std::string code;
  if (read_whole_file(path, content) && accept_pairing_code(content, code)) return code;

  code = new_pairing_code();
  std::error_code ec;
  if (!std::filesystem::exists(data_folder, ec)) {
    std::filesystem::create_directories(data_folder, ec);
    if (!ec) ::chmod(data_folder.c_str(), 0700);
  }
  write_private_file(path, code);
  return code;
}

}  // namespace brivel
