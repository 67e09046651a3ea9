"""A WebKitGTK window for the reader's desktop tests: shows an HTML file, makes itself the active
window (input focus plus _NET_ACTIVE_WINDOW on the root window) and prints "ready" once the page
has loaded and the window is active.

Usage: python3 web_window.py HTML_FILE [--focus-only]
The window's title is the page's title; it prints "web process terminated: REASON" when the page's
web process dies (a crash shows the page blank to its user). --focus-only: only the input focus, _NET_ACTIVE_WINDOW is
left alone (for a desktop where X names no active window).
"""
import pathlib
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk, WebKit2  # noqa: E402

from window import make_active  # noqa: E402


def main():
    html = pathlib.Path(sys.argv[1]).read_text()
    window = Gtk.Window()
    window.set_default_size(900, 700)
    view = WebKit2.WebView()
    view.connect("notify::title", lambda v, _: window.set_title(v.get_title() or ""))
    window.add(view)
    state = {"loaded": False, "said": False}

    def say_ready():
        if state["loaded"] and window.is_active() and not state["said"]:
            state["said"] = True
            print("ready", flush=True)
        return False

    def on_load(_, event):
        if event == WebKit2.LoadEvent.FINISHED:
            state["loaded"] = True
            # Once layout is done, so the first question is answered from a finished page.
            GLib.timeout_add(300, say_ready)

    view.connect("load-changed", on_load)
    view.connect("web-process-terminated",
                 lambda _, reason: print(f"web process terminated: {reason.value_nick}", flush=True))
    window.connect("notify::is-active", lambda *_: GLib.idle_add(say_ready, priority=GLib.PRIORITY_LOW))
    window.connect("destroy", Gtk.main_quit)
    # No network: the page is given whole and its base names nothing that could be fetched.
    view.load_html(html, "about:blank")
    window.show_all()
    view.grab_focus()
    if "--focus-only" in sys.argv:
        GdkX11.X11Window.focus(window.get_window(), GdkX11.x11_get_server_time(window.get_window()))
    else:
        make_active(window)
    Gtk.main()


if __name__ == "__main__":
    main()
