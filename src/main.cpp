// The program entry: registers what the desktop layer needs, builds the configuration on a thread
// with a large stack, and hands the main thread to the event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/dispatcher.h"
#include "lib/process_end.h"
#include "lib/startup.h"
#include "lib/tray.h"
#include "lib/windows.h"
#include "platform/accessibility_switch.h"
#include "platform/app_assets.h"
#include "platform/gtk/gtk_shell.h"

namespace brivel {
namespace {

constexpr size_t kConfigStack = 8 * 1024 * 1024;
// How long the end of the process waits for the desktop to take its accessibility switch back.
constexpr std::chrono::milliseconds kSwitchRestoreLimit{1000};

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

AppConfig context_thread_main() {
  AppConfig config;
  config.identifier = "com.ardonix.brivel";
  config.main_window = main_window_spec();
  config.csp = std::string(kContentSecurityPolicy);
  config.assets = kPageAssets;
  config.window_icon = kWindowIconPng;
  return config;
}

AppConfig build_config() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  AppConfig config;
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* out) -> void* {
        *static_cast<AppConfig*>(out) = context_thread_main();
        return nullptr;
      },
      &config);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return config;
}

Status build_tray(GtkShell& shell) {
  std::vector<TrayEntry> entries;
  for (const auto& entry : tray_menu_entries()) entries.push_back({std::string(entry.id), std::string(entry.text)});
  return shell.build_tray(std::move(entries), kTrayIconPng, [&shell](std::string_view id) { on_tray_menu_event(shell, id); });
}

[[noreturn]] void run() {
  auto live = std::make_shared<Live>(true);
  States states;
  GtkShell* shell = nullptr;  // the application handle, once built
  std::unique_ptr<AccessibilitySwitch> accessibility;  // once the setup step turned it on

  AppHandlers handlers;
  handlers.open_links = true;
  states.live = live;
  handlers.invoke = [&states, &shell](std::string_view name, const Json& args, CommandReply reply) {
    dispatch_command(name, args, shell, states, reply);
  };
  handlers.setup = [&states, &shell, &accessibility]() -> Status {
    return app_setup(states, make_setup_steps(
                                 *shell, [&shell] { return build_tray(*shell); },
                                 [&accessibility] { accessibility = AccessibilitySwitch::turn_on(); }));
  };
  handlers.close_requested = [&shell](std::string_view label) {
    return on_main_window_event(*shell, label, WindowEvent::CloseRequested);
  };

  AppConfig config = build_config();
  auto built = GtkShell::create(std::move(config), std::move(handlers));
  if (!built) fatal("error while running Brivel: " + built.error().message);
  std::unique_ptr<GtkShell> app = std::move(*built);
  shell = app.get();
  const int code = app->run();
  // The user's setting as it was, when this program was the one to change it.
  if (accessibility) accessibility->restore(kSwitchRestoreLimit);
  // Other threads may still be sending events through the shell or decoding: nothing is
  // destroyed once the loop has ended (lib/process_end.h).
  end_process(code);
}

}  // namespace
}  // namespace brivel

int main() { brivel::run(); }
