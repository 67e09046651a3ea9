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
#include <string>

#include "lib/result.h"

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

// Called at most every 200 ms with the bytes received so far for this file.
using DownloadProgressFn = std::function<void(std::uint64_t received)>;

// Fetches target.url into target.partial and renames it to target.final_path once it has exactly
// target.size bytes with the expected digest. Failures, as one line of text:
//   "Download failed: …"      the request (connection, TLS, status >= 400, redirects) failed
//   "Download interrupted: …" the body stopped arriving (broken connection, idle limit)
//   kDownloadCancelledText    `cancel` was seen; the partial file is deleted
//   kChecksumMismatchText     wrong size or digest; the partial file is deleted
//   "<os message> (os error N)" creating, writing or renaming a file failed
// After an interrupted transfer or a failed write or rename the partial file stays.
// The models folder must exist (download_model creates it).
Status fetch_verified(const DownloadTarget& target, const std::atomic<bool>& cancel,
                      const DownloadProgressFn& on_progress, const DownloadOptions& options = {});

// "No such file or directory (os error 2)": the text every file failure reports.
std::string os_error_text(int error_number);

}  // namespace brivel
