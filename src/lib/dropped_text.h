// What a drop from another application onto the main window yields: the first dropped file when
// its name or media type says it is text (read whole and decoded), otherwise the drag's plain text.
// The page scores the result under the file's name or "Dropped text".
//
// Pure functions apart from read_dropped_file(); any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace brivel {

inline constexpr std::string_view kDroppedTextLabel = "Dropped text";

struct DroppedFile {
  std::string path;  // local path, bytes as the file system has them
  std::string name;  // last component, valid UTF-8 (for showing)
  bool operator==(const DroppedFile&) const = default;
};

// The first local file of a text/uri-list: the first `file:` URI with no host (or "localhost"),
// percent-decoded. Entries of other schemes are skipped; so is a file URI that cannot name a
// local path (a NUL or '/' escaped, a bad escape).
std::optional<DroppedFile> first_dropped_file(std::string_view uri_list);

// A text file by its media type (any "text/" type) or by its name's extension (.txt, .md, .csv,
// .eml, .htm, .html in any letter case).
bool accepted_drop_file(std::string_view name, std::string_view media_type);

// A file's bytes as UTF-8 text. A leading byte-order mark picks the encoding (UTF-8, UTF-16 LE or
// UTF-16 BE) and is dropped; without one the bytes are read as UTF-8. Malformed sequences become
// U+FFFD, as a browser's text decoder does.
std::string decode_dropped_text(std::string_view bytes);

struct DropPlan {
  enum class Kind { Nothing, ReadFile, ScoreText };
  Kind kind = Kind::Nothing;
  std::string path;   // ReadFile: the file to read and decode
  std::string text;   // ScoreText: the text as dropped
  std::string label;  // the file's name, or "Dropped text"
  bool operator==(const DropPlan&) const = default;
};

// What to do with a drop: read the first file when it is accepted, else score the plain text when
// there is any, else nothing.
DropPlan plan_drop(const std::optional<DroppedFile>& file, std::string_view file_media_type, std::string_view plain);

// The whole content of a regular file. Anything else (a folder, a pipe, a device) is refused without
// being read, so a drop can never leave a reader waiting.
Result<std::string> read_dropped_file(const std::string& path);

}  // namespace brivel
