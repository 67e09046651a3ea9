"""Shared fixtures for whole-program tests: the real `brivel` binary driven only from outside.

Run with /usr/bin/python3 -m pytest tests/desktop (needs python3-gi, python3-xlib, xvfb, evilwm,
dbus). BRIVEL_BIN names the program (default: build/brivel).

Fixtures
- `desktop`: an isolated session for one test. Xvfb on a free display (chosen by Xvfb itself with
  -displayfd; reached over this network namespace's abstract socket only, see x_local.py), the evilwm window manager (keeps _NET_ACTIVE_WINDOW), a private dbus-daemon session
  bus, and a temporary HOME with XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR
  inside it. AT-SPI works: NO_AT_BRIDGE is unset and the accessibility bus starts on demand.
  Attributes and helpers:
    .env          environment for programs started in the session (DISPLAY, DBUS_SESSION_BUS_ADDRESS, ...)
    .home, .tmp   pathlib.Path of the temporary home and of a scratch folder
    .data_folder  where Brivel keeps its files in this session (XDG_DATA_HOME/com.ardonix.brivel)
    .bus          Gio.DBusConnection to the private session bus (for calls made by the test)
    .x            Xlib display connection
    .spawn(argv, **popen_kwargs)   start a program in the session (stopped at the end of the test)
    .screenshot(path)              save the whole screen as a PNG
    .windows(pid=None)             top-level client windows: list of XWindow (see below)
- `watcher`: a stub org.kde.StatusNotifierWatcher on the desktop's bus (the tray host).
    .wait_registered(timeout) -> (monotonic time, service, sender) of the next registration
    .host(on)     the host behind the watcher comes or goes (Watcher(desktop, "--no-host") has none)
- `launch_brivel(desktop, watcher=None, wrap=())`: a function fixture; starts BRIVEL_BIN (through the
  program and arguments `wrap`, which must become it with the same pid) and returns a `Brivel` handle:
    .proc                      the subprocess.Popen
    .service                   its StatusNotifierItem bus name (after registration)
    .tray(name)                an org.kde.StatusNotifierItem property, unpacked
    .tooltip()                 the ToolTip's title text
    .menu()                    [(id, label or None for a separator)] from the dbusmenu layout
    .click(label)              send "clicked" to the menu item with that label
    .window(role)              the XWindow with WM_WINDOW_ROLE `role` ("main", "gauge") or None
    .wait_window(role, mapped, timeout)   wait until it is (or is not) mapped; returns it
    .wait_exit(timeout)        the exit code
  XWindow: .xid, .role, .mapped(), .geometry() -> (w, h), .colours() (1 while blank), .close() (sends WM_DELETE_WINDOW, like
  the title-bar close button), .prop(name).

Every process a fixture starts is stopped by its pid at the end of the test.
"""
import os
import pathlib
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import gi
import pytest

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from Xlib import X, Xatom, display as xdisplay, error as xerror  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

from x_local import X_LISTEN  # noqa: E402  (python-xlib reaches this session's server)

ROOT = pathlib.Path(__file__).resolve().parents[2]
HERE = pathlib.Path(__file__).resolve().parent
BRIVEL_BIN = os.environ.get("BRIVEL_BIN", str(ROOT / "build" / "brivel"))
PY = "/usr/bin/python3"


def wait_for(predicate, timeout=60.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a truthy value; fails the test after `timeout`. A limit
    here catches a hang, not slowness: the machine may carry a load of several times its cores."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(interval)


class XWindow:
    def __init__(self, desktop, win, role):
        self._desktop = desktop
        self._win = win
        self.xid = win.id
        self.role = role

    def prop(self, name):
        d = self._desktop.x
        try:
            p = self._win.get_full_property(d.intern_atom(name), X.AnyPropertyType)
        except xerror.BadWindow:
            return None
        return p.value if p else None

    def mapped(self):
        try:
            return self._win.get_attributes().map_state == X.IsViewable
        except xerror.BadWindow:
            return False

    def colours(self):
        """How many distinct colours the window shows: 1 for a blank page."""
        w, h = self.geometry()
        raw = self._win.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF).data
        return len({raw[i:i + 3] for i in range(0, len(raw), 4 * 7)})

    def geometry(self):
        g = self._win.get_geometry()
        return g.width, g.height

    def close(self):
        d = self._desktop.x
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        ev = xevent.ClientMessage(window=self._win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self._win.send_event(ev, event_mask=X.NoEventMask)
        d.flush()


class Desktop:
    def __init__(self, tmp):
        self.tmp = pathlib.Path(tmp)
        self.home = self.tmp / "home"
        self._procs = []
        for sub in ("", ".config", ".local/share", ".cache", "runtime"):
            (self.home / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(self.home / "runtime", 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GTK_", "AT_SPI"))}
        env.pop("NO_AT_BRIDGE", None)
        env.pop("DISPLAY", None)
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            XDG_DATA_HOME=str(self.home / ".local/share"),
            XDG_CACHE_HOME=str(self.home / ".cache"),
            XDG_RUNTIME_DIR=str(self.home / "runtime"),
            XDG_SESSION_TYPE="x11",
            GDK_BACKEND="x11",
            LANG="C.UTF-8",
        )
        self.env = env
        self.data_folder = self.home / ".local/share/com.ardonix.brivel"

    def start(self, wm=True):
        # Xvfb picks a free display and writes its number to the pipe.
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", *X_LISTEN, "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=open(self.tmp / "xvfb.log", "wb"), env=self.env)
        os.close(w)
        self._procs.append(xvfb)
        # Read the whole line before closing our end: Xvfb dies if its write fails.
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(r, 64) if ready else b""
            if not chunk:
                os.close(r)
                pytest.fail("Xvfb did not start")
            number += chunk
        os.close(r)
        number = number.decode().strip()
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display

        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        self._procs.append(bus)
        self.bus_address = bus.stdout.readline().strip()
        if not self.bus_address:
            pytest.fail("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.x = xdisplay.Display(self.display)
        if wm:
            self.spawn(["evilwm", "-fn", "fixed"], stdout=subprocess.DEVNULL, stderr=open(self.tmp / "wm.log", "wb"))
            wm = self._procs[-1]
            wait_for(lambda: self._wm_running() or self._wm_died(wm), 20, what="the window manager")
        return self

    def _wm_died(self, wm):
        if wm.poll() is not None:
            pytest.fail(f"evilwm ended with {wm.returncode}: {(self.tmp / 'wm.log').read_text(errors='replace')}")
        return False

    def _wm_running(self):
        # A window manager holds the root's substructure redirection; the server reports every
        # client's selection on the root together. (Trying to take the redirection ourselves would
        # compete with a manager that is just starting and make it give up.)
        return bool(self.x.screen().root.get_attributes().all_event_masks & X.SubstructureRedirectMask)

    def spawn(self, argv, **kwargs):
        kwargs.setdefault("env", self.env)
        proc = subprocess.Popen(argv, **kwargs)
        self._procs.append(proc)
        return proc

    def windows(self, pid=None):
        """Client windows (those with WM_WINDOW_ROLE) anywhere in the tree, optionally of one pid."""
        d = self.x
        role_atom = d.intern_atom("WM_WINDOW_ROLE")
        pid_atom = d.intern_atom("_NET_WM_PID")
        found = []

        def walk(win):
            try:
                children = win.query_tree().children
            except xerror.BadWindow:
                return
            for child in children:
                try:
                    role = child.get_full_property(role_atom, X.AnyPropertyType)
                    if role:
                        if pid is not None:
                            p = child.get_full_property(pid_atom, Xatom.CARDINAL)
                            if not p or p.value[0] != pid:
                                continue
                        value = role.value
                        found.append(XWindow(self, child, value.decode() if isinstance(value, bytes) else str(value)))
                        continue
                except xerror.BadWindow:
                    continue
                walk(child)

        walk(d.screen().root)
        return found

    def screenshot(self, path):
        root = self.x.screen().root
        g = root.get_geometry()
        raw = root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
        rows = []
        for y in range(g.height):
            line = raw[y * g.width * 4:(y + 1) * g.width * 4]
            rgb = bytearray(g.width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(b"\0" + bytes(rgb))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", g.width, g.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
        pathlib.Path(path).write_bytes(png)

    def stop(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        try:
            self.x.close()
        except Exception:
            pass


class Watcher:
    def __init__(self, desktop, *args):
        self.proc = desktop.spawn([PY, str(HERE / "sni_watcher.py"), *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.lines = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self._wait(lambda line: line == "ready", 60)

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.strip())
                self._cond.notify_all()

    def _wait(self, match, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i, line in enumerate(self.lines):
                    if match(line):
                        del self.lines[: i + 1]
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    pytest.fail("the stub tray host saw nothing in time")
                self._cond.wait(left)

    def host(self, on, timeout=60):
        """Lets the tray host behind the watcher come ("host on") or go ("host off")."""
        command = "host on" if on else "host off"
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self._wait(lambda line: line == command, timeout)

    def release(self, timeout=60):
        """Answers the registrations held by --hold-register."""
        self.proc.stdin.write("release\n")
        self.proc.stdin.flush()
        self._wait(lambda line: line == "release", timeout)

    def wait_menu(self, timeout=60):
        """What the host got when it asked for the menu as the item registered: the number of
        top-level entries, or the error's message."""
        line = self._wait(lambda l: l.startswith(("menu ", "menu-error ")), timeout)
        kind, _, rest = line.partition(" ")
        return int(rest) if kind == "menu" else rest

    def wait_registered(self, timeout=90):
        line = self._wait(lambda l: l.startswith("registered "), timeout)
        _, stamp, service, sender = line.split(" ")
        return float(stamp), service, sender


class Brivel:
    ITEM = "org.kde.StatusNotifierItem"

    def __init__(self, desktop, proc):
        self.desktop = desktop
        self.proc = proc
        self.service = None

    def _call(self, iface, path, method, args, reply_type=None):
        return self.desktop.bus.call_sync(self.service, path, iface, method, args,
                                          GLib.VariantType(reply_type) if reply_type else None,
                                          Gio.DBusCallFlags.NONE, 30000, None)

    def tray(self, name):
        reply = self._call("org.freedesktop.DBus.Properties", "/StatusNotifierItem", "Get",
                           GLib.Variant("(ss)", (self.ITEM, name)), "(v)")
        return reply.unpack()[0]

    def tooltip(self):
        return self.tray("ToolTip")[2]

    def menu(self):
        menu_path = self.tray("Menu")
        layout = self._call("com.canonical.dbusmenu", menu_path, "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1]
        entries = []
        for child in layout[2]:
            item_id, props, _ = child
            entries.append((item_id, None if props.get("type") == "separator" else props.get("label")))
        return entries

    def click(self, label):
        matches = [i for i, text in self.menu() if text == label]
        assert matches, f"no menu item {label!r}"
        self._call("com.canonical.dbusmenu", self.tray("Menu"), "Event",
                   GLib.Variant("(isvu)", (matches[0], "clicked", GLib.Variant("i", 0), 0)))

    def window(self, role):
        for w in self.desktop.windows(pid=self.proc.pid):
            if w.role == role:
                return w
        return None

    def wait_window(self, role, mapped=True, timeout=60):
        def check():
            w = self.window(role)
            if w is not None and w.mapped() == mapped:
                return w
            if w is None and not mapped:
                return True
            return None

        return wait_for(check, timeout, what=f"window {role} {'mapped' if mapped else 'not mapped'}")

    def wait_exit(self, timeout=60):
        return self.proc.wait(timeout)


@pytest.fixture
def desktop():
    tmp = tempfile.mkdtemp(prefix="brivel-desktop-")
    d = Desktop(tmp)
    try:
        d.start()
        yield d
    finally:
        d.stop()
        shutil.rmtree(tmp, ignore_errors=True)


@pytest.fixture
def watcher(desktop):
    return Watcher(desktop)


@pytest.fixture
def launch_brivel():
    def launch(desktop, watcher=None, wrap=()):
        if not os.access(BRIVEL_BIN, os.X_OK):
            pytest.fail(f"{BRIVEL_BIN} is not built")
        log = open(desktop.tmp / "brivel.log", "wb")
        proc = desktop.spawn([*wrap, BRIVEL_BIN], stdout=log, stderr=subprocess.STDOUT)
        app = Brivel(desktop, proc)
        if watcher is not None:
            _, service, _ = watcher.wait_registered()
            app.service = service
        return app

    return launch
