// Test tool: reads the real desktop the way the reader does and prints what it finds, one JSON line
// per reading, so desktop tests can check the reader against a real application.
//
//   brivel_reader_probe once                      one reading: the payload, or null
//   brivel_reader_probe cycles N                  N reader cycles; every event sent, with its time
//   brivel_reader_probe phases                    how long each step of one reading takes, in ms,
//                                                 and how many nodes each walk visited
//   brivel_reader_probe timed N                   N readings back to back: each one's time in ms
//                                                 and the bytes it read
// Options: --record-age-ms MS --record-text TEXT  a companion record refreshed MS ago
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "ext/ext_slot.h"
#include "lib/reader.h"
#include "platform/atspi_desktop.h"
#include "platform/shell.h"

namespace brivel {
namespace {

using Clock = std::chrono::steady_clock;

// Prints every event instead of sending it.
class PrintingShell : public Shell {
 public:
  explicit PrintingShell(Clock::time_point start) : start_(start) {}
  bool has_window(std::string_view) override { return false; }
  bool create_window(const WindowSpec&) override { return false; }
  bool show_window(std::string_view) override { return false; }
  bool hide_window(std::string_view) override { return false; }
  bool focus_window(std::string_view) override { return false; }
  std::optional<bool> is_window_visible(std::string_view) override { return std::nullopt; }
  bool emit(std::string_view event, const Json& payload, std::string_view) override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    Json line = {{"event", event}, {"payload", payload}, {"ms", ms}};
    std::cout << line.dump() << std::endl;
    return true;
  }
  bool has_tray() override { return false; }
  bool set_tray_tooltip(std::string_view) override { return false; }
  bool set_tray_title(std::string_view) override { return false; }
  void quit(int) override {}

 private:
  Clock::time_point start_;
};

int run(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: brivel_reader_probe once|cycles N [--record-age-ms MS --record-text TEXT]\n";
    return 2;
  }
  const std::string mode = argv[1];
  int cycles = 1;
  int arg = 2;
  if ((mode == "cycles" || mode == "timed") && argc > 2) cycles = std::stoi(argv[arg++]);

  ExtSlot slot;
  for (; arg + 1 < argc; arg += 2) {
    if (!slot.record) {
      slot.record = ExtRecord{};
      slot.record->kind = "page";
      slot.record->app = "example.org";
      slot.record->window = "Example page";
    }
    if (std::strcmp(argv[arg], "--record-age-ms") == 0)
      slot.record->refreshed = Clock::now() - std::chrono::milliseconds(std::stoll(argv[arg + 1]));
    else if (std::strcmp(argv[arg], "--record-text") == 0)
      slot.record->text = argv[arg + 1];
  }

  const auto start = Clock::now();
  std::unique_ptr<Accessibility> desktop = create_atspi_desktop();
  ReaderMemory memory;  // kept across this run's readings, as the program's reader helper keeps it
  const SteadyClock now = [] { return Clock::now(); };
  if (mode == "once") {
    std::optional<FrontText> front = read_foreground(*desktop, slot, now, ::getpid(), &memory);
    std::cout << (front ? front_text_json(*front).dump() : "null") << std::endl;
    return 0;
  }
  if (mode == "phases") {
    auto mark = [last = Clock::now()]() mutable {
      const auto at = Clock::now();
      const double ms = std::chrono::duration<double, std::milli>(at - last).count();
      last = at;
      return ms;
    };
    // An application that is slow to answer a new client gets tries for as long as a hang would
    // take to show (a busy machine can take many seconds), as a running reader's later cycles would
    // give it.
    Json phases = Json::object();
    std::unique_ptr<AxElement> root;
    const auto give_up = Clock::now() + std::chrono::seconds(90);
    for (int tries = 0; !root && Clock::now() < give_up; ++tries) {
      if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      mark();
      std::optional<ForegroundWindow> window = desktop->foreground_window();
      phases["foreground"] = mark();
      if (window) root = desktop->window_element(*window);
      phases["window_element"] = mark();
      phases["tries"] = tries + 1;
    }
    if (!root) return std::cout << phases.dump() << std::endl, 1;
    std::unique_ptr<AxElement> focused = desktop->focused_element(*root);
    phases["focused_element"] = mark();
    WalkContext documents_walk{now, now()};
    std::vector<std::unique_ptr<AxElement>> documents;
    collect_documents(*root, 0, documents_walk, documents);
    phases["collect_documents"] = mark();
    phases["documents_nodes"] = documents_walk.counter;
    WalkContext text_walk{now, now()};  // a fresh budget, to see what the text walk alone reaches
    std::string text;
    collect_text(*root, 0, text_walk, text, false);
    phases["collect_text"] = mark();
    phases["text_nodes"] = text_walk.counter;
    phases["text_bytes"] = text.size();
    std::cout << phases.dump() << std::endl;
    return 0;
  }
  if (mode == "timed") {
    for (int i = 0; i < cycles; ++i) {
      const auto before = Clock::now();
      std::optional<FrontText> front = read_foreground(*desktop, slot, now, ::getpid(), &memory);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
      Json line = {{"ms", ms}, {"bytes", front ? front->text.size() : 0}, {"kind", front ? front->kind : ""}};
      std::cout << line.dump() << std::endl;
    }
    return 0;
  }
  if (mode == "cycles") {
    PrintingShell shell(start);
    Live live{true};
    ReaderDeps deps{shell, live, slot, [&] { return read_window(*desktop, now, ::getpid(), &memory); }, now,
                    [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); }};
    ReaderState state;
    for (int i = 0; i < cycles; ++i) {
      run_reader_cycle(state, deps);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      std::cout << Json({{"cycle", i + 1}, {"ms", ms}}).dump() << std::endl;
    }
    return 0;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}

}  // namespace
}  // namespace brivel

int main(int argc, char** argv) { return brivel::run(argc, argv); }
