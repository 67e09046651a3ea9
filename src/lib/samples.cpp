#include "lib/samples.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "lib/json_decode.h"
#include "lib/text_utf8.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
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
  Json value = Json::parse(line.begin(), line.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated_key) return std::nullopt;
  return value;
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

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  const char* message = ::strerror_r(code, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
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

SamplesRead read_samples_file(const fs::path& data_folder) {
  SamplesRead result;
  Fd fd(::open(samples_path(data_folder).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return result;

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
    std::string_view line(data.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) break;
    if (auto value = parse_line(line)) {
      if (auto sample = decode_sample(*value)) result.samples.push_back(std::move(*sample));
    }
    pos = newline == std::string::npos ? data.size() : newline + 1;
  }
  if (pos < data.size() || read_failed) result.unread_from = pos;
  return result;
}

std::vector<Sample> read_samples(const fs::path& data_folder) { return read_samples_file(data_folder).samples; }

Status ensure_feedback_folder(const fs::path& data_folder) { return ensure_folder(data_folder / kFeedbackFolder); }

Status rewrite_samples(const fs::path& data_folder, const std::vector<Sample>& samples,
                       std::optional<std::uint64_t> keep_rest_from) {
  if (auto made = ensure_feedback_folder(data_folder); !made) return made;
  const fs::path folder = data_folder / kFeedbackFolder;
  const fs::path temp = folder / kSamplesTempFile;
  ::unlink(temp.c_str());

  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return make_error(os_error_text(errno));
  std::string chunk;
  for (const auto& sample : samples) {
    chunk += sample_line(sample);
    chunk += '\n';
    if (chunk.size() >= (1u << 20)) {
      if (auto written = write_all(out.get(), chunk); !written) return written;
      chunk.clear();
    }
  }
  if (auto written = write_all(out.get(), chunk); !written) return written;
  if (keep_rest_from) {
    if (auto kept = copy_rest(samples_path(data_folder), *keep_rest_from, out.get()); !kept) return kept;
  }
  ::fsync(out.get());  // best effort; the rename below is what keeps readers from a half file
  if (int err = out.close_now(); err != 0) return make_error(os_error_text(err));

  if (::rename(temp.c_str(), samples_path(data_folder).c_str()) != 0) return make_error(os_error_text(errno));
  // Make the rename itself durable.
  if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return Ok{};
}

Status append_sample(const fs::path& data_folder, const Sample& sample) {
  const fs::path path = samples_path(data_folder);
  Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return make_error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(os_error_text(errno));
  std::string line;
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') line += '\n';
  }
  line += sample_line(sample);
  line += '\n';
  // A write cut short (a full disk) can end inside a character, and reading stops at the first line
  // that is not UTF-8, which would hide every later sample: cut the file back to its old length.
  if (auto written = write_all(fd.get(), line); !written) {
    (void)::ftruncate(fd.get(), st.st_size);
    return written;
  }
  if (int err = fd.close_now(); err != 0) {
    (void)::truncate(path.c_str(), st.st_size);
    return make_error(os_error_text(err));
  }
  return Ok{};
}

}  // namespace brivel
