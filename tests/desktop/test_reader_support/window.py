"""A GTK window for the reader's desktop tests: shows one scene, makes itself the active window
(input focus plus _NET_ACTIVE_WINDOW on the root window) and prints "ready" once it is active.

Usage: python3 window.py SCENE [ARG]   (scenes: see SCENES below)
"""
import ctypes
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, GdkX11, GLib, Gtk  # noqa: E402


def words(count, word="word"):
    return " ".join([word] * count)


def numbered(count, stem):
    return " ".join(f"{stem}{i}" for i in range(count))


def text_view(text, role=None):
    view = Gtk.TextView()
    view.get_buffer().set_text(text)
    if role is not None:
        view.get_accessible().set_role(role)
    return view


def label(text):
    return Gtk.Label(label=text)


def scene_selection(box, arg):
    # A selection of ARG words inside a longer text.
    count = int(arg or 12)
    before, chosen, after = numbered(20, "before"), numbered(count, "pick"), numbered(20, "after")
    view = text_view(f"{before} {chosen} {after}")
    box.pack_start(view, True, True, 0)
    buffer = view.get_buffer()
    start = len(before) + 1
    buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(start + len(chosen)))
    box.pack_start(label(numbered(30, "label")), False, False, 0)
    return view


def scene_focused(box, arg):
    view = text_view(numbered(40, "field"))  # well over 200 bytes
    box.pack_start(label(numbered(30, "label")), False, False, 0)
    box.pack_start(view, True, True, 0)
    return view


def scene_document(box, arg):
    box.pack_start(label(numbered(15, "heading")), False, False, 0)
    box.pack_start(text_view(numbered(20, "shortdoc"), Atk.Role.DOCUMENT_TEXT), True, True, 0)
    box.pack_start(text_view(numbered(30, "longdoc"), Atk.Role.DOCUMENT_WEB), True, True, 0)
    box.pack_start(label(numbered(15, "footer")), False, False, 0)
    button = Gtk.Button(label="OK")
    box.pack_start(button, False, False, 0)
    return button


def scene_labels(box, arg):
    for i in range(3):
        box.pack_start(label(numbered(6, f"line{i}x")), False, False, 0)
    button = Gtk.Button(label="OK")
    box.pack_start(button, False, False, 0)
    return button


def scene_mail(box, arg):
    folders = Gtk.ListBox()
    for i in range(4):
        folders.add(label(numbered(5, f"folder{i}x")))
    box.pack_start(folders, False, False, 0)
    box.pack_start(label(numbered(14, "body")), False, False, 0)
    button = Gtk.Button(label="Reply")
    box.pack_start(button, False, False, 0)
    return button


def scene_deep(box, arg):
    # Box k sits at level k under the frame; its label at level k + 1 reads "depthN" with N that level.
    at = box
    for level in range(2, 81):
        inner = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        at.pack_start(label(f"depth{level}"), False, False, 0)
        at.pack_start(inner, False, False, 0)
        at = inner
    return None


def scene_wide(box, arg):
    grid = Gtk.Grid()
    for i in range(10000):
        grid.attach(label(f"n{i}"), i % 100, i // 100, 1, 1)
    scroller = Gtk.ScrolledWindow()
    scroller.add(grid)
    box.pack_start(scroller, True, True, 0)
    return None


def scene_password(box, arg):
    box.pack_start(label(numbered(15, "visible")), False, False, 0)
    secret = Gtk.Entry()
    # Shown in clear, so only the role keeps the reader away from it.
    secret.set_visibility(True)
    secret.set_text(numbered(40, "secret"))
    secret.get_accessible().set_role(Atk.Role.PASSWORD_TEXT)
    box.pack_start(secret, False, False, 0)
    GLib.idle_add(lambda: secret.select_region(0, -1) and False)
    return secret


def scene_slow(box, arg):
    # Reads well, then stops answering for ARG seconds a moment after it is ready.
    box.pack_start(label(numbered(20, "steady")), False, False, 0)

    def hang():
        print("hanging", flush=True)
        time.sleep(float(arg or 4))
        print("answering", flush=True)
        return False

    GLib.timeout_add(1500, hang)
    return None


def scene_text(box, arg):
    # Any text given on the command line, as one label.
    box.pack_start(label(arg), False, False, 0)
    button = Gtk.Button(label="OK")
    box.pack_start(button, False, False, 0)
    return button


def scene_changing(box, arg):
    # A text whose last word changes every PERIOD milliseconds, so every reader cycle after a change
    # finds a new text. ARG: "PERIOD" (20 words) or "PERIOD TEXT" (TEXT and a counter).
    period, _, base = (arg or "100").partition(" ")
    base = base or numbered(19, "tick")
    shown = label(base + " now0")
    shown.set_line_wrap(True)
    box.pack_start(shown, False, False, 0)
    count = [0]

    def tick():
        count[0] += 1
        shown.set_text(base + f" now{count[0]}")
        return True

    GLib.timeout_add(int(period), tick)
    return None


SCENES = {
    "selection": scene_selection,
    "focused": scene_focused,
    "document": scene_document,
    "labels": scene_labels,
    "mail": scene_mail,
    "deep": scene_deep,
    "wide": scene_wide,
    "password": scene_password,
    "slow": scene_slow,
    "text": scene_text,
    "changing": scene_changing,
}


def make_active(window):
    """Gives the window the input focus and names it on the root window, as a window manager would."""
    xid = GdkX11.X11Window.get_xid(window.get_window())
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    root = x11.XDefaultRootWindow(display)
    active = x11.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0)
    value = (ctypes.c_ulong * 1)(xid)
    x11.XChangeProperty(display, root, active, 33, 32, 0, value, 1)  # type WINDOW, replace
    x11.XSetInputFocus(display, xid, 2, 0)  # RevertToParent, CurrentTime
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def main():
    scene = sys.argv[1]
    arg = sys.argv[2] if len(sys.argv) > 2 else None
    window = Gtk.Window(title=f"Reader test {scene}")
    window.set_default_size(600, 400)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    window.add(box)
    focus = SCENES[scene](box, arg)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    if focus is not None:
        focus.grab_focus()

    def say_ready():
        print("ready", flush=True)
        return False

    def on_active(*_):
        # Ready once layout and drawing are done, so the first question is answered at once.
        if window.is_active():
            GLib.idle_add(say_ready, priority=GLib.PRIORITY_LOW)

    window.connect("notify::is-active", on_active)
    make_active(window)
    Gtk.main()


if __name__ == "__main__":
    main()
