#include "lm/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "lib/json.h"
#include "lib/os_error.h"
#include "lm/lm_state.h"

namespace brivel {

std::filesystem::path settings_path(const std::filesystem::path& data_folder) { return data_folder / "settings.json"; }

Settings parse_settings(std::string_view text) {
  // The JSON reader skips a leading byte-order mark and takes a NUL byte for the end of the input;
  // neither is white space, so such a file is unreadable.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return {};
  // The JSON reader keeps the last of repeated keys; a repeated switch must make the file unreadable.
  bool seen_model = false, seen_careful = false, repeated = false;
  auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      bool* seen = key == "model_enabled" ? &seen_model : key == "careful_enabled" ? &seen_careful : nullptr;
      if (seen) {
        if (*seen) repeated = true;
        *seen = true;
      }
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return {};

  auto read_switch = [](const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
  Settings settings;
  if (value.is_object()) {
    if (auto it = value.find("model_enabled"); it != value.end() && !read_switch(*it, settings.model_enabled)) return {};
    if (auto it = value.find("careful_enabled"); it != value.end() && !read_switch(*it, settings.careful_enabled)) {
      return {};
    }
    return settings;
  }
  if (value.is_array() && value.size() <= 2) {
    if (value.size() >= 1 && !read_switch(value[0], settings.model_enabled)) return {};
    if (value.size() == 2 && !read_switch(value[1], settings.careful_enabled)) return {};
    return settings;
  }
  return {};
}

Settings read_settings(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return parse_settings(text.str());
}

std::string serialize_settings(const Settings& settings) {
  auto word = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\"model_enabled\":") + word(settings.model_enabled) + ",\"careful_enabled\":" +
         word(settings.careful_enabled) + "}";
}

Status write_settings(const std::filesystem::path& file, const Settings& settings) {
  const std::string text = serialize_settings(settings);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(os_error_text(errno));
  // An older file may carry a wider mode; the switches are nobody else's business.
  ::fchmod(fd, 0600);
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;
      ::close(fd);
      return make_error(os_error_text(code));
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return make_error(os_error_text(errno));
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
