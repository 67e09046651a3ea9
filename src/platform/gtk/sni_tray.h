// A tray icon spoken as a StatusNotifierItem over the session bus, its menu exported with
// libdbusmenu. Main thread only.
//
// Nothing here blocks the main loop on another process: the bus, the item's name, the registration
// and every question to the watcher are asynchronous, and whether the icon is shown is one record
// kept current from the watcher's name, answers, signals and properties.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "platform/assets.h"

namespace brivel {

struct TrayEntry;

struct SniTrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayEntry> entries;
  EmbeddedBytes png;
  std::function<void(std::string_view id)> on_menu;
  // Called with false once it is plain that the item is not shown at start (no session bus, no
  // watcher, a watcher without a host, or no registration within 10 s), and afterwards
  // whenever the item starts or stops being shown: registered with the watcher on the bus while it
  // reports a tray host (a watcher without a host shows nothing).
  std::function<void(bool hosted)> on_hosted;
};

class SniTray {
 public:
  // Decodes the image and builds the menu (these failures are errors), then returns at once: the
  // item reaches the bus, takes a name of its own and registers from the main loop. A session bus
  // that is missing, slow or failing only keeps the item from being shown.
  static Result<std::unique_ptr<SniTray>> create(SniTrayOptions options);
  ~SniTray();

  // Calls `then` with whether a host shows the item: at once when the record says so or no watcher
  // is on the bus; otherwise after asking the watcher (bounded by a short time-out), whose answer
  // updates the record first. Signals may lag a moment behind a host that has just come.
  void check_shown(std::function<void(bool shown)> then);
  // Sends out what is queued on the bus (the reply to the menu click that quit).
  void flush();
  void set_tooltip(std::string_view text);
  void set_title(std::string_view text);

  struct Impl;

 private:
  explicit SniTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The pixels of a PNG as StatusNotifierItem wants them: ARGB32 in network byte order.
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::string argb;
};
Result<ArgbImage> decode_png_argb(EmbeddedBytes png);

}  // namespace brivel
