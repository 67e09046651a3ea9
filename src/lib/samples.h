// The samples file: one saved correction (`Sample`) per line of feedback/samples.jsonl under the
// data folder, its JSON reader and writer, and a rewrite that never leaves a half-written file.
//
// Every function runs on the caller's thread and keeps nothing between calls; the feedback commands
// call them one at a time on the main thread. The file is not locked against other processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace brivel {

inline constexpr const char* kFeedbackFolder = "feedback";
inline constexpr const char* kSamplesFile = "samples.jsonl";
inline constexpr const char* kSamplesTempFile = ".samples.tmp";

struct Sample {
  std::string id;
  std::uint64_t ts = 0;  // milliseconds since 1970-01-01 UTC
  std::string source;
  std::string reading;
  std::string correction;
  std::string text;
  Json flags = nullptr;  // kept as the page sent it
  std::string scorer;
  bool operator==(const Sample&) const = default;
};

// Decodes an object (unknown keys ignored) or an array of the eight values in key order, failing with
// the JSON reader's text: «missing field `text`», «invalid type: integer `5`, expected a string»,
// «invalid value: integer `-1`, expected u64», «invalid length 3, expected struct Sample with 8
// elements», «invalid type: string "x", expected struct Sample».
Result<Sample> decode_sample(const Json& value);

// The compact one-line form the file holds (no LF): keys in field order, `flags` with object keys in
// ascending byte order, strings escaped as the JSON writer does (control characters only).
std::string sample_line(const Sample& sample);

// The same record as a JSON value (for command replies), `flags` keys sorted like the line.
Json sample_to_json(const Sample& sample);

std::filesystem::path samples_path(const std::filesystem::path& data_folder);

struct SamplesRead {
  std::vector<Sample> samples;  // in file order
  // Where reading stopped early (a read error or a line that is not UTF-8): the byte offset of the
  // first line not read. A rewrite keeps the bytes from there on, so no saved line is lost.
  std::optional<std::uint64_t> unread_from;
};

// Never fails: a missing or unreadable file reads as no samples; blank or undecodable lines are
// skipped; CR LF reads like LF. Creates nothing.
SamplesRead read_samples_file(const std::filesystem::path& data_folder);
std::vector<Sample> read_samples(const std::filesystem::path& data_folder);

// Replaces the file by `samples` (then the old file's bytes from `keep_rest_from`, when given) through
// .samples.tmp: written, flushed to disk, renamed over the old file, folder flushed. On failure the
// old file is untouched; the error is the OS text, e.g. «Permission denied (os error 13)».
Status rewrite_samples(const std::filesystem::path& data_folder, const std::vector<Sample>& samples,
                       std::optional<std::uint64_t> keep_rest_from = std::nullopt);

// Appends one line, first ending a torn last line with an LF so the new sample stays whole. A failed
// append cuts the file back to its length before it, e.g. «No space left on device (os error 28)».
Status append_sample(const std::filesystem::path& data_folder, const Sample& sample);

// Creates the feedback folder (and missing parents) private to the user.
Status ensure_feedback_folder(const std::filesystem::path& data_folder);

// «<OS message> (os error <code>)».
std::string os_error_text(int code);

}  // namespace brivel
