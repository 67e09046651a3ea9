"""A real X drag from another client: a small GTK 3 window offers data as a drag source, and the
pointer is moved and pressed with XTest, so GTK runs a genuine XDND exchange with whatever window
lies under the drop point.

Run inside the test's desktop session (DISPLAY set):
  x_drag.py (--to X Y | --window XID [--at FX FY]) WHAT... [--hold SECONDS]
WHAT, one or more of:
  --file PATH    offer text/uri-list holding the file's file:// URI
  --link URL     offer URL as text/uri-list and as plain text (the way browsers offer a link)
  --text TEXT    offer TEXT as plain text (text/plain, text/plain;charset=utf-8, UTF8_STRING, STRING)
The drop point is given in root coordinates (--to) or as fractions of a window's size (--window,
default the centre). Prints one JSON line and exits 0 once the drag has ended:
  {"result": "dropped" | "no-target" | "user-cancelled" | "timeout-expired" | ...,
   "requested": [targets the drop target asked for, in order], "source": [x, y], "drop": [x, y]}
Exits 2 when the drag never started or never ended.
"""
import argparse
import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401
from Xlib import X, display as xdisplay, error as xerror  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

import x_local  # noqa: E402,F401  (python-xlib reaches this session's server)

URI, TEXT = 1, 2
SOURCE_SIZE = (140, 70)


def parse_args():
    p = argparse.ArgumentParser()
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--to", nargs=2, type=int, metavar=("X", "Y"))
    where.add_argument("--window", type=lambda s: int(s, 0), metavar="XID")
    p.add_argument("--at", nargs=2, type=float, default=(0.5, 0.5), metavar=("FX", "FY"))
    p.add_argument("--file")
    p.add_argument("--link")
    p.add_argument("--text")
    p.add_argument("--hold", type=float, default=0.6, help="seconds over the target before the release")
    args = p.parse_args()
    if not (args.file or args.link or args.text):
        p.error("nothing to offer: give --file, --link or --text")
    return args


def drop_point(x, args):
    if args.to:
        return tuple(args.to)
    win = x.create_resource_object("window", args.window)
    g = win.get_geometry()
    pos = win.translate_coords(x.screen().root, 0, 0)
    # translate_coords gives the root origin relative to the window: negate it.
    return -pos.x + int(g.width * args.at[0]), -pos.y + int(g.height * args.at[1])


class Drag:
    def __init__(self, args):
        self.args = args
        self.x = xdisplay.Display()
        self.target = drop_point(self.x, args)
        self.requested = []
        self.log = []
        self.result = None
        self.started = False
        self.ended = False

        self.uris = []
        if args.file:
            self.uris.append(GLib.filename_to_uri(args.file, None))
        if args.link:
            self.uris.append(args.link)
        self.plain = args.text if args.text is not None else args.link

        self.window = Gtk.Window(title="x-drag source")
        self.window.set_role("x-drag-source")
        self.window.set_default_size(*SOURCE_SIZE)
        self.window.set_keep_above(True)
        # Away from the drop point, so the drop lands on the target and not on us.
        screen = self.x.screen()
        left = self.target[0] > screen.width_in_pixels // 2
        top = self.target[1] > screen.height_in_pixels // 2
        self.corner = (10 if left else screen.width_in_pixels - SOURCE_SIZE[0] - 10,
                       10 if top else screen.height_in_pixels - SOURCE_SIZE[1] - 10)
        self.window.move(*self.corner)
        # Some window managers place a new window under the pointer.
        self.move(self.corner[0] + SOURCE_SIZE[0] // 2, self.corner[1] + SOURCE_SIZE[1] // 2)
        self.placed = 0
        box = Gtk.EventBox()
        box.add(Gtk.Label(label="drag me"))
        self.window.add(box)
        self.source = box

        targets = Gtk.TargetList.new([])
        if self.uris:
            targets.add_uri_targets(URI)
        if self.plain is not None:
            targets.add_text_targets(TEXT)
        box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK | Gdk.DragAction.MOVE)
        box.drag_source_set_target_list(targets)
        box.connect("drag-begin", self.on_begin)
        box.connect("drag-data-get", self.on_data_get)
        box.connect("drag-failed", self.on_failed)
        box.connect("drag-end", self.on_end)
        self.window.show_all()
        GLib.timeout_add(100, self.when_viewable)

    def when_viewable(self):
        gdk_win = self.source.get_window()
        if gdk_win is None:
            return True
        # GTK's own connection must have created the window before ours can ask about it.
        Gdk.Display.get_default().sync()
        try:
            win = self.x.create_resource_object("window", gdk_win.get_xid())
            if win.get_attributes().map_state != X.IsViewable:
                return True
        except xerror.BadWindow:
            return True
        except xerror.ConnectionClosedError:
            # Seen once in a while on a loaded machine: start over on a new connection.
            self.log.append("reconnected")
            self.x = xdisplay.Display()
            return True
        self.log.append("viewable")
        GLib.timeout_add(300, self.run_pointer)
        return False

    def on_begin(self, *_):
        self.started = True

    def on_data_get(self, _widget, _context, selection, info, _time):
        self.requested.append(selection.get_target().name())
        if info == URI:
            selection.set_uris(self.uris)
        else:
            selection.set_text(self.plain, -1)

    def on_failed(self, _widget, _context, result):
        self.result = result.value_nick
        return True  # no "snap back" animation: it would only delay drag-end

    def on_end(self, *_):
        self.ended = True
        if self.result is None:
            self.result = "dropped"

    def on_x(self, call):
        """Runs `call(display)` on our X connection; a loaded server now and then drops the
        connection, so the call is made again once on a new one."""
        try:
            return call(self.x)
        except xerror.ConnectionClosedError:
            self.log.append("reconnected")
            self.x = xdisplay.Display()
            return call(self.x)

    def fake(self, *event):
        def send(x):
            xtest.fake_input(x, *event)
            x.sync()
        self.on_x(send)

    def pump(self, seconds):
        """Lets GTK answer the XDND exchange while the pointer script waits."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while Gtk.events_pending():
                Gtk.main_iteration_do(False)
            time.sleep(0.005)

    def move(self, x, y):
        self.fake(X.MotionNotify, False, X.NONE, X.CurrentTime, x, y)

    def origin(self):
        """Where the X server has the source's window now (not what GTK last heard)."""
        def ask(x):
            win = x.create_resource_object("window", self.source.get_window().get_xid())
            return win.translate_coords(x.screen().root, 0, 0)
        pos = self.on_x(ask)
        return -pos.x, -pos.y

    def pointer_on_source(self):
        p = self.on_x(lambda x: x.create_resource_object("window", self.source.get_window().get_xid()).query_pointer())
        alloc = self.source.get_allocation()
        return p.same_screen and 0 <= p.win_x < alloc.width and 0 <= p.win_y < alloc.height

    def run_pointer(self):
        # Wait until the window manager has put the window where it stays.
        ox, oy = self.origin()
        for _ in range(50):
            self.pump(0.1)
            if self.origin() == (ox, oy):
                break
            ox, oy = self.origin()
        alloc = self.source.get_allocation()
        sx, sy = ox + alloc.width // 2, oy + alloc.height // 2
        self.start = (sx, sy)
        tx, ty = self.target
        if ox <= tx < ox + alloc.width and oy <= ty < oy + alloc.height:
            if self.placed < 5:
                # Placed over the drop point regardless: move it away and look again.
                self.placed += 1
                self.window.move(*self.corner)
                GLib.timeout_add(200, self.run_pointer)
                return False
            self.finish(2, "the drop point lies on the source window")
            return False

        # A busy machine may lose the start of a drag: try the press again a few times.
        for _ in range(4):
            self.move(sx, sy)
            self.pump(0.2)
            if not self.pointer_on_source():
                ox, oy = self.origin()
                sx, sy = ox + alloc.width // 2, oy + alloc.height // 2
                self.start = (sx, sy)
                self.log.append(f"moved to {ox},{oy}")
                continue
            self.fake(X.ButtonPress, 1)
            self.pump(0.1)
            # Past GTK's drag threshold first, then across to the target in steps.
            for i in range(1, 6):
                self.move(sx + 4 * i, sy + 4 * i)
                self.pump(0.05)
            if self.started:
                break
            self.fake(X.ButtonRelease, 1)
            self.pump(0.5)
        steps = 30
        bx, by = sx + 20, sy + 20
        for i in range(1, steps + 1):
            self.move(bx + (tx - bx) * i // steps, by + (ty - by) * i // steps)
            self.pump(0.02)
        # Small moves over the target so it gets positions after it has the drag's data.
        end = time.monotonic() + self.args.hold
        wiggle = 0
        while time.monotonic() < end:
            wiggle = 1 - wiggle
            self.move(tx + wiggle, ty)
            self.pump(0.05)
        self.move(tx, ty)
        self.pump(0.1)
        self.fake(X.ButtonRelease, 1)

        deadline = time.monotonic() + 120
        while not self.ended and time.monotonic() < deadline:
            self.pump(0.05)
        # Data may still be asked for right after the drop.
        self.pump(0.3)
        if not self.started:
            self.finish(2, "the drag never started")
        elif not self.ended:
            self.finish(2, "the drag never ended")
        else:
            self.finish(0)
        return False

    def finish(self, code, error=None):
        out = {"result": self.result, "requested": self.requested, "source": list(getattr(self, "start", (0, 0))),
               "drop": list(self.target)}
        if error:
            out["error"] = error
            out["log"] = self.log[:50]
        print(json.dumps(out), flush=True)
        self.code = code
        Gtk.main_quit()


def main():
    drag = Drag(parse_args())
    drag.code = 2
    GLib.timeout_add_seconds(300, lambda: drag.finish(2, "timed out") or False)
    Gtk.main()
    sys.exit(drag.code)


if __name__ == "__main__":
    main()
