// What the core asks of the desktop: windows found by label, events to pages, the tray icon and the
// event loop. Plain C++ so the logic above it can be tested with FakeShell.
//
// Thread rules: every member runs on the main thread, except emit(), which any thread may call (it
// posts to the main loop).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace brivel {

struct WindowSpec {
  std::string label;
  std::string page;  // path and query of the embedded page, e.g. "index.html?view=gauge"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool all_workspaces = false;
  bool visible = true;
  bool focused = true;
  // The window's own file-drop handling, which takes every drop and does nothing with it; off for a
  // page that handles drops itself.
  bool file_drop = true;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual bool has_window(std::string_view label) = 0;
  virtual bool create_window(const WindowSpec& spec) = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  // nullopt when the question fails or there is no such window.
  virtual std::optional<bool> is_window_visible(std::string_view label) = 0;

  // Sends an event to the window with `label`, or to every window when `label` is empty.
  // Safe from any thread. Returns false when nothing could be addressed.
  virtual bool emit(std::string_view event, const Json& payload, std::string_view label = {}) = 0;

  // The tray icon "brv-tray"; false when it does not exist (yet).
  virtual bool has_tray() = 0;
  // Calls `then` on the main thread with whether a tray host shows the icon (without one the tray
  // is no way into the program): at once from what the platform knows, or a moment later when it
  // has to ask; the main loop never waits for the answer.
  virtual void check_tray_shown(std::function<void(bool shown)> then) { then(has_tray()); }
  virtual bool set_tray_tooltip(std::string_view text) = 0;
  virtual bool set_tray_title(std::string_view text) = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void quit(int code) = 0;
};

}  // namespace brivel
