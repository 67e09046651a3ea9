// The feedback commands over the samples file: save, list, get, delete, delete all and reveal.
// Each reads or writes the file anew; they are called on the main thread. Save, delete and delete all
// hold the samples lock (lib/samples.h) while they write, so another instance on the same data folder
// neither loses nor revives their changes. As commands they take the lock at once when it is free and
// nothing of theirs waits. Otherwise they wait in their store's queue (SamplesQueue), behind every
// write asked before them: one worker thread per queue waits for the lock, carries them out and
// answers them in the order they were asked, so a stopped instance never freezes the window. A
// command whose wait runs out (kSamplesLockWait after it was asked) fails with kSamplesBusyText.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/json.h"
#include "lib/result.h"
#include "lib/samples.h"
#include "platform/reveal.h"

namespace brivel {

using Revealer = std::function<void(const RevealTarget&)>;

// Appends `sample_value` (a Sample) with a fresh id «<ts>-<8 hex>» and ts (now, in ms); replies the
// id. Fails, writing nothing, with «bad band» when reading or correction is not low/mixed/high, with
// kFlagsTooDeepText when the line could not be read back, or with the file's error text. A save that
// runs out of space removes the temporaries killed writes left and tries once more.
Result<Json> feedback_save(const std::filesystem::path& data_folder, const Json& sample_value);
inline constexpr const char* kFlagsTooDeepText = "The sample's flags are nested too deeply to be saved.";
// Summaries {id, ts, source, reading, correction, preview}, newest first (stable for equal ts).
// List, get, delete and delete all fail with kNotARegularSamplesFileText, as save does, when a pipe,
// socket, device or folder is at the samples path or where its links lead.
Result<Json> feedback_list(const std::filesystem::path& data_folder);
// The first sample with exactly this id, or null.
Result<Json> feedback_get(const std::filesystem::path& data_folder, const std::string& id);
// Save, delete and delete all wait for the lock on the calling thread (at most kSamplesLockWait).
// Removes every sample with this id; false (file untouched) when none matched.
Result<Json> feedback_delete(const std::filesystem::path& data_folder, const std::string& id);
// Leaves an existing, empty samples file; replies null.
Result<Json> feedback_delete_all(const std::filesystem::path& data_folder);
// The three writing commands in the form the dispatcher runs them: the reply comes at once when
// nothing of the store waits and the lock is free (or nothing is to be written), otherwise from the
// store's worker, in the order asked, at most `wait` after the call. `reply` must be safe to call
// from any thread.
void feedback_save_async(const FeedbackStore& store, const Json& sample_value, const ReplyFn& reply,
                         std::chrono::milliseconds wait = kSamplesLockWait);
void feedback_delete_async(const FeedbackStore& store, const std::string& id, const ReplyFn& reply,
                           std::chrono::milliseconds wait = kSamplesLockWait);
void feedback_delete_all_async(const FeedbackStore& store, const ReplyFn& reply,
                               std::chrono::milliseconds wait = kSamplesLockWait);

// Shows the samples file selected, or the data folder when there is no samples file; replies null.
Json feedback_reveal(const std::filesystem::path& data_folder, const Revealer& reveal);

// The text on one line: white-space runs become one space, ends trimmed, cut to 80 code points + "…".
std::string sample_preview(std::string_view text);

// Dispatcher bodies.
void cmd_feedback_save(const CommandInputs& in, ReplyFn reply);
Result<Json> cmd_feedback_list(const CommandInputs& in);
Result<Json> cmd_feedback_get(const CommandInputs& in);
void cmd_feedback_delete(const CommandInputs& in, ReplyFn reply);
void cmd_feedback_delete_all(const CommandInputs& in, ReplyFn reply);
Result<Json> cmd_feedback_reveal(const CommandInputs& in);

}  // namespace brivel
