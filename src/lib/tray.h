// The tray icon's menu, its handler, and the tooltip that follows the latest reading.
#pragma once

#include <span>
#include <string_view>

#include "lib/dispatcher.h"
#include "platform/shell.h"

namespace brivel {

inline constexpr std::string_view kTrayId = "brv-tray";
inline constexpr std::string_view kTrayTooltip = "Brivel";

struct TrayMenuEntry {
  std::string_view id;    // empty for the separator
  std::string_view text;
};

// The five entries in menu order; the separator has an empty id and text.
std::span<const TrayMenuEntry> tray_menu_entries();

// "Low", "Mixed", "High" for the exact band names, the en dash for anything else.
std::string_view band_label(std::string_view band);

void on_tray_menu_event(Shell& shell, std::string_view id);

Result<Json> cmd_set_band(const CommandInputs& in);  // {band} -> null

}  // namespace brivel
