// Fetching one model file over HTTPS into its partial file, verifying it and moving it into place.
//
// The file under the final name is only ever written by the rename after the size and SHA-256
// digest matched, so a failed or cancelled download never leaves a wrong file there.
//
// Thread rules: fetch_verified runs on the calling (download) thread and blocks until the transfer
// ends; `cancel` may be set from any thread and is honoured within about a second, also while the
// server sends nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/result.h"
#include "lm/catalog.h"

namespace brivel {

inline constexpr char kDownloadUserAgent[] = "Brivel/0.6 (model download)";
inline constexpr char kDownloadCancelledText[] = "Download cancelled.";
inline constexpr char kChecksumMismatchText[] =
    "The downloaded file did not match the expected checksum, so it was discarded.";

struct DownloadTarget {
  std::string url;
  std::string digest;  // 64 lower-case hex digits, compared as text
  std::uint64_t size = 0;
  std::filesystem::path partial;  // truncated on every attempt
  std::filesystem::path final_path;
};

// Where the time of a transfer went; filled in only when asked for (benchmarks).
struct DownloadTimings {
  std::chrono::nanoseconds hashing{0};
  std::chrono::nanoseconds writing{0};
};

// Knobs the shipped program leaves at their defaults; tests point them at a loopback server.
struct DownloadOptions {
  std::string ca_file;  // empty: the system's CA store
  // A transfer that receives nothing for this long ends as interrupted; without it a silent
  // server would hold the download (and its cancel) forever.
  std::chrono::milliseconds idle_limit{60'000};
  DownloadTimings* timings = nullptr;
};

// Called at most every 200 ms, counted from the successful answer, with the bytes received so far
// for this file.
using DownloadProgressFn = std::function<void(std::uint64_t received)>;

// Fetches target.url into target.partial and renames it to target.final_path once it has exactly
// target.size bytes with the expected digest. Failures, as one line of text:
//   "Download failed: …"      the request (connection, TLS, status >= 400, redirects) failed
//   "Download interrupted: …" the answer broke off after its headers (broken connection, idle
//                             limit); the partial file is made as soon as the answer succeeds
//   kDownloadCancelledText    `cancel` was seen; the partial file is deleted
//   kChecksumMismatchText     wrong size or digest; the partial file is deleted
//   "<os message> (os error N)" creating, writing or renaming a file failed
// After an interrupted transfer or a failed write or rename the partial file stays.
// The models folder must exist (download_model creates it).
Status fetch_verified(const DownloadTarget& target, const std::atomic<bool>& cancel,
                      const DownloadProgressFn& on_progress, const DownloadOptions& options = {});

struct LmState;
class Shell;

// Starts a download thread; the error text when the system refuses one.
using ThreadStarter = std::function<Status(std::function<void()> body)>;

// Unnamed thread with the default stack, detached: it holds its own references and is never joined;
// a download still running when the user quits ends with the process (lib/process_end.h).
Status start_detached_thread(std::function<void()> body);

// What a download runs with: the catalog entries and the client's knobs. The shipped program
// uses the defaults; tests put loopback entries and their own CA here.
struct DownloadSetup {
  ModelFile main = kMainModel;
  ModelFile careful_instruct = kCarefulInstructModel;
  ModelFile careful_base = kCarefulBaseModel;
  DownloadOptions client;
  ThreadStarter start_thread = start_detached_thread;
};

// One catalog file into state.models_dir (created first, with its parents). Progress steps set
// the slot's counter to offset + bytes received and send lm-status; success sets it to offset +
// size. Never touches the running flags or the error fields. Download thread only.
Status download_model(LmState& state, Shell& app, const ModelFile& entry, std::uint64_t offset, int slot,
                      const DownloadOptions& options = {});

// Thread bodies. Each ends by clearing its running flag (storing the failure text in the slot's
// error), switching its model on after a success, and sending lm-status. The careful pair fetches
// only the files not yet present, instruct first, the base file on the pair's scale.
void run_main_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup = {});
void run_careful_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup = {});

}  // namespace brivel
