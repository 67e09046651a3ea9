// The desktop under GTK 3 + WebKitGTK: one window and web view per label, our pages served from
// the brivel:// scheme with the content-security policy as a response header, the command channel
// (a script message handler whose replies may complete later, visible only to the bridge's script
// world in our pages' top frame), events to pages, and the tray.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "platform/assets.h"
#include "platform/shell.h"

typedef struct _WebKitWebView WebKitWebView;

namespace brivel {

// Built before the event loop starts and never changed.
struct AppConfig {
  std::string identifier;
  WindowSpec main_window;  // created hidden when the loop is ready
  std::string csp;
  std::span<const EmbeddedAsset> assets;
  EmbeddedBytes window_icon{};  // empty: windows get no icon of their own
};

using CommandReply = std::function<void(Result<Json>)>;

// What the entry registers before the loop runs.
struct AppHandlers {
  bool open_links = false;  // intercept link clicks for the four schemes and hand them to the system
  // Called on the main thread; `reply` may be called later, from any thread, exactly once.
  std::function<void(std::string_view name, const Json& args, CommandReply reply)> invoke;
  std::function<Status()> setup;
  // A close request of the window `label`; true when it was handled (the window stays).
  std::function<bool(std::string_view label)> close_requested;
};

struct TrayEntry {
  std::string id;  // empty for a separator
  std::string text;
};

class GtkShell final : public Shell {
 public:
  // Initialises GTK and the web context; fails when there is no display.
  static Result<std::unique_ptr<GtkShell>> create(AppConfig config, AppHandlers handlers);
  ~GtkShell() override;

  // Runs the event loop: creates the main window (hidden), prepares the assets and runs the setup
  // handler, then serves until quit(). Failures there end the process with their message. When the
  // loop ends, what is queued on the session bus is sent; the program then ends the process without
  // destroying the shell (lib/process_end.h).
  int run();

  // The tray icon "brv-tray" over StatusNotifierItem. Whenever no tray host shows it (none at
  // start, none within 10 s of it, or the host left), the main window is shown and its
  // close quits; the icon registers again once a host appears. Returns before the icon reaches the
  // bus: a slow bus only delays it.
  Status build_tray(std::vector<TrayEntry> entries, EmbeddedBytes png, std::function<void(std::string_view id)> on_menu);

  // The web view of a window, for hosting tests; nullptr when there is none.
  WebKitWebView* web_view(std::string_view label);

  bool has_window(std::string_view label) override;
  bool create_window(const WindowSpec& spec) override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  std::optional<bool> is_window_visible(std::string_view label) override;
  // Events for a page that does not listen yet (still loading) are held and sent in order once it
  // does.
  bool emit(std::string_view event, const Json& payload, std::string_view label = {}) override;
  bool has_tray() override;
  void check_tray_shown(std::function<void(bool shown)> then) override;
  bool set_tray_tooltip(std::string_view text) override;
  bool set_tray_title(std::string_view text) override;
  void quit(int code) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether `uri` is one of the application's own pages: brivel://localhost/ followed by the path of
// an embedded HTML file (and any query or fragment). These are the only documents a window loads,
// the only ones that get the bridge, and the only ones whose messages the core answers.
bool own_page_address(std::string_view uri, std::span<const EmbeddedAsset> assets);

// The four schemes a link may be handed to the system for.
bool openable_link(std::string_view url);

}  // namespace brivel
