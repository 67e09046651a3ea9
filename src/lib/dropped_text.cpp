/*
 * Turns a drag-and-drop into text to score. first_dropped_file walks a text/uri-list and uses
 * local_path_of to percent-decode the first local file URI; plan_drop then chooses between reading
 * that file, when accepted_drop_file deems it text, and the drag's plain text. read_dropped_file
 * loads only regular files, and decode_dropped_text picks a decoder from the byte-order mark; both
 * decoders emit U+FFFD for malformed input through append_utf8.
 */
#include "lib/dropped_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/os_error.h"
#include "lib/text_utf8.h"

namespace brivel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One to four bytes chosen by range; e.g. 0xE9 is below 0x800, giving 0xC0|(0xE9>>6) = 0xC3 then
// 0x80|0x29 = 0xA9. Callers pass only non-surrogate code points up to U+10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The path of a local file URI, or nothing.
std::optional<std::string> local_path_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || !equals_ignoring_case(uri.substr(0, colon), "file")) return std::nullopt;
  std::string_view encoded = uri.substr(colon + 1);
  // With an authority, only an empty host or "localhost" names this machine; the "file:/a/b" form
  // has no authority and the path follows the colon directly.
  if (encoded.substr(0, 2) == "//") {
    encoded.remove_prefix(2);
    const auto slash = encoded.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = encoded.substr(0, slash);
    if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
    encoded.remove_prefix(slash);
  }
  if (encoded.substr(0, 1) != "/") return std::nullopt;
  // A query or fragment is not part of a file's name.
  if (const auto end = encoded.find_first_of("?#"); end != std::string_view::npos) encoded = encoded.substr(0, end);
  std::string path;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    // Both hex digits must be present and valid: a trailing "%2" fails here, while "%2." fails at
    // the next check.
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = hex_value(encoded[i + 1]);
    const int low = hex_value(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    // An escaped NUL could not reach open(), and an escaped slash would split a name into
    // components, so either refuses the whole entry.
    if (byte == '\0' || byte == '/') return std::nullopt;
    path += byte;
    i += 2;
  }
  return path;
}

// WHATWG's UTF-8 decoder: one U+FFFD for each maximal malformed subpart.
std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  // Bounds for the next continuation byte only; lead bytes E0, ED, F0 and F4 narrow them to
  // exclude overlong forms, surrogates and values above U+10FFFF, and each accepted byte restores
  // 80..BF.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        append_utf8(out, kReplacement);
      }
      continue;
    }
    // For "\xED\xA0\x80", ED caps the next byte at 9F, so A0 yields one replacement and is reread
    // as a lead byte, giving a second; 80 gives a third.
    if (b < lower || b > upper) {
      // The byte starts afresh; it is not consumed here.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input ending inside a sequence, as "ok\xF0\x9F\x98", gets a single replacement for the whole
  // tail.
  if (needed != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::optional<char16_t> lead;
  const size_t units = bytes.size() / 2;
  for (size_t u = 0; u < units; ++u) {
    const auto b0 = static_cast<unsigned char>(bytes[2 * u]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * u + 1]);
    const auto unit = static_cast<char16_t>(big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0));
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // The pair's value is 0x10000 + (lead − 0xD800) × 1024 + (trail − 0xDC00); e.g. D800
        // followed by DC01 gives U+10001.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // An unpaired lead yields one replacement, and the current unit then falls through to be
      // handled on its own.
      append_utf8(out, kReplacement);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) lead = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF) append_utf8(out, kReplacement);
    else append_utf8(out, unit);
  }
  if (lead || bytes.size() % 2 != 0) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

std::optional<DroppedFile> first_dropped_file(std::string_view uri_list) {
  while (!uri_list.empty()) {
    const auto end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // After trimming, blank lines and '#' comment lines are skipped, as are entries that are no
    // local file URI.
    if (line.empty() || line.front() == '#') continue;
    auto path = local_path_of(line);
    if (!path) continue;
    // The path begins with a literal '/', so a slash is always found; the name is what follows the
    // last one, while the path keeps the raw bytes for opening.
    const auto slash = path->find_last_of('/');
    std::string name = replace_invalid_utf8(std::string_view(*path).substr(slash + 1));
    if (name.empty()) continue;  // a folder's URI ends in '/'
    return DroppedFile{std::move(*path), std::move(name)};
  }
  return std::nullopt;
}

bool accepted_drop_file(std::string_view name, std::string_view media_type) {
  // A text media type accepts any name; otherwise the suffix with its dot decides, so a name of
  // just "txt" is refused.
  if (media_type.substr(0, 5) == "text/") return true;
  for (std::string_view extension : {".txt", ".md", ".csv", ".eml", ".htm", ".html"}) {
    if (ends_with_ignoring_case(name, extension)) return true;
  }
  return false;
}

std::string decode_dropped_text(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return decode_utf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16(bytes.substr(2), true);
  return decode_utf8(bytes);
}

// An accepted file wins over any plain text; a refused or absent file falls back to the text, and
// with neither the default Nothing plan is returned.
DropPlan plan_drop(const std::optional<DroppedFile>& file, std::string_view file_media_type, std::string_view plain) {
  if (file && accepted_drop_file(file->name, file_media_type)) {
    return DropPlan{DropPlan::Kind::ReadFile, file->path, {}, file->name};
  }
  if (!plain.empty()) return DropPlan{DropPlan::Kind::ScoreText, {}, std::string(plain), std::string(kDroppedTextLabel)};
  return DropPlan{};
}

Result<std::string> read_dropped_file(const std::string& path) {
  // Opened without blocking: a pipe with no writer must not hold the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return make_error(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return make_error(os_error_text(errno));
  // The type comes from the open descriptor; a folder is refused with EISDIR and every other
  // non-regular file with EINVAL, before any read.
  if (!S_ISREG(info.st_mode)) return make_error(os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  std::string content;
  // st_size only presizes the string; reading runs to end of file, so the content is not limited
  // to that size.
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace brivel
