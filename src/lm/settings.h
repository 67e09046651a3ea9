// settings.json: the two persisted switches. Read once at start-up; written in place (mode 0600)
// on every switch change, always with both current switches.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace brivel {

struct LmState;

struct Settings {
  bool model_enabled = false;
  bool careful_enabled = false;
  bool operator==(const Settings&) const = default;
};

// settings.json beside the models folder (in the data folder).
std::filesystem::path settings_path(const std::filesystem::path& data_folder);

// Accepts an object with each switch at most once as a boolean (other keys skipped, missing
// switches off) or an array of at most two booleans; anything else, a repeated key included, gives
// both off. Never fails.
Settings parse_settings(std::string_view text);
Settings read_settings(const std::filesystem::path& file);

// {"model_enabled":B,"careful_enabled":B} with no white space and no line end.
std::string serialize_settings(const Settings& settings);

// Creates or truncates the file and writes the text; the I/O error's text on failure.
Status write_settings(const std::filesystem::path& file, const Settings& settings);

// Switch setters (lock order: status, then the model lock). Each writes settings.json under the
// status lock; switching off then drops the state's model handle, so the memory goes back once no
// scoring run still holds a handle. A failed write leaves the switch changed in memory and the
// models loaded, and returns the I/O error's text. Wait while a scoring run loads that model.
Status set_model_enabled(LmState& state, bool on);
Status set_careful_enabled(LmState& state, bool on);

}  // namespace brivel
