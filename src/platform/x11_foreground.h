// The foreground window through X11: the root window's _NET_ACTIVE_WINDOW, that window's
// _NET_WM_PID and _NET_WM_NAME (WM_NAME when it has none).
//
// Uses its own XCB connection: XCB reports errors per request, so a window that vanishes between two
// questions is an answer, never a process-wide error handler (GDK's would end the process).
// Threads: one connection per thread; the reader thread owns its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brivel {

struct X11Connection;
struct X11ConnectionClose {
  void operator()(X11Connection* connection) const;
};
using X11ConnectionPtr = std::unique_ptr<X11Connection, X11ConnectionClose>;

// Connects to the display that DISPLAY names; nullptr when no X server answers.
X11ConnectionPtr connect_x11();

// True once the server has gone away; the caller drops the connection and connects again later.
bool x11_connection_broken(X11Connection& connection);

struct X11ActiveWindow {
  int64_t pid = 0;    // 0 when the window names no process
  std::string title;  // raw bytes as the window gives them
};

// The active window; nothing when _NET_ACTIVE_WINDOW is unset, None or names a window that does not
// exist (or it vanished while being asked).
std::optional<X11ActiveWindow> x11_active_window(X11Connection& connection);

}  // namespace brivel
