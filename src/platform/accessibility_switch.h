// The desktop's accessibility switch: `IsEnabled` of org.a11y.Status on the session bus's
// org.a11y.Bus (/org/a11y/bus). Firefox and other applications put their text in the accessibility
// tree only while it is on, and it is off by default on most desktops. An assistive technology turns
// it on; so does this program, at start, when it finds it off.
//
// The switch is the user's setting (the bus launcher keeps it in the desktop's settings, so it
// outlives the session): at quit it is set back to off only when this program was the one to turn it
// on and nobody changed it since, as far as the launcher's change signals tell. A change that cannot
// be told apart from our own (someone else turning it on in the moment between our question and our
// request) is taken as ours.
//
// Threads: main thread only. turn_on() never waits on another process: it asks and sets
// asynchronously, and follows the launcher's change signals, on the default main context.
#pragma once

#include <chrono>
#include <memory>

namespace brivel {

class AccessibilitySwitch {
 public:
  // Starts asking the bus for the switch and turns it on when it is off. Nothing is reported: without
  // a bus or a launcher the switch simply stays as it is.
  static std::unique_ptr<AccessibilitySwitch> turn_on();
  ~AccessibilitySwitch();

  // After the event loop has ended: turns the switch off again when this program turned it on and
  // nobody changed it since; waits at most `limit` for the launcher's answer.
  void restore(std::chrono::milliseconds limit);

  struct State;

 private:
  explicit AccessibilitySwitch(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// What the program knows about who set the switch, from its own question, its own request and the
// launcher's change signals (in the order the launcher sent them).
class SwitchOwnership {
 public:
  // The answer to the question at start; true when the program should turn the switch on.
  bool on_read(bool enabled);
  // The answer to the request to turn it on.
  void on_turned_on(bool succeeded);
  // A change the launcher announced: the switch, or its screen-reader switch.
  void on_enabled_changed(bool enabled);
  void on_screen_reader_changed(bool enabled);
  // Whether the switch should be turned off at quit.
  bool ours() const { return step_ == Step::TurnedOn; }

 private:
  enum class Step { Asking, TurnedOn, LeftAlone };
  Step step_ = Step::Asking;
};

}  // namespace brivel
