// Reads the foreground window in a helper process (brivel-reader, beside the program's executable).
//
// Why a process: inside the application, libatspi would share its accessibility-bus connection with
// GTK's own accessibility bridge, and dispatch the bridge's requests and other applications' events
// on the reader thread. The helper holds the only AT-SPI client; it answers each request with one
// JSON line: the reading, or null.
//
// The helper lives no longer than the thread that started it: the kernel kills it when that thread
// ends (set before the helper runs), so the program's end (Quit's _exit, a crash, a kill) ends it in
// whatever state it is, stopped or waiting on a hung application, and nothing has to wait for it. The
// owner thread must therefore live as long as the helper is wanted (the reader thread never ends).
//
// Threads: one owner thread (the reader thread). A helper that dies or takes longer than the
// time-out is ended; that request gives nothing. It is started again at the next request, and after
// further failures in a row only once a pause has passed that doubles each time (3 s, 6 s, ... at
// most 60 s): a desktop whose accessibility bus cannot be reached makes every start fail, and costs
// a start a minute instead of one a cycle. What the helper writes on its standard error is kept
// (the start of it) instead of reaching the program's: after three failures in a row the program
// says once, on its standard error, that reading other applications is off and what the helper said.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "lib/reader.h"

namespace brivel {

class ReaderProcess {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `say` writes the one notice (default: a line on standard error); `now` measures the pauses.
  ReaderProcess(std::filesystem::path helper, std::chrono::milliseconds time_out,
                std::function<void(const std::string&)> say = {}, Clock now = {});
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  std::optional<FrontText> read();

 private:
  enum class Failure { None, NotStarted, Ended, Silent };

  bool start();
  // Ends the helper; a failure counts towards the pauses and the notice.
  void stop(Failure failure = Failure::None);
  void keep_errors();

  std::filesystem::path helper_;
  std::chrono::milliseconds time_out_;
  std::function<void(const std::string&)> say_;
  Clock now_;
  pid_t pid_ = -1;
  int socket_ = -1;
  int errors_ = -1;      // the helper's standard error
  std::string pending_;  // bytes after the last full line
  std::string said_;     // the start of what the helper wrote on its standard error since it started
  int failures_ = 0;     // in a row, since the last answer
  std::chrono::steady_clock::time_point next_start_{};
  bool told_ = false;
};

// The helper next to this process's executable.
std::filesystem::path reader_helper_path();

// The setup step's reader: start_reader with its readings from the helper next to this executable.
// `shell` must live until the process ends.
Status start_desktop_reader(Shell& shell, std::shared_ptr<Live> live, std::shared_ptr<ExtSlot> slot);

// The reading as the helper writes it; nothing for null or a malformed line.
std::optional<FrontText> parse_front_text_line(const std::string& line);

}  // namespace brivel
