// The reader's desktop on Linux: the foreground window from X11 (or, where no X server answers or X
// names no active window, the AT-SPI frame whose state is active) and its accessible tree through
// AT-SPI. The focused element is searched under the foreground window's element only (AT-SPI has no
// desktop-wide focus question); see Accessibility::focused_element in lib/reader.h.
//
// It listens for the applications' "text selection changed" events: the element an event named last
// is the reading's first place to look for a selection (Accessibility::selection_hint), and on a
// quiet page the window's documents are left out of the selection search in most readings
// (lib/selection_watch.h); the focused element is always asked. The events are taken at the start of
// each reading.
//
// What a window walk learns is kept for the next reading while the walks have not gone through, so a
// walk that ran out of time goes on where it stopped (platform/atspi_memory.h).
//
// Threads: create and use on one thread only (the reader thread). The AT-SPI connection is bound to
// a main context of that thread's own, so the application's main loop never dispatches it. The
// elements it gives must not outlive it.
// Every AT-SPI call may fail or time out (libatspi's method-call time-out); a failure is an answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/reader.h"

namespace brivel {

std::unique_ptr<Accessibility> create_atspi_desktop();

// The last component of /proc/PID/exe without the " (deleted)" that an upgraded binary shows;
// nothing when the link cannot be read.
std::optional<std::string> process_image_name(int64_t pid);

}  // namespace brivel
