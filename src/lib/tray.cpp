/*
 * Holds the fixed tray menu, sends each menu click to the window helpers, and serves the set-band
 * command, which turns a band name into the tray's title and tooltip.
 */
#include "lib/tray.h"

#include <array>
#include <string>

#include "lib/windows.h"

namespace brivel {
namespace {

// The separator's empty id matches no branch of on_tray_menu_event, so clicking it does nothing.
const std::array<TrayMenuEntry, 5> kMenu{{
    {"show", "Open Brivel"},
    {"gauge", "Show/Hide Floating Gauge"},
    {"samples", "Saved Samples\u2026"},
    {"", ""},
    {"quit", "Quit Brivel"},
}};

}  // namespace

std::span<const TrayMenuEntry> tray_menu_entries() { return kMenu; }

std::string_view band_label(std::string_view band) {
  if (band == "low") return "Low";
  if (band == "mixed") return "Mixed";
  if (band == "high") return "High";
  return "\u2013";
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
  if (id == "gauge") {
    toggle_gauge_window(shell);
  } else if (id == "show") {
    show_main_window(shell);
  } else if (id == "samples") {
    // The main window is shown and focused before the event is sent to it.
    show_main_window(shell);
    shell.emit("open-samples", Json(nullptr), "main");
  } else if (id == "quit") {
    shell.quit(0);
  }
}

Result<Json> cmd_set_band(const CommandInputs& in) {
  // Without an app or a tray the command changes nothing and still answers null.
  if (in.app == nullptr || !in.app->has_tray()) return Json(nullptr);
  const std::string band = in.arg.get<std::string>();
  const std::string_view label = band_label(band);
  in.app->set_tray_title(label);
  // E.g. band "high" gives title "High" and tooltip "Brivel: High"; an unknown band gives the en
  // dash in both.
  in.app->set_tray_tooltip(std::string(kTrayTooltip) + ": " + std::string(label));
  return Json(nullptr);
}

}  // namespace brivel
