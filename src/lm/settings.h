// settings.json: the two persisted switches. Read once at start-up; replaced whole (mode 0600) on
// every switch change, always with both current switches. Written by the main thread (commands) and
// by a download thread after a successful download, always under the state's status lock.
#pragma once

#include <cstddef>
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

// Accepts an object with each switch at most once as a boolean (other keys skipped whatever their
// values, however deep, numbers beyond the double range included; missing switches off) or an array
// of at most two booleans; anything else, a repeated key included, gives both off. Builds no JSON
// value and does not recurse. Never fails.
Settings parse_settings(std::string_view text);

// Far beyond any settings a person writes by hand (the program writes under 50 bytes); a larger
// file is damage, not settings, and is not read into memory.
inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// Reads only a regular file of at most kMaxSettingsBytes, without waiting on it: a pipe, a device,
// a folder, a larger file or any read error gives both off. Never fails.
Settings read_settings(const std::filesystem::path& file);

// {"model_enabled":B,"careful_enabled":B} with no white space and no line end.
std::string serialize_settings(const Settings& settings);

// Writes the text to a temporary file of this process's own beside the file (".settings.json.<pid>.tmp",
// 0600), flushes it to disk and renames it over the file, so the file always holds the old text or
// the new one, whenever the process ends. A link at the path is replaced, not followed. On failure the
// temporary is removed, the file is untouched and the I/O error's text is returned. Callers
// serialise (the status lock): one temporary name per process. Temporaries that killed writes of
// other processes left are removed first (remove_stale_temporaries).
Status write_settings(const std::filesystem::path& file, const Settings& settings);

// Switch setters (lock order: status, then the model lock). Each writes settings.json under the
// status lock; switching off then drops the state's model handle, so the memory goes back once no
// scoring run still holds a handle. A failed write leaves the switch changed in memory and the
// models loaded, and returns the I/O error's text. Wait while a scoring run loads that model.
Status set_model_enabled(LmState& state, bool on);
Status set_careful_enabled(LmState& state, bool on);

}  // namespace brivel
