// The main and gauge windows, always found by label. Everything here runs on the main thread and
// ignores window failures: nothing is reported to anyone.
#pragma once

#include "lib/dispatcher.h"
#include "platform/shell.h"

namespace brivel {

WindowSpec main_window_spec();
WindowSpec gauge_window_spec();

enum class WindowEvent { CloseRequested, Other };

// Returns true when the event was handled (the close of "main" is turned into a hide); false
// leaves it to the platform (every other window closes normally).
bool on_main_window_event(Shell& shell, std::string_view label, WindowEvent event);

void show_main_window(Shell& shell);
void toggle_gauge_window(Shell& shell);

Result<Json> cmd_toggle_gauge(const CommandInputs& in);  // -> null, always

}  // namespace brivel
