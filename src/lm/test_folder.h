// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace brivel::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    // The process id plus a random number keeps folders apart across concurrent test processes and
    // between folders made within one process.
    path_ = std::filesystem::temp_directory_path() /
            ("brivel-lm-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind without notice.
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so that exactly one object removes the folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file as bytes; a missing file leaves the stream failed, so the result is
  // empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sparse file of exactly `size` bytes: catalog sizes without writing gigabytes.
inline void make_sized_file(const std::filesystem::path& file, std::uintmax_t size) {
  std::filesystem::create_directories(file.parent_path());
  // One byte is written, then resize_file sets the length, so every byte after the first reads
  // back as zero.
  std::ofstream(file, std::ios::binary | std::ios::trunc).put('x');
  std::filesystem::resize_file(file, size);
}

}  // namespace brivel::testing
