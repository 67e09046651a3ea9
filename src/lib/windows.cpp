#include "lib/windows.h"

namespace brivel {

WindowSpec main_window_spec() {
  WindowSpec spec;
  spec.label = "main";
  spec.page = "index.html";
  spec.title = "Brivel";
  spec.width = 880;
  spec.height = 680;
  spec.min_width = 640;
  spec.min_height = 480;
  spec.visible = false;
  spec.file_drop = false;
  return spec;
}

WindowSpec gauge_window_spec() {
  WindowSpec spec;
  spec.label = "gauge";
  spec.page = "index.html?view=gauge";
  spec.title = "Brivel";
  spec.width = 260;
  spec.height = 150;
  spec.resizable = false;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.all_workspaces = true;
  return spec;
}

bool on_main_window_event(Shell& shell, std::string_view label, WindowEvent event) {
  if (event != WindowEvent::CloseRequested || label != "main") return false;
  // With no tray host a hidden window could never be reached again: close means quit then. The
  // window stays as it is until that is known.
  shell.check_tray_shown([&shell](bool shown) {
    if (shown) {
      shell.hide_window("main");
    } else {
      shell.quit(0);
    }
  });
  return true;
}

void show_main_window(Shell& shell) {
  if (!shell.has_window("main")) return;
  shell.show_window("main");
  shell.focus_window("main");
}

void toggle_gauge_window(Shell& shell) {
  if (!shell.has_window("gauge")) {
    // A failed build shows nothing; the next toggle tries again.
    shell.create_window(gauge_window_spec());
    return;
  }
  // A failed visibility question counts as hidden, so the toggle shows the gauge.
  if (shell.is_window_visible("gauge").value_or(false)) {
    shell.hide_window("gauge");
  } else {
    shell.show_window("gauge");
  }
}

Result<Json> cmd_toggle_gauge(const CommandInputs& in) {
  if (in.app != nullptr) toggle_gauge_window(*in.app);
  return Json(nullptr);
}

}  // namespace brivel
