// Test helpers: a private temporary data folder and short ways to look at the samples file.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/samples.h"

namespace brivel {

struct TempDataFolder {
  std::filesystem::path path;

  TempDataFolder() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "brivel-samples-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;

  std::filesystem::path samples_file() const { return path / "feedback" / "samples.jsonl"; }

  void write_samples(const std::string& bytes) const {
    std::filesystem::create_directories(path / "feedback");
    std::ofstream(samples_file(), std::ios::binary) << bytes;
  }

  std::string read_samples_bytes() const {
    std::ifstream in(samples_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// Two writers' process ids for stale-file rules: one of a process that has ended, one of a process
// that lives (paused) until the test ends.
struct EndedAndLiveWriters {
  pid_t ended = -1;
  pid_t live = -1;

  EndedAndLiveWriters() {
    ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    live = ::fork();
    if (live == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~EndedAndLiveWriters() {
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
  }
  EndedAndLiveWriters(const EndedAndLiveWriters&) = delete;
  EndedAndLiveWriters& operator=(const EndedAndLiveWriters&) = delete;
};

// The samples file's writers, each holding the lock as the commands do.
inline Status rewrite_locked(const std::filesystem::path& data_folder, const std::vector<Sample>& samples,
                             const KeptBytes& kept = {}) {
  auto lock = lock_samples(data_folder);
  if (!lock) return lock.error();
  return rewrite_samples(*lock, data_folder, samples, kept);
}

inline Status append_locked(const std::filesystem::path& data_folder, const Sample& sample) {
  auto lock = lock_samples(data_folder);
  if (!lock) return lock.error();
  return append_sample(*lock, data_folder, sample);
}

inline std::vector<std::string> ids_of(const std::vector<Sample>& samples) {
  std::vector<std::string> ids;
  for (const auto& s : samples) ids.push_back(s.id);
  return ids;
}

}  // namespace brivel
