// Reads the foreground window in a helper process (brivel-reader, beside the program's executable).
//
// Why a process: inside the application, libatspi would share its accessibility-bus connection with
// GTK's own accessibility bridge, and dispatch the bridge's requests and other applications' events
// on the reader thread. The helper holds the only AT-SPI client; it answers each request with one
// JSON line: the reading, or null.
//
// Threads: one owner thread (the reader thread). A helper that dies, answers garbage or takes longer
// than the time-out is ended and started again at the next request; that request gives nothing.
#pragma once

#include <chrono>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "lib/reader.h"

namespace brivel {

class ReaderProcess {
 public:
  ReaderProcess(std::filesystem::path helper, std::chrono::milliseconds time_out);
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  std::optional<FrontText> read();

 private:
  bool start();
  void stop();

  std::filesystem::path helper_;
  std::chrono::milliseconds time_out_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string pending_;  // bytes after the last full line
};

// The helper next to this process's executable.
std::filesystem::path reader_helper_path();

// The setup step's reader: start_reader with its readings from the helper next to this executable.
// `shell` must live until the process ends.
Status start_desktop_reader(Shell& shell, std::shared_ptr<Live> live, std::shared_ptr<ExtSlot> slot);

// The reading as the helper writes it; nothing for null or a malformed line.
std::optional<FrontText> parse_front_text_line(const std::string& line);

}  // namespace brivel
