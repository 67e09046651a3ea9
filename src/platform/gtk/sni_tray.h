// A tray icon spoken as a StatusNotifierItem over the session bus, its menu exported with
// libdbusmenu. Main thread only.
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
  // Called whenever the item starts or stops being shown: registered with a watcher that reports a
  // tray host (IsStatusNotifierHostRegistered); a watcher without a host shows nothing.
  std::function<void(bool hosted)> on_hosted;
};

class SniTray {
 public:
  // Decodes the image, exports the item and the menu and registers with the watcher when one is
  // on the bus. No session bus at all is not an error: the item simply is never hosted.
  static Result<std::unique_ptr<SniTray>> create(SniTrayOptions options);
  ~SniTray();

  // What the last answers from the watcher said: kept up to date from the main loop.
  bool hosted() const;
  // Asks the watcher now (blocking, bounded by the bus call's time-out) whether a host shows the
  // item; for a decision that must match what the user sees at this moment.
  bool shown_now();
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
