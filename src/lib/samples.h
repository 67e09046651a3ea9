// The samples file: one saved correction (`Sample`) per line of feedback/samples.jsonl under the
// data folder, its JSON reader and writer, and a rewrite that never leaves a half-written file.
//
// Every function runs on the caller's thread and keeps nothing between calls; the feedback commands
// call them on the main thread, and writes that had to wait for another instance's lock on their
// data folder's one worker thread. Writers hold `SamplesLock`, an advisory lock that only our own instances take (each
// taking opens its files anew, so two threads of one process exclude each other too), so no write
// loses another's change, also when several data folders' samples files link to one file. Readers
// take no lock: a rewrite replaces the file by rename.
#pragma once

#include <chrono>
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
// A rewrite's temporary file is this name, a dot and the process id, so two instances never write
// the same one; a bare ".samples.tmp" is what earlier versions left.
inline constexpr const char* kSamplesTempFile = ".samples.tmp";
inline constexpr const char* kSamplesLockFile = ".samples.lock";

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

// Where saves and rewrites put the samples: samples_path, or, when that is a symbolic link (to a
// synced folder, say), the file its chain of links ends at, which may not exist yet. Fails with the
// OS text when the chain cannot be followed («Too many levels of symbolic links (os error 40)»).
Result<std::filesystem::path> samples_target(const std::filesystem::path& data_folder);

// Bytes of the old file that a rewrite carries over after the samples, so that nothing a user may
// have saved by other means is lost.
struct KeptBytes {
  // Lines that are not UTF-8 (text saved in another encoding), raw with their own line ends, in file
  // order; a last line without LF stays last and without LF.
  std::string lines;
  // Where a read error stopped reading: the byte offset of the first line not read; the rewrite
  // copies the old file from there on.
  std::optional<std::uint64_t> unread_from;
  bool operator==(const KeptBytes&) const = default;
};

struct SamplesRead {
  std::vector<Sample> samples;  // in file order
  KeptBytes kept;
  // Something other than a regular file is at the path (or where its links lead): a pipe, a socket,
  // a device or a folder. Nothing was read from it.
  bool not_a_regular_file = false;
};

// Never fails: a missing or unreadable file, or anything but a regular file, reads as no samples;
// blank, undecodable or non-UTF-8 lines are skipped (the later lines are still read); CR LF reads
// like LF. Creates nothing, and never waits on a pipe.
SamplesRead read_samples_file(const std::filesystem::path& data_folder);
std::vector<Sample> read_samples(const std::filesystem::path& data_folder);

// What taking the lock does when there is no samples file yet.
enum class MissingSamplesFile {
  kLeave,  // only the data folder's own lock is taken (a delete: nothing to change)
  kMake,   // made empty (0600) and locked, so no other instance can make its own meanwhile
};

// The advisory lock our instances hold around an append and around a read-and-rewrite: flock(2) on
// feedback/.samples.lock (0600), a file that a rename never replaces, and then on the samples file
// itself, where its links lead, so instances of other data folders linked to the same file exclude
// this one too. A rewrite replaces the file, so a waiter that wakes on the old one locks the new one.
// Released when destroyed. Other programs are not affected.
class SamplesLock {
 public:
  SamplesLock(SamplesLock&& other) noexcept;
  SamplesLock& operator=(SamplesLock&&) = delete;
  SamplesLock(const SamplesLock&) = delete;
  ~SamplesLock();

  // Whether a samples file was there (or made) and is locked.
  bool holds_file() const { return file_fd_ >= 0; }
  // Whether the lock made the (still empty) file: a first write that fails takes it away again.
  bool made_file() const { return made_file_; }

 private:
  friend Result<SamplesLock> lock_samples(const std::filesystem::path&, std::chrono::milliseconds, MissingSamplesFile);
  SamplesLock(int folder_fd, int file_fd, bool made_file) : folder_fd_(folder_fd), file_fd_(file_fd), made_file_(made_file) {}
  int folder_fd_;
  int file_fd_;
  bool made_file_;
};

inline constexpr std::chrono::milliseconds kSamplesLockWait{10000};

// What a wait for the lock that ran out answers: another instance holds it (busy, or stopped).
inline constexpr const char* kSamplesBusyText =
    "Another instance of Brivel is busy with the samples file; try again in a moment.";

// Creates the feedback folder (private, with missing parents) and takes the lock, waiting at most
// `wait` for another instance to finish, so a stopped instance cannot hang this one. Fails with the OS
// text of the folder's, lock file's or samples file's error, with kNotARegularSamplesFileText when a
// pipe, socket, device or folder is at the path (never opened in a way that waits), or with
// kSamplesBusyText when the wait ran out (at once for a wait of 0). Not reentrant: a second lock in
// the same process waits for the first.
Result<SamplesLock> lock_samples(const std::filesystem::path& data_folder,
                                 std::chrono::milliseconds wait = kSamplesLockWait,
                                 MissingSamplesFile missing = MissingSamplesFile::kLeave);

// Replaces the file by `samples` and then `kept`, through a temporary file of this process's own
// beside samples_target: written, flushed to disk, renamed over the old file, folder flushed. A
// linked file is replaced where the link leads (made there when it leads nowhere yet), and the link
// stays; a link to anything but a regular file fails with kNotARegularSamplesFileText. The new file
// keeps the old one's permissions (a new file is 0600). Leftover temporary files of crashed rewrites
// are removed first (remove_stale_sample_temporaries). On failure the old file is untouched and the
// temporary is gone; the error is the OS text, e.g. «No space left on device (os error 28)». Call it
// holding the lock.
Status rewrite_samples(const SamplesLock& held, const std::filesystem::path& data_folder,
                       const std::vector<Sample>& samples, const KeptBytes& kept = {});

// The deepest `flags` a line can hold and still be read back (the line's object is one level more).
inline constexpr int kMaxSampleFlagsDepth = 255;

// Appends one line to samples_target. A last line without LF left by an append cut short (it does
// not read as a sample and is UTF-8 up to a character it stops inside) was never acknowledged and is
// cut off first; any other last line without LF is ended with one. A failed append cuts the file back
// to its length before the new line, or removes it when the append made it, e.g. «No space left on
// device (os error 28)». Only a regular file is appended to: a pipe, a device or a folder in its place
// fails with kNotARegularSamplesFileText, since what is written there could never be read back. A
// line that does not fit for lack of space is tried once more after what killed writes left in the
// data folder and beside the file is removed. Call it holding the lock.
inline constexpr const char* kNotARegularSamplesFileText = "The samples file is not a regular file.";
Status append_sample(const SamplesLock& held, const std::filesystem::path& data_folder, const Sample& sample);

// Removes the temporaries that rewrites killed or stopped mid-way left in `folder`: ".samples.tmp.<pid>"
// files whose process is gone or that are older than kStaleTemporaryAge (the id may belong to a
// later, unrelated process by now), never this process's own, never a link; and the bare
// ".samples.tmp" of earlier versions, which carries no id: when `locked` (the caller holds the
// samples lock, which those versions took too) or once it is old. With `follow_link` false a
// `folder` that is a link is left alone. Errors ignored.
void remove_stale_sample_temporaries(const std::filesystem::path& folder, bool locked = false, bool follow_link = false);

// «<OS message> (os error <code>)».
std::string os_error_text(int code);

// Whether a write failed for lack of space (a full disk or a used-up quota).
bool is_out_of_space(const Error& error);

}  // namespace brivel
