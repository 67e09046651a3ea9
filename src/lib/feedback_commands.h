// The feedback commands over the samples file: save, list, get, delete, delete all and reveal.
// Each reads or writes the file anew; they run one at a time on the main thread. Save, delete and
// delete all hold the samples lock (lib/samples.h) while they write, so another instance on the same
// data folder neither loses nor revives their changes; each waits for it up to kSamplesLockWait.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/json.h"
#include "lib/result.h"
#include "platform/reveal.h"

namespace brivel {

using Revealer = std::function<void(const RevealTarget&)>;

// Appends `sample_value` (a Sample) with a fresh id «<ts>-<8 hex>» and ts (now, in ms); replies the
// id. Fails with «bad band» when reading or correction is not low/mixed/high, or with the OS text.
Result<Json> feedback_save(const std::filesystem::path& data_folder, const Json& sample_value);
// Summaries {id, ts, source, reading, correction, preview}, newest first (stable for equal ts).
Json feedback_list(const std::filesystem::path& data_folder);
// The first sample with exactly this id, or null.
Json feedback_get(const std::filesystem::path& data_folder, const std::string& id);
// Removes every sample with this id; false (file untouched) when none matched.
Result<Json> feedback_delete(const std::filesystem::path& data_folder, const std::string& id);
// Leaves an existing, empty samples file; replies null.
Result<Json> feedback_delete_all(const std::filesystem::path& data_folder);
// Shows the samples file selected, or the data folder when there is no samples file; replies null.
Json feedback_reveal(const std::filesystem::path& data_folder, const Revealer& reveal);

// The text on one line: white-space runs become one space, ends trimmed, cut to 80 code points + "…".
std::string sample_preview(std::string_view text);

// Dispatcher bodies.
Result<Json> cmd_feedback_save(const CommandInputs& in);
Result<Json> cmd_feedback_list(const CommandInputs& in);
Result<Json> cmd_feedback_get(const CommandInputs& in);
Result<Json> cmd_feedback_delete(const CommandInputs& in);
Result<Json> cmd_feedback_delete_all(const CommandInputs& in);
Result<Json> cmd_feedback_reveal(const CommandInputs& in);

}  // namespace brivel
