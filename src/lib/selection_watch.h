// Which applications' documents the reader asks for the user's selection in one reading.
//
// Asking every paragraph of a long page for its selection is one more round trip each. Applications
// announce a selection the user makes (the accessibility event "text selection changed"), so once a
// reading has asked an application everywhere and found nothing, the next few readings leave it out
// unless it announced a change. A full search still comes every kSkippedReadings + 1 readings, for
// what no event announces: a selection a page's script makes in WebKitGTK, one made while the
// application had not yet learnt that the reader listens, an event lost on the way. An application
// the last reading did not read is forgotten, and searched in full when it is read again.
//
// Applications are told apart by any stable key (on AT-SPI, their bus name).
// Threads: one owner thread (the reader thread); nothing is shared.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace brivel {

class SelectionWatch {
 public:
  // Readings in a row that leave a quiet application out before it is asked again.
  static constexpr int kSkippedReadings = 3;

  // Call at the start of each reading, after the events that came since the last one.
  void begin_reading();
  // The application announced a change of its selection.
  void selection_changed(std::string_view app);
  // Whether to ask this application's elements for their selection in the current reading; the
  // answer stays the same for the whole reading.
  bool should_ask(std::string_view app);
  // An element of the application reported a selection in the current reading.
  void found(std::string_view app);
  // An element of the application answered whether it holds a selection in the current reading. A
  // reading that asked nothing (a page still empty while it loads, a frame not there yet) has not
  // searched the application, so it is searched in full again at the next reading.
  void answered(std::string_view app);
  // A document of the application was still loading in the current reading: the same, whatever its
  // elements answered.
  void loading(std::string_view app);
  // Some questions of the current reading went unanswered: what it found nothing in is not known to
  // be quiet, and is asked again in the next reading.
  void unanswered();
  // Whether the application is new to the watch (not read last time) or announced a change since the
  // last reading began, and has not been searched everywhere since (whole_searched): a selection may
  // then be anywhere.
  bool is_fresh(std::string_view app);
  // The application was searched everywhere in the current reading (a long page: past what the
  // reading reads, within the search's limits). Until then it stays fresh.
  void whole_searched(std::string_view app);

 private:
  struct App {
    int skips_left = 0;  // readings that may still leave the application out
    bool asked = false;  // in the current reading
    bool skipped = false;
    bool found = false;
    bool answered = false;
    bool loading = false;
    bool changed = false;  // announced since the current reading began
    bool fresh = true;     // new, or announced a change before the current reading began
    bool whole = false;    // searched everywhere in the current reading
  };
  App& app(std::string_view key);

  std::map<std::string, App, std::less<>> apps_;
};

}  // namespace brivel
