#include "lib/selection_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace brivel {
namespace {

// One character per reading of application "a": '.' nothing is selected, 'f' a selection is there,
// 'e' "a" announced a change before the reading and nothing is selected, 'o' another application
// announced one, 'x' "a" is not read (another window is in front), 'u' nothing was found but some
// questions went unanswered, 'n' nothing of "a" could be asked (its page is still empty), 'l' "a"
// is still loading its page and nothing is selected, 't' nothing was found and the reading's time
// ran out before it searched everywhere (every other reading that asks searches everywhere).
// What "a" is told, per reading: 'W' ask, everywhere (new or announced a change), 'A' ask, 's' skip,
// '-' not read.
std::string run(const std::string& script) {
  SelectionWatch watch;
  std::string told;
  for (char c : script) {
    if (c == 'e') watch.selection_changed("a");
    if (c == 'o') watch.selection_changed("b");
    watch.begin_reading();
    if (c == 'x') {
      told += '-';
      continue;
    }
    if (c == 'l') watch.loading("a");
    const bool ask = watch.should_ask("a");
    // Every element of the reading gets the same answer.
    EXPECT_EQ(watch.should_ask("a"), ask) << script;
    if (ask && c != 'n') watch.answered("a");
    if (ask && c == 'f') watch.found("a");
    if (c == 'u') watch.unanswered();
    if (ask && c != 't') watch.whole_searched("a");
    told += ask ? (watch.is_fresh("a") ? 'W' : 'A') : 's';
  }
  return told;
}

TEST(SelectionWatch, AsksAfterEventsAndFindingsAndEveryFourthReading) {
  struct Case {
    const char* name;
    std::string script;
    std::string told;
  };
  const Case cases[] = {
      {"quiet page: a full search every fourth reading", "..........", "WsssAsssAs"},
      {"an announced change is searched at the next reading", "..e.....", "WsWsssAs"},
      {"a change announced right after a search", ".e......", "WWsssAss"},
      {"a selection that stays is asked for every time", "fff.....", "WAAAsssA"},
      {"another application's change leaves this one quiet", "..o..", "WsssA"},
      {"a window that comes back is searched in full", "..xx..", "Ws--Ws"},
      {"unanswered questions are no sign of a quiet page", "uu..", "WAAs"},
      {"a page with nothing to ask yet is searched in full once it has", "nn...", "WWWss"},
      {"a page is searched in full until it has loaded", "ll....", "WWWsss"},
      {"a page not yet searched everywhere is, at the next reading that asks", "t........", "WsssWsssA"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), c.told) << c.name;
}

}  // namespace
}  // namespace brivel
