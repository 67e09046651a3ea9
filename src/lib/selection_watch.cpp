#include "lib/selection_watch.h"

namespace brivel {

SelectionWatch::App& SelectionWatch::app(std::string_view key) {
  auto at = apps_.find(key);
  if (at == apps_.end()) at = apps_.emplace(std::string(key), App{}).first;
  return at->second;
}

void SelectionWatch::begin_reading() {
  for (auto at = apps_.begin(); at != apps_.end();) {
    App& state = at->second;
    // Not read last time (another window is in front): nothing worth keeping, it is searched in
    // full when it comes back.
    if (!state.asked && !state.skipped && !state.changed) {
      at = apps_.erase(at);
      continue;
    }
    const bool unsearched = state.asked && (!state.answered || state.loading);
    // Fresh until searched everywhere, at the next reading that asks: a reading whose walks ran out
    // of time searched nothing past them.
    const bool still_fresh = state.fresh && !state.whole;
    if (state.changed || state.found || unsearched)
      state.skips_left = 0;
    else if (state.asked)
      state.skips_left = kSkippedReadings;  // asked everywhere, nothing selected
    else if (state.skipped)
      --state.skips_left;
    state.fresh = state.changed || unsearched || still_fresh;
    state.asked = state.skipped = state.found = state.answered = state.loading = state.changed = state.whole = false;
    ++at;
  }
}

void SelectionWatch::selection_changed(std::string_view key) {
  App& state = app(key);
  state.changed = true;
  state.skips_left = 0;
}

bool SelectionWatch::should_ask(std::string_view key) {
  App& state = app(key);
  if (state.asked) return true;
  if (state.skipped) return false;
  if (state.skips_left > 0) {
    state.skipped = true;
    return false;
  }
  state.asked = true;
  return true;
}

void SelectionWatch::found(std::string_view key) { app(key).found = true; }

void SelectionWatch::answered(std::string_view key) { app(key).answered = true; }

void SelectionWatch::loading(std::string_view key) { app(key).loading = true; }

void SelectionWatch::unanswered() {
  for (auto& [key, state] : apps_)
    if (state.asked) state.found = true;
}

bool SelectionWatch::is_fresh(std::string_view key) { return app(key).fresh; }

void SelectionWatch::whole_searched(std::string_view key) { app(key).whole = true; }

}  // namespace brivel
