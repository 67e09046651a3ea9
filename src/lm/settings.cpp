#include "lm/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/json.h"
#include "lib/os_error.h"
#include "lib/stale_temporaries.h"
#include "lm/lm_state.h"

namespace brivel {
namespace {

// The JSON library's own tokenizer, so strings, escapes and numbers read exactly as the library
// reads them. Its parser is not used: it refuses a number beyond the double range, which an
// unknown key may hold, and a value it builds would be copied recursively.
using Lexer = nlohmann::detail::lexer<Json, nlohmann::detail::iterator_input_adapter<const char*>>;
using Token = Lexer::token_type;

bool is_scalar(Token token) {
  switch (token) {
    case Token::literal_true:
    case Token::literal_false:
    case Token::literal_null:
    case Token::value_string:
    case Token::value_unsigned:
    case Token::value_integer:
    case Token::value_float:
      return true;
    default:
      return false;
  }
}

// Reads past one JSON value whose first token is `token`, however deep, building nothing: one bit
// per open bracket. False when the text is not JSON there.
bool skip_value(Lexer& lexer, Token token) {
  std::vector<bool> open_objects;  // per open bracket: an object (true) or an array
  for (;;) {
    if (token == Token::begin_object) {
      token = lexer.scan();
      if (token != Token::end_object) {
        if (token != Token::value_string || lexer.scan() != Token::name_separator) return false;
        open_objects.push_back(true);
        token = lexer.scan();
        continue;
      }
    } else if (token == Token::begin_array) {
      token = lexer.scan();
      if (token != Token::end_array) {
        open_objects.push_back(false);
        continue;
      }
    } else if (!is_scalar(token)) {
      return false;
    }
    // A value is complete: close the brackets it completes, then go on to the next value.
    for (;;) {
      if (open_objects.empty()) return true;
      token = lexer.scan();
      if (token == Token::value_separator) {
        token = lexer.scan();
        if (open_objects.back()) {
          if (token != Token::value_string || lexer.scan() != Token::name_separator) return false;
          token = lexer.scan();
        }
        break;
      }
      if (token != (open_objects.back() ? Token::end_object : Token::end_array)) return false;
      open_objects.pop_back();
    }
  }
}

bool read_switch(Token token, bool& out) {
  if (token != Token::literal_true && token != Token::literal_false) return false;
  out = token == Token::literal_true;
  return true;
}

// The object form after its opening brace; false when unreadable.
bool read_object(Lexer& lexer, Settings& settings) {
  Token token = lexer.scan();
  if (token == Token::end_object) return true;
  bool seen_model = false, seen_careful = false;
  for (;;) {
    if (token != Token::value_string) return false;
    const std::string& key = lexer.get_string();
    bool* seen = key == "model_enabled" ? &seen_model : key == "careful_enabled" ? &seen_careful : nullptr;
    bool* value = key == "model_enabled" ? &settings.model_enabled : &settings.careful_enabled;
    if (lexer.scan() != Token::name_separator) return false;
    token = lexer.scan();
    if (seen != nullptr) {
      if (*seen || !read_switch(token, *value)) return false;  // a repeated switch is unreadable too
      *seen = true;
    } else if (!skip_value(lexer, token)) {
      return false;
    }
    token = lexer.scan();
    if (token == Token::end_object) return true;
    if (token != Token::value_separator) return false;
    token = lexer.scan();
  }
}

// The array form after its opening bracket: at most two booleans.
bool read_array(Lexer& lexer, Settings& settings) {
  Token token = lexer.scan();
  if (token == Token::end_array) return true;
  for (bool* value : {&settings.model_enabled, &settings.careful_enabled}) {
    if (!read_switch(token, *value)) return false;
    token = lexer.scan();
    if (token == Token::end_array) return true;
    if (token != Token::value_separator) return false;
    token = lexer.scan();
  }
  return false;  // a third element
}

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& data_folder) { return data_folder / "settings.json"; }

Settings parse_settings(std::string_view text) {
  // The tokenizer skips a leading byte-order mark and takes a NUL byte for the end of the input;
  // neither is white space, so such a file is unreadable.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return {};
  Lexer lexer(nlohmann::detail::input_adapter(text.data(), text.data() + text.size()));
  Settings settings;
  const Token first = lexer.scan();
  const bool read = first == Token::begin_object ? read_object(lexer, settings)
                    : first == Token::begin_array ? read_array(lexer, settings)
                                                  : false;
  if (!read || lexer.scan() != Token::end_of_input) return {};
  return settings;
}

Settings read_settings(const std::filesystem::path& file) {
  // Only a regular file is read: a pipe would block start-up and a device may never end. Checked
  // before opening, so a device is not even opened, and again on the open file, which may have
  // been swapped meanwhile.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsBytes) {
    return {};
  }
  FileDescriptor in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxSettingsBytes) return {};  // grew since it was measured
  }
  return parse_settings(text);
}

std::string serialize_settings(const Settings& settings) {
  auto word = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\"model_enabled\":") + word(settings.model_enabled) + ",\"careful_enabled\":" +
         word(settings.careful_enabled) + "}";
}

Status write_settings(const std::filesystem::path& file, const Settings& settings) {
  const std::string text = serialize_settings(settings);
  remove_stale_temporaries(file);
  // A name of this process's own beside the file, so two instances never write into one temporary.
  std::filesystem::path temporary = file;
  temporary.replace_filename("." + file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  ::unlink(temporary.c_str());  // left by an earlier process of the same id that ended mid-write
  FileDescriptor out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return make_error(os_error_text(errno));
  auto fail = [&](int code) {
    ::unlink(temporary.c_str());
    return make_error(os_error_text(code));
  };
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(out.fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    written += static_cast<size_t>(n);
  }
  // On disk before the name points at it, so a crash leaves the old settings or the new ones.
  if (::fsync(out.fd) != 0) return fail(errno);
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (closed != 0 && errno != EINTR) return fail(errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(errno);
  return Ok{};
}

namespace {

std::filesystem::path settings_file_of(const LmState& state) { return settings_path(state.models_dir.parent_path()); }

}  // namespace

Status set_model_enabled(LmState& state, bool on) {
  std::lock_guard status_lock(state.status_mutex);
  state.status.model_enabled = on;
  auto written = write_settings(settings_file_of(state),
                                Settings{state.status.model_enabled, state.status.careful_enabled});
  if (!written) return written;
  if (!on) release_main_model(state);
  return Ok{};
}

Status set_careful_enabled(LmState& state, bool on) {
  Status written = Ok{};
  {
    std::lock_guard status_lock(state.status_mutex);
    state.status.careful_enabled = on;
    written = write_settings(settings_file_of(state),
                             Settings{state.status.model_enabled, state.status.careful_enabled});
  }
  if (!written) return written;
  if (!on) release_careful_models(state);
  return Ok{};
}

}  // namespace brivel
