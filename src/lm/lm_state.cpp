/*
 * Creates the LmState from the data folder's settings, drops model handles under their own locks,
 * and turns the status fields into the LmStatus snapshot and its JSON for the "lm-status" event.
 * build_lm_status takes status_mutex and hands off to build_lm_status_locked, which callers that
 * already hold the lock use directly. The snapshot adds file presence checks and the catalog's
 * fixed names, sizes and addresses. Paths pass through a byte-level UTF-8 validator, so the path
 * string in the status is valid UTF-8.
 */
#include "lm/lm_state.h"

#include <string_view>

#include "lm/catalog.h"
#include "lm/settings.h"
#include "platform/shell.h"

namespace brivel {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t valid_sequence_length(std::string_view s) {
  // The caller ensures s is not empty. The ranges follow standard UTF-8: C0 and C1 are excluded as
  // overlong, E0 needs a second byte of at least A0, ED at most 9F (no surrogates), F0 at least
  // 90, and F4 at most 8F (nothing past U+10FFFF). F5 and above, and stray continuation bytes,
  // give 0.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off at the end is invalid; for example, a lone E2 82 at the end gives 0 and, in
  // display_text, becomes two replacements.
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

// Paths are bytes here; the status shows them as text, with U+FFFD for bytes that are not UTF-8.
std::string display_text(const std::filesystem::path& path) {
  std::string_view bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t len = valid_sequence_length(bytes);
    // Each bad byte gets one replacement and moves the scan on by one byte, so a valid sequence
    // after it is kept.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      len = 1;
    } else {
      out.append(bytes.substr(0, len));
    }
    bytes.remove_prefix(len);
  }
  return out;
}

// Downloading takes precedence over presence, and an error shows only when the file is not there.
std::string status_word(bool downloading, bool present, bool has_error) {
  if (downloading) return "downloading";
  if (present) return "ready";
  return has_error ? "error" : "absent";
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::shared_ptr<LmState> create_lm_state(const std::filesystem::path& data_folder) {
  auto state = std::make_shared<LmState>(models_dir_of(data_folder));
  const Settings settings = read_settings(settings_path(data_folder));
  state->status.model_enabled = settings.model_enabled;
  state->status.careful_enabled = settings.careful_enabled;
  return state;
}

void release_main_model(LmState& state) {
  ModelHandle dropped;
  {
    std::lock_guard lock(state.main_model_mutex);
    // The swap leaves the state's handle null while holding the lock only for that assignment.
    dropped.swap(state.main_model);
  }
  // The model (when no run holds it) is freed here, outside the lock.
}

void release_careful_models(LmState& state) {
  std::optional<CarefulPair> dropped;
  {
    std::lock_guard lock(state.careful_models_mutex);
    // Both handles leave together, so careful_models stays both-or-neither.
    dropped.swap(state.careful_models);
  }
}

LmStatus build_lm_status_locked(const LmState& state, const LmStatusFields& fields) {
  LmStatus s;
  // The file presence checks run under the lock the caller holds.
  s.state = status_word(fields.downloading, model_present(state.models_dir, kMainModel), fields.error.has_value());
  s.enabled = fields.model_enabled;
  s.downloaded = fields.downloaded[kMainSlot];
  s.total = kMainModel.size;
  s.error = fields.error;
  s.name = kMainModelName;
  s.license = kModelLicense;
  s.url = kMainModel.url;
  s.bytes = kMainModel.size;
  s.path = display_text(model_path(state.models_dir, kMainModel));

  CarefulStatus& c = s.careful;
  c.state = status_word(fields.careful_downloading, careful_pair_present(state.models_dir),
                        fields.careful_error.has_value());
  c.enabled = fields.careful_enabled;
  c.downloaded = fields.downloaded[kCarefulSlot];
  c.total = kCarefulTotalSize;
  c.error = fields.careful_error;
  c.name = kCarefulModelName;
  c.license = kModelLicense;
  c.bytes = kCarefulTotalSize;
  c.sources = {std::string(kCarefulInstructModel.url), std::string(kCarefulBaseModel.url)};
  return s;
}

LmStatus build_lm_status(LmState& state) {
  std::lock_guard lock(state.status_mutex);
  return build_lm_status_locked(state, state.status);
}

Json lm_status_json(const LmStatus& s) {
  const CarefulStatus& c = s.careful;
  Json careful = Json::object();
  careful["state"] = c.state;
  careful["enabled"] = c.enabled;
  careful["downloaded"] = c.downloaded;
  careful["total"] = c.total;
  careful["error"] = optional_text(c.error);
  careful["name"] = c.name;
  careful["license"] = c.license;
  careful["bytes"] = c.bytes;
  careful["sources"] = Json::array({c.sources[0], c.sources[1]});

  Json j = Json::object();
  j["state"] = s.state;
  j["enabled"] = s.enabled;
  j["downloaded"] = s.downloaded;
  j["total"] = s.total;
  j["error"] = optional_text(s.error);
  j["name"] = s.name;
  j["license"] = s.license;
  j["url"] = s.url;
  j["bytes"] = s.bytes;
  j["path"] = s.path;
  j["careful"] = std::move(careful);
  return j;
}

bool emit_lm_status(Shell& app, const LmStatus& status) { return app.emit("lm-status", lm_status_json(status)); }

void set_downloaded(LmState& state, int slot, std::uint64_t bytes) {
  std::lock_guard lock(state.status_mutex);
  // Replaces the slot's count rather than adding to it.
  state.status.downloaded[slot] = bytes;
}

}  // namespace brivel
