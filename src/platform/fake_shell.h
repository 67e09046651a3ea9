// A Shell that records what the core asked of it, for tests without a display.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/shell.h"

namespace brivel {

// Window calls go through `set`, which logs "verb label" in `calls` before looking the window up,
// so a call on an unknown label is still recorded but returns false.
class FakeShell : public Shell {
 public:
  struct Window {
    WindowSpec spec;
    bool visible = false;
    bool focused = false;
  };
  struct Emitted {
    std::string event;
    Json payload;
    std::string label;
  };

  // The transparent comparator lets lookups by string_view work without building a string.
  std::map<std::string, Window, std::less<>> windows;
  std::vector<std::string> calls;  // "show main", "hide gauge", ...
  bool fail_create = false;
  bool fail_visibility_query = false;
  bool tray = true;
  bool tray_host = true;
  bool tray_answer_later = false;  // check_tray_shown waits in tray_checks until the test answers
  std::vector<std::function<void(bool)>> tray_checks;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<int> quit_code;

  // Returns a copy taken under the lock, so a test gets a snapshot while `emit` keeps appending.
  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  bool has_window(std::string_view label) override { return windows.find(label) != windows.end(); }
  bool create_window(const WindowSpec& spec) override {
    calls.push_back("create " + spec.label);
    if (fail_create) return false;
    // Focus is set only when the window is also visible: visible false with focused true gives
    // focused false.
    windows[spec.label] = Window{spec, spec.visible, spec.visible && spec.focused};
    return true;
  }
  bool show_window(std::string_view label) override { return set(label, "show", [](Window& w) { w.visible = true; }); }
  bool hide_window(std::string_view label) override { return set(label, "hide", [](Window& w) { w.visible = false; }); }
  bool focus_window(std::string_view label) override { return set(label, "focus", [](Window& w) { w.focused = true; }); }
  std::optional<bool> is_window_visible(std::string_view label) override {
    auto it = windows.find(label);
    // An unknown label and a forced failure both answer nullopt.
    if (it == windows.end() || fail_visibility_query) return std::nullopt;
    return it->second.visible;
  }
  bool emit(std::string_view event, const Json& payload, std::string_view label) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), payload, std::string(label)});
    return true;
  }
  bool has_tray() override { return tray; }
  void check_tray_shown(std::function<void(bool)> then) override {
    // Deferred: the callback waits in `tray_checks` and is not called here; the test must call it
    // later.
    if (tray_answer_later) return tray_checks.push_back(std::move(then));
    // The tray counts as shown only when `tray` and `tray_host` are both true.
    then(tray && tray_host);
  }
  bool set_tray_tooltip(std::string_view text) override {
    tooltip = std::string(text);
    return true;
  }
  bool set_tray_title(std::string_view text) override {
    title = std::string(text);
    return true;
  }
  void quit(int code) override { quit_code = code; }

 private:
  template <class F>
  bool set(std::string_view label, const char* verb, F change) {
    calls.push_back(std::string(verb) + " " + std::string(label));
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    change(it->second);
    return true;
  }
  // Guards only `emitted_`; `windows`, `calls` and the other public fields have no lock.
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

}  // namespace brivel
