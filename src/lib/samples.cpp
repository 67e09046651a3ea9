#include "lib/samples.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "lib/data_folder.h"
#include "lib/json_bounded.h"
#include "lib/json_decode.h"
#include "lib/stale_temporaries.h"
#include "lib/text_utf8.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the close's own error (0 when fine).
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok{};
}

// The shortest digits that read back to `d`, with the decimal exponent of the first digit.
void shortest_digits(double d, std::string& digits, int& exponent) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
}

// Floats the way the JSON writer prints them: «1.5», «100.0», «0.001», «1e-7», «1.5e300».
void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (std::signbit(d)) out += '-';
  std::string digits;
  int exponent = 0;
  shortest_digits(std::fabs(d), digits, exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int k = point - length;
  if (k >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

void write_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::vector<const std::string*> sorted_keys(const Json& object) {
  std::vector<const std::string*> keys;
  keys.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(&it.key());
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  return keys;
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Json::value_t::number_float: write_float(out, value.get<double>()); break;
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const std::string* key : sorted_keys(value)) {
        if (!first) out += ',';
        first = false;
        write_string(out, *key);
        out += ':';
        write_value(out, value.at(*key));
      }
      out += '}';
      break;
    }
    default: out += "null";
  }
}

// The same value with object keys in ascending byte order at every depth.
Json with_sorted_keys(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const std::string* key : sorted_keys(value)) out[*key] = with_sorted_keys(value.at(*key));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(with_sorted_keys(item));
    return out;
  }
  return value;
}

Result<std::uint64_t> decode_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return make_error("invalid value: integer `" + std::to_string(v) + "`, expected u64");
  }
  return make_error(invalid_type(value, "u64"));
}

enum class Field { Id, Ts, Source, Reading, Correction, Text, Flags, Scorer, Unknown };
constexpr std::string_view kFieldNames[] = {"id", "ts", "source", "reading", "correction", "text", "flags", "scorer"};

Field field_of(std::string_view key) {
  for (size_t i = 0; i < std::size(kFieldNames); ++i) {
    if (kFieldNames[i] == key) return static_cast<Field>(i);
  }
  return Field::Unknown;
}

std::optional<std::string> set_field(Sample& sample, Field field, const Json& value) {
  auto take_string = [&](std::string& target) -> std::optional<std::string> {
    auto decoded = decode_string(value);
    if (!decoded) return decoded.error().message;
    target = std::move(*decoded);
    return std::nullopt;
  };
  switch (field) {
    case Field::Id: return take_string(sample.id);
    case Field::Ts: {
      auto decoded = decode_u64(value);
      if (!decoded) return decoded.error().message;
      sample.ts = *decoded;
      return std::nullopt;
    }
    case Field::Source: return take_string(sample.source);
    case Field::Reading: return take_string(sample.reading);
    case Field::Correction: return take_string(sample.correction);
    case Field::Text: return take_string(sample.text);
    case Field::Flags: sample.flags = value; return std::nullopt;
    case Field::Scorer: return take_string(sample.scorer);
    case Field::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

Result<Sample> decode_sample_object(const Json& value) {
  Sample sample;
  bool seen[8] = {};
  // Members are taken in ascending key order, as a map-backed JSON value hands them over.
  for (const std::string* key : sorted_keys(value)) {
    Field field = field_of(*key);
    if (field == Field::Unknown) continue;
    seen[static_cast<int>(field)] = true;
    if (auto reason = set_field(sample, field, value.at(*key))) return make_error(*reason);
  }
  for (Field required : {Field::Source, Field::Reading, Field::Correction, Field::Text}) {
    if (!seen[static_cast<int>(required)]) {
      return make_error("missing field `" + std::string(kFieldNames[static_cast<int>(required)]) + "`");
    }
  }
  return sample;
}

Result<Sample> decode_sample_array(const Json& value) {
  Sample sample;
  const size_t length = value.size();
  for (size_t i = 0; i < 8; ++i) {
    const auto field = static_cast<Field>(i);
    if (i >= length) {
      // id, ts, flags and scorer have defaults; any other missing value makes the array too short.
      if (field == Field::Id || field == Field::Ts || field == Field::Flags || field == Field::Scorer) continue;
      return make_error("invalid length " + std::to_string(length) + ", expected struct Sample with 8 elements");
    }
    if (auto reason = set_field(sample, field, value[i])) return make_error(*reason);
  }
  if (length > 8) return make_error("invalid length " + std::to_string(length) + ", expected fewer elements in array");
  return sample;
}

// Parses one line; nothing when it is not exactly one JSON value or when its top-level object
// repeats a key (the parsed value would silently keep only one of them).
std::optional<Json> parse_line(std::string_view line) {
  // The JSON parser would skip a byte-order mark; in a line it is not white space.
  if (line.starts_with("\xef\xbb\xbf")) return std::nullopt;
  bool repeated_key = false;
  std::set<std::string> top_keys;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second) {
      repeated_key = true;
    }
    return true;
  };
  std::optional<Json> value = parse_json_bounded(line, watch);
  if (repeated_key) return std::nullopt;
  return value;
}

// The sample a line holds (its LF already removed), or nothing when it does not decode.
std::optional<Sample> decode_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto value = parse_line(line);
  if (!value) return std::nullopt;
  auto sample = decode_sample(*value);
  if (!sample) return std::nullopt;
  return std::move(*sample);
}

// How many bytes a UTF-8 sequence that starts with `lead` has; 0 when `lead` starts none.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// True when `bytes` is UTF-8 that may stop inside its last character, as a write cut short leaves it.
bool is_utf8_cut_short(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return true;
  for (size_t cut = 1; cut <= 3 && cut <= bytes.size(); ++cut) {
    const std::string_view unfinished = bytes.substr(bytes.size() - cut);
    if (sequence_length(static_cast<unsigned char>(unfinished[0])) <= cut) continue;
    const bool continued = std::all_of(unfinished.begin() + 1, unfinished.end(),
                                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
    if (continued) return is_valid_utf8(bytes.substr(0, bytes.size() - cut));
  }
  return false;
}

Status ensure_folder(const fs::path& folder) {
  // Create missing parents first, each private to the user.
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return make_error(os_error_text(errno));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return make_error(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return make_error(os_error_text(ENOTDIR));
  return Ok{};
}

// Copies the old file's bytes from `offset` to its end into `out_fd`. A file that vanished meanwhile
// has nothing left to keep.
Status copy_rest(const fs::path& from, std::uint64_t offset, int out_fd) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno == ENOENT ? Status(Ok{}) : Status(make_error(os_error_text(errno)));
  std::string buffer(1 << 16, '\0');
  auto at = static_cast<off_t>(offset);
  for (;;) {
    ssize_t n = ::pread(in.get(), buffer.data(), buffer.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) return Ok{};
    if (auto written = write_all(out_fd, std::string_view(buffer.data(), static_cast<size_t>(n))); !written) {
      return written;
    }
    at += n;
  }
}

struct UnfinishedLine {
  off_t offset;  // where it starts
  std::string bytes;
};

// The file's last line when it lacks its LF; nothing when the file ends with one, is empty, or its
// end cannot be read (then it is treated as finished).
std::optional<UnfinishedLine> unfinished_last_line(int fd, off_t size) {
  char buffer[1 << 16];
  off_t end = size;
  while (end > 0) {
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
    const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(end - from), from);
    if (n != end - from) return std::nullopt;
    const auto* last_lf = static_cast<const char*>(::memrchr(buffer, '\n', static_cast<size_t>(n)));
    if (last_lf) {
      end = from + (last_lf - buffer) + 1;
      break;
    }
    end = from;
  }
  if (end == size) return std::nullopt;
  UnfinishedLine line{end, std::string(static_cast<size_t>(size - end), '\0')};
  size_t got = 0;
  while (got < line.bytes.size()) {
    const ssize_t n = ::pread(fd, line.bytes.data() + got, line.bytes.size() - got, end + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return line;
}

// Writes the samples, then the kept bytes of the old file at `old_file`, and flushes and closes `out`.
Status write_samples_to(Fd& out, const std::vector<Sample>& samples, const KeptBytes& kept, const fs::path& old_file) {
  std::string chunk;
  for (const auto& sample : samples) {
    chunk += sample_line(sample);
    chunk += '\n';
    if (chunk.size() >= (1u << 20)) {
      if (auto written = write_all(out.get(), chunk); !written) return written;
      chunk.clear();
    }
  }
  chunk += kept.lines;
  if (auto written = write_all(out.get(), chunk); !written) return written;
  if (kept.unread_from) {
    if (auto copied = copy_rest(old_file, *kept.unread_from, out.get()); !copied) return copied;
  }
  ::fsync(out.get());  // best effort; the rename is what keeps readers from a half file
  if (int err = out.close_now(); err != 0) return make_error(os_error_text(err));
  return Ok{};
}

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  const char* message = ::strerror_r(code, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

bool is_out_of_space(const Error& error) {
  return error.message == os_error_text(ENOSPC) || error.message == os_error_text(EDQUOT);
}

Result<Sample> decode_sample(const Json& value) {
  if (value.is_object()) return decode_sample_object(value);
  if (value.is_array()) return decode_sample_array(value);
  return make_error(invalid_type(value, "struct Sample"));
}

std::string sample_line(const Sample& sample) {
  std::string out;
  out.reserve(sample.text.size() + 256);
  out += "{\"id\":";
  write_string(out, sample.id);
  out += ",\"ts\":";
  out += std::to_string(sample.ts);
  out += ",\"source\":";
  write_string(out, sample.source);
  out += ",\"reading\":";
  write_string(out, sample.reading);
  out += ",\"correction\":";
  write_string(out, sample.correction);
  out += ",\"text\":";
  write_string(out, sample.text);
  out += ",\"flags\":";
  write_value(out, sample.flags);
  out += ",\"scorer\":";
  write_string(out, sample.scorer);
  out += '}';
  return out;
}

Json sample_to_json(const Sample& sample) {
  Json out = Json::object();
  out["id"] = sample.id;
  out["ts"] = sample.ts;
  out["source"] = sample.source;
  out["reading"] = sample.reading;
  out["correction"] = sample.correction;
  out["text"] = sample.text;
  out["flags"] = with_sorted_keys(sample.flags);
  out["scorer"] = sample.scorer;
  return out;
}

fs::path samples_path(const fs::path& data_folder) { return data_folder / kFeedbackFolder / kSamplesFile; }

Result<fs::path> samples_target(const fs::path& data_folder) {
  fs::path at = samples_path(data_folder);
  // As many links as the system itself follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;  // not made yet: the first save creates it here
      return make_error(os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n < 0) return make_error(os_error_text(errno));
    if (static_cast<size_t>(n) >= link.size()) return make_error(os_error_text(ENAMETOOLONG));
    link.resize(static_cast<size_t>(n));
    at = at.parent_path() / link;  // an absolute link replaces the whole path
  }
  return make_error(os_error_text(ELOOP));
}

SamplesRead read_samples_file(const fs::path& data_folder) {
  SamplesRead result;
  // Only a regular file is read: a pipe in its place would block the open or the reads for good, a
  // link to /dev/zero would fill the memory. Checked before opening, so a device is not even opened,
  // and again on what was opened (without waiting), which may have been swapped meanwhile.
  const fs::path path = samples_path(data_folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    result.not_a_regular_file = true;
    return result;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0) return result;
  if (!S_ISREG(st.st_mode)) {
    result.not_a_regular_file = true;
    return result;
  }

  std::string data;
  bool read_failed = false;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_failed = true;
      break;
    }
    if (n == 0) break;
    data.append(buffer.data(), static_cast<size_t>(n));
  }

  size_t pos = 0;
  while (pos < data.size()) {
    size_t newline = data.find('\n', pos);
    if (newline == std::string::npos && read_failed) break;  // the line was not read in full
    size_t end = newline == std::string::npos ? data.size() : newline;
    const std::string_view line(data.data() + pos, end - pos);
    const size_t next = newline == std::string::npos ? data.size() : newline + 1;
    if (!is_valid_utf8(line)) {
      // Not a line we could decode, but perhaps text saved in another encoding: a rewrite keeps it.
      result.kept.lines.append(data, pos, next - pos);
    } else if (auto sample = decode_line(line)) {
      result.samples.push_back(std::move(*sample));
    }
    pos = next;
  }
  if (read_failed) result.kept.unread_from = pos;
  return result;
}

std::vector<Sample> read_samples(const fs::path& data_folder) { return read_samples_file(data_folder).samples; }

SamplesLock::SamplesLock(SamplesLock&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      file_fd_(std::exchange(other.file_fd_, -1)),
      made_file_(other.made_file_) {}

SamplesLock::~SamplesLock() {
  // Closing the only descriptors releases the locks.
  if (file_fd_ >= 0) ::close(file_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Takes an exclusive flock on `fd`, trying until `deadline` (once when it has passed).
Status flock_until(int fd, Deadline deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Ok{};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return make_error(os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) return make_error(kSamplesBusyText);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the samples file to lock it: for writing where allowed (a lock over NFS needs it), else for
// reading; never waiting on a pipe.
Fd open_to_lock(const fs::path& file, int extra_flags = 0) {
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Fd fd(::open(file.c_str(), O_RDWR | kFlags | extra_flags, 0600));
  if (!fd && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) fd = Fd(::open(file.c_str(), O_RDONLY | kFlags | extra_flags, 0600));
  return fd;
}

}  // namespace

Result<SamplesLock> lock_samples(const fs::path& data_folder, std::chrono::milliseconds wait, MissingSamplesFile missing) {
  const Deadline deadline = std::chrono::steady_clock::now() + wait;
  const fs::path folder = data_folder / kFeedbackFolder;
  if (auto made = ensure_folder(folder); !made) return made.error();
  // The data folder's own lock first (all instances of one data folder, earlier versions too), then
  // the file's: always in this order, so two instances never wait for each other in a circle.
  Fd folder_lock(::open((folder / kSamplesLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!folder_lock) return make_error(os_error_text(errno));
  if (auto locked = flock_until(folder_lock.get(), deadline); !locked) return locked.error();

  const fs::path path = samples_path(data_folder);
  for (int replaced = 0;; ++replaced) {
    auto target = samples_target(data_folder);
    if (!target) return target.error();
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return make_error(kNotARegularSamplesFileText);
    bool made = false;
    Fd file = open_to_lock(*target);
    if (!file && errno == ENOENT) {
      if (missing == MissingSamplesFile::kLeave) return SamplesLock(folder_lock.release(), -1, false);
      file = open_to_lock(*target, O_CREAT | O_EXCL);
      made = static_cast<bool>(file);
      if (!file && errno == EEXIST) continue;  // another instance made it first
    }
    if (!file) return make_error(os_error_text(errno));
    if (::fstat(file.get(), &st) != 0) return make_error(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return make_error(kNotARegularSamplesFileText);
    if (auto locked = flock_until(file.get(), deadline); !locked) return locked.error();
    // A rewrite may have renamed a new file over the one locked while this waited: that one is what
    // the next writer must lock.
    struct stat at_path {};
    if (::stat(path.c_str(), &at_path) == 0 && same_file(at_path, st) && ::fstat(file.get(), &st) == 0) {
      // Made here and still empty: nobody else wrote to it while this waited.
      return SamplesLock(folder_lock.release(), file.release(), made && st.st_size == 0);
    }
    if (replaced > 100 && std::chrono::steady_clock::now() >= deadline) return make_error(kSamplesBusyText);
  }
}

void remove_stale_sample_temporaries(const fs::path& folder, bool locked, bool follow_link) {
  const std::string_view base = kSamplesTempFile;
  remove_stale_files(
      folder,
      [base](std::string_view name) -> std::optional<pid_t> {
        if (name == base) return pid_t{0};
        if (!name.starts_with(base) || name.size() < base.size() + 2 || name[base.size()] != '.') return std::nullopt;
        return parse_pid(name.substr(base.size() + 1));
      },
      kStaleTemporaryAge, follow_link);
  if (!locked) return;
  // Earlier versions wrote the bare name only while holding the lock, which the caller holds now.
  const fs::path bare = folder / kSamplesTempFile;
  struct stat st {};
  if (::lstat(bare.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(bare.c_str());
}

Status rewrite_samples(const SamplesLock& held, const fs::path& data_folder, const std::vector<Sample>& samples,
                       const KeptBytes& kept) {
  const fs::path folder = data_folder / kFeedbackFolder;
  if (auto made = ensure_folder(folder); !made) return made;
  remove_stale_sample_temporaries(folder, true, true);
  auto target = samples_target(data_folder);
  if (!target) return target.error();
  const bool linked = *target != samples_path(data_folder);
  struct stat st {};
  // Renaming over what a link leads to replaces it: never a device, a pipe or a folder.
  const bool replaces_a_file = ::stat(target->c_str(), &st) == 0;
  if (replaces_a_file && !S_ISREG(st.st_mode)) return make_error(kNotARegularSamplesFileText);
  // The new file keeps the permissions the old one had (a file in the user's own folder may be
  // meant for others to read); a new one stays private.
  const mode_t mode = replaces_a_file ? (st.st_mode & 0777) : 0600;
  // The temporary sits beside the file it replaces, so the rename stays on one file system and a
  // link keeps leading to the new file.
  const fs::path target_folder = target->parent_path();
  if (linked) remove_stale_sample_temporaries(target_folder, true, true);
  const fs::path temp = target_folder / (std::string(kSamplesTempFile) + "." + std::to_string(::getpid()));

  // Outside our own private folder the name may be taken by anything: create it, never open one.
  const int exclusive = linked ? O_EXCL : 0;
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | exclusive, 0600));
  if (!out) return make_error(os_error_text(errno));
  Status written = Ok{};
  if (mode != 0600 && ::fchmod(out.get(), mode) != 0) written = make_error(os_error_text(errno));
  if (written) written = write_samples_to(out, samples, kept, *target);
  if (written && ::rename(temp.c_str(), target->c_str()) != 0) written = make_error(os_error_text(errno));
  if (!written) {
    // A failed rewrite leaves nothing behind: a temporary as big as the file would keep a full
    // disk full, and every later save would fail. A file the lock made goes too.
    ::unlink(temp.c_str());
    if (held.made_file()) ::unlink(target->c_str());
    return written;
  }
  // Make the rename itself durable.
  if (Fd dir(::open(target_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return Ok{};
}

Status append_sample(const SamplesLock& held, const fs::path& data_folder, const Sample& sample) {
  auto target = samples_target(data_folder);
  if (!target) return target.error();
  const char* path = target->c_str();
  // Only a regular file: a pipe or /dev/null would swallow the line, and the reader never reads
  // anything else. Checked before opening, so a device is not even opened, and again on the open
  // file (not blocking, so a pipe swapped in meanwhile cannot hang the open).
  struct stat st {};
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return make_error(kNotARegularSamplesFileText);
  constexpr int kFlags = O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Whether this append makes the file, so that a failed one takes it away again.
  bool created = held.made_file();
  Fd fd(::open(path, kFlags));
  if (!fd && errno == ENOENT) {
    fd = Fd(::open(path, kFlags | O_CREAT | O_EXCL, 0600));
    created = static_cast<bool>(fd);
    if (!fd && errno == EEXIST) fd = Fd(::open(path, kFlags));
  }
  if (!fd) return make_error(os_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) return make_error(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return make_error(kNotARegularSamplesFileText);
  off_t size = st.st_size;
  // What a failed append leaves: the file as it was, or none when it made the file.
  auto undo = [&](auto&& cut_back) {
    if (created) ::unlink(path);
    else cut_back();
  };
  std::string line;
  if (auto tail = unfinished_last_line(fd.get(), size)) {
    // The torn end of an append that died: no save replied for it, and left in place it would stay
    // a bad line for good.
    if (!decode_line(tail->bytes) && is_utf8_cut_short(tail->bytes) && ::ftruncate(fd.get(), tail->offset) == 0) {
      size = tail->offset;
    } else {
      line += '\n';
    }
  }
  line += sample_line(sample);
  line += '\n';
  // A write cut short (a full disk) can end inside a character: cut the file back to its old length.
  Status written = write_all(fd.get(), line);
  if (!written && is_out_of_space(written.error()) && ::ftruncate(fd.get(), size) == 0) {
    // What killed writes left may be what fills the disk: removed, and the line tried once more.
    remove_stale_temporaries_in(data_folder);
    remove_stale_sample_temporaries(target->parent_path(), true, true);
    written = write_all(fd.get(), line);
  }
  if (!written) {
    undo([&] { (void)::ftruncate(fd.get(), size); });
    return written;
  }
  if (int err = fd.close_now(); err != 0) {
    undo([&] { (void)::truncate(path, size); });
    return make_error(os_error_text(err));
  }
  return Ok{};
}

}  // namespace brivel
