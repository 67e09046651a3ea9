#include "platform/accessibility_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivel {
namespace {

// One event in the order the program meets it: the answer to its question ("read on/off"), the answer
// to its request ("set ok/failed"), or a change the launcher announced ("enabled on/off",
// "screen reader on/off").
struct Event {
  std::string what;
  bool value;
};

struct Case {
  std::string name;
  std::vector<Event> events;
  bool turns_on;  // whether the program asks for the switch at all
  bool turned_off_at_quit;
};

TEST(SwitchOwnership, TurnsOffAtQuitOnlyWhatItTurnedOnAndNobodyChanged) {
  const std::vector<Case> cases = {
      {"already on: left alone", {{"read", true}}, false, false},
      {"off, turned on", {{"read", false}, {"enabled", true}, {"set", true}}, true, true},
      {"quit before the request was answered", {{"read", false}}, true, true},
      {"request refused", {{"read", false}, {"set", false}}, true, false},
      {"user turned it off", {{"read", false}, {"enabled", true}, {"set", true}, {"enabled", false}}, true, false},
      {"user turned it off and on again",
       {{"read", false}, {"enabled", true}, {"set", true}, {"enabled", false}, {"enabled", true}},
       true,
       false},
      {"a screen reader started", {{"read", false}, {"set", true}, {"screen reader", true}}, true, false},
      {"a screen reader stopped", {{"read", false}, {"set", true}, {"screen reader", false}}, true, true},
      {"changes before the answer are the answer's", {{"enabled", false}, {"enabled", true}, {"read", true}}, false,
       false},
  };
  for (const Case& c : cases) {
    SwitchOwnership ownership;
    bool turns_on = false;
    for (const Event& e : c.events) {
      if (e.what == "read")
        turns_on = ownership.on_read(e.value) || turns_on;
      else if (e.what == "set")
        ownership.on_turned_on(e.value);
      else if (e.what == "enabled")
        ownership.on_enabled_changed(e.value);
      else if (e.what == "screen reader")
        ownership.on_screen_reader_changed(e.value);
      else
        FAIL() << "unknown event " << e.what;
    }
    EXPECT_EQ(turns_on, c.turns_on) << c.name;
    EXPECT_EQ(ownership.ours(), c.turned_off_at_quit) << c.name;
  }
}

}  // namespace
}  // namespace brivel
