"""The program starts into the tray; its menu opens the main window, toggles the gauge and quits."""
import os
import signal
import stat
import subprocess
import time

import pytest
from gi.repository import Gio, GLib
from Xlib import X, XK, error as xerror
from Xlib.ext import xtest

from conftest import BRIVEL_BIN, Brivel, wait_for

MENU = [("Open Brivel"), ("Show/Hide Floating Gauge"), ("Saved Samples\u2026"), None, ("Quit Brivel")]


def test_starts_in_the_tray_and_the_menu_drives_the_windows(desktop, watcher, launch_brivel):
    app = launch_brivel(desktop, watcher)
    # The host asked for the menu in the same instant the item registered, and got all of it.
    assert watcher.wait_menu() == len(MENU)
    assert app.service == f"org.kde.StatusNotifierItem-{app.proc.pid}-1"
    assert app.tray("Id") == "brv-tray"
    assert app.tooltip() == "Brivel"
    assert app.tray("ItemIsMenu") is True
    width, height, argb = app.tray("IconPixmap")[0]
    assert (width, height, len(argb)) == (32, 32, 32 * 32 * 4)
    assert [label for _, label in app.menu()] == MENU

    # The main window exists from start-up but stays hidden.
    main = wait_for(lambda: app.window("main"), what="the main window to exist")
    time.sleep(0.5)
    assert not main.mapped()

    app.click("Open Brivel")
    main = app.wait_window("main", mapped=True)
    assert main.geometry() == (880, 680)
    # The page's scripts run: the view draws more than a blank background.
    wait_for(lambda: main.colours() > 20, 60, what="the main page to render")

    # A close request only hides it; the process and the tray live on.
    main.close()
    app.wait_window("main", mapped=False)
    time.sleep(0.3)
    assert app.proc.poll() is None
    assert app.tooltip() == "Brivel"
    app.click("Open Brivel")
    app.wait_window("main", mapped=True)

    # The gauge: built and shown on first use, then hidden and shown in turn.
    assert app.window("gauge") is None
    app.click("Show/Hide Floating Gauge")
    gauge = app.wait_window("gauge", mapped=True)
    assert gauge.geometry() == (260, 150)
    app.click("Show/Hide Floating Gauge")
    app.wait_window("gauge", mapped=False)
    app.click("Show/Hide Floating Gauge")
    app.wait_window("gauge", mapped=True)

    # Closing the gauge destroys it; the next toggle builds a fresh one.
    app.window("gauge").close()
    wait_for(lambda: app.window("gauge") is None, what="the gauge to be destroyed")
    app.click("Show/Hide Floating Gauge")
    app.wait_window("gauge", mapped=True)

    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_saved_samples_shows_the_main_window(desktop, watcher, launch_brivel):
    app = launch_brivel(desktop, watcher)
    wait_for(lambda: app.window("main"), what="the main window to exist")
    app.click("Saved Samples\u2026")
    app.wait_window("main", mapped=True)
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_without_a_tray_host_the_window_shows_and_its_close_quits(desktop, launch_brivel):
    app = launch_brivel(desktop)
    app.wait_window("main", mapped=True)
    app.window("main").close()
    assert app.wait_exit() == 0


def test_a_tray_host_that_starts_later_gets_the_item(desktop, launch_brivel):
    from conftest import Watcher

    app = launch_brivel(desktop)
    app.wait_window("main", mapped=True)
    # A busy host: it lists the icon at once but answers the registration only when released.
    late = Watcher(desktop, "--hold-register")
    _, service, _ = late.wait_registered()
    app.service = service
    assert late.wait_menu() == len(MENU)
    # The icon is in the tray now, so the close only hides the window, answered or not.
    app.window("main").close()
    app.wait_window("main", mapped=False)
    late.release()
    assert app.tooltip() == "Brivel"
    app.click("Open Brivel")
    app.wait_window("main", mapped=True)
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def popup_menus(desktop, pid):
    """Mapped popup-menu windows of the process (GTK menus are override-redirect top-levels)."""
    d = desktop.x
    kind = d.intern_atom("_NET_WM_WINDOW_TYPE")
    popup = d.intern_atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")
    pid_atom = d.intern_atom("_NET_WM_PID")
    found = []
    for win in d.screen().root.query_tree().children:
        try:
            types = win.get_full_property(kind, X.AnyPropertyType)
            owner = win.get_full_property(pid_atom, X.AnyPropertyType)
            if (types and popup in types.value and owner and owner.value[0] == pid
                    and win.get_attributes().map_state == X.IsViewable):
                found.append(win)
        except xerror.BadWindow:
            continue
    return found


def press_escape(desktop):
    d = desktop.x
    code = d.keysym_to_keycode(XK.string_to_keysym("Escape"))
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)
    d.sync()


def test_hosts_that_ask_the_item_for_its_menu_get_it(desktop, watcher, launch_brivel):
    app = launch_brivel(desktop, watcher)
    for method, (x, y) in (("Activate", (0, 0)), ("ContextMenu", (200, 150)), ("Activate", (640, 1000))):
        assert popup_menus(desktop, app.proc.pid) == []
        app._call(Brivel.ITEM, "/StatusNotifierItem", method, GLib.Variant("(ii)", (x, y)))
        menu = wait_for(lambda: popup_menus(desktop, app.proc.pid), 60, what=f"the menu after {method}")[0]
        g = menu.get_geometry()
        assert g.width > 50 and g.height > 50, "the menu has its items"
        press_escape(desktop)
        wait_for(lambda: not popup_menus(desktop, app.proc.pid), 60, what="the menu to close")
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_a_watcher_without_a_host_is_no_way_in(desktop, launch_brivel):
    from conftest import Watcher

    lonely = Watcher(desktop, "--no-host")
    app = launch_brivel(desktop, lonely)
    app.wait_window("main", mapped=True)
    app.window("main").close()
    assert app.wait_exit() == 0


def test_a_host_that_leaves_shows_the_window_and_one_that_returns_lets_close_hide_it(desktop, watcher, launch_brivel):
    app = launch_brivel(desktop, watcher)
    main = wait_for(lambda: app.window("main"), what="the main window to exist")
    time.sleep(0.5)
    assert not main.mapped()

    watcher.host(False)
    app.wait_window("main", mapped=True)
    # The close right after the host's return already finds the icon shown.
    watcher.host(True)
    app.window("main").close()
    app.wait_window("main", mapped=False)
    time.sleep(0.3)
    assert app.proc.poll() is None, "with a host again, close only hides"

    # The watcher itself goes away: nothing shows the icon any more.
    watcher.proc.terminate()
    app.wait_window("main", mapped=True)
    app.window("main").close()
    assert app.wait_exit() == 0


def test_saved_samples_right_after_the_icon_appears_opens_the_dialog(desktop, watcher, launch_brivel):
    from test_samples import wait_for_node

    for _ in range(3):
        app = launch_brivel(desktop, watcher)
        app.click("Saved Samples\u2026")
        app.wait_window("main", mapped=True)
        wait_for_node(desktop, app.proc.pid, "dialog", "Saved samples", timeout=60)
        app.click("Quit Brivel")
        assert app.wait_exit() == 0


@pytest.mark.parametrize("make", [
    pytest.param(lambda p: (p.mkdir(), (p / "keep.txt").write_text("0123456789abcdef0123456789abcdef")), id="folder"),
    pytest.param(lambda p: p.symlink_to(p.name), id="link-loop"),
])
def test_an_unreadable_pairing_code_gives_a_new_one_and_a_loose_data_folder_is_closed(desktop, watcher, launch_brivel, make):
    desktop.data_folder.mkdir(parents=True)
    os.chmod(desktop.data_folder, 0o755)
    token = desktop.data_folder / "extension-token.txt"
    make(token)
    app = launch_brivel(desktop, watcher)
    assert app.tooltip() == "Brivel"
    assert stat.S_IMODE(desktop.data_folder.stat().st_mode) == 0o700
    if token.is_dir():
        assert (token / "keep.txt").read_text() == "0123456789abcdef0123456789abcdef"
    else:
        assert token.is_symlink()
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def deep_settings(path):
    path.write_text('{"x":' + "[" * 100000 + "]" * 100000 + ',"model_enabled":true}')


@pytest.mark.parametrize("make", [
    pytest.param(deep_settings, id="nested-100000-deep"),
    pytest.param(lambda p: os.mkfifo(p, 0o600), id="pipe"),
    pytest.param(lambda p: p.symlink_to("/dev/zero"), id="link-to-dev-zero"),
])
def test_start_up_reaches_the_tray_whatever_settings_json_holds(desktop, watcher, launch_brivel, make):
    desktop.data_folder.mkdir(parents=True, mode=0o700)
    settings = desktop.data_folder / "settings.json"
    make(settings)
    before = os.lstat(settings)
    app = launch_brivel(desktop, watcher)
    assert app.tooltip() == "Brivel"
    app.click("Quit Brivel")
    assert app.wait_exit() == 0
    after = os.lstat(settings)
    assert (after.st_mode, after.st_ino, after.st_size, after.st_mtime_ns) == \
           (before.st_mode, before.st_ino, before.st_size, before.st_mtime_ns), "start-up leaves the file alone"


def test_a_stopped_panel_never_holds_up_the_close(desktop, watcher, launch_brivel):
    app = launch_brivel(desktop, watcher)
    app.click("Open Brivel")
    main = app.wait_window("main", mapped=True)
    # A first close hides the window: the program knows the icon is shown.
    main.close()
    app.wait_window("main", mapped=False)
    app.click("Open Brivel")
    main = app.wait_window("main", mapped=True)

    os.kill(watcher.proc.pid, signal.SIGSTOP)  # the panel hangs: any question to it stalls
    try:
        main.close()
        # The program answers on the bus all the while; a close that asked the stalled panel would
        # hold every answer up for seconds.
        worst = 0.0
        until = time.monotonic() + 1.5
        while time.monotonic() < until:
            asked = time.monotonic()
            assert app.tray("Id") == "brv-tray"
            worst = max(worst, time.monotonic() - asked)
        app.wait_window("main", mapped=False)
        print(f"slowest answer while the panel was stopped: {worst * 1000:.0f} ms")
        assert worst < 0.5, f"the program stalled {worst:.2f} s on a close"
    finally:
        os.kill(watcher.proc.pid, signal.SIGCONT)
    assert app.proc.poll() is None
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_a_late_registration_answer_counts_and_a_panel_leaving_shows_the_window_again(desktop, launch_brivel):
    from conftest import Watcher

    # The panel answers each registration 4 s late, and lists the item only then.
    late = Watcher(desktop, "--answer-after", "4")
    app = launch_brivel(desktop, late)
    app.click("Open Brivel")
    main = app.wait_window("main", mapped=True)
    main.close()
    app.wait_window("main", mapped=False)
    assert app.proc.poll() is None, "with the icon shown, close only hides"

    late.proc.terminate()  # the panel goes: the window is the only way in again
    main = app.wait_window("main", mapped=True)
    main.close()
    assert app.wait_exit() == 0


@pytest.mark.parametrize("misbehaviour", [
    pytest.param(["--object-after", "0.5"], id="object-after-its-name"),
    pytest.param(["--fail-first", "1"], id="error-then-good"),
])
def test_a_new_panel_not_ready_at_first_gets_the_item(desktop, launch_brivel, misbehaviour):
    from conftest import Watcher

    app = launch_brivel(desktop)
    app.wait_window("main", mapped=True)  # no panel yet: the window is the way in
    panel = Watcher(desktop, *misbehaviour)
    ready = time.monotonic()
    registered, app.service, _ = panel.wait_registered(60)
    print(f"registered {registered - ready:.1f} s after the panel's object was there")
    main = app.window("main")
    main.close()
    app.wait_window("main", mapped=False)
    assert app.proc.poll() is None, "with the icon shown, close only hides"
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_two_instances_in_separate_process_namespaces_keep_their_own_items(desktop, watcher):
    if os.geteuid() != 0:
        pytest.skip("a process namespace needs root")
    apps = []
    for n in range(2):
        log = open(desktop.tmp / f"brivel-{n}.log", "wb")
        # Each is process 1 of its namespace, so both would pick the same item name from their pid.
        proc = desktop.spawn(["unshare", "-p", "-f", "--kill-child", "--mount-proc", BRIVEL_BIN],
                             stdout=log, stderr=subprocess.STDOUT)
        app = Brivel(desktop, proc)
        _, app.service, sender = watcher.wait_registered()
        owner = desktop.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetNameOwner", GLib.Variant("(s)", (app.service,)), GLib.VariantType("(s)"),
                                      Gio.DBusCallFlags.NONE, 30000, None).unpack()[0]
        assert owner == sender, f"{app.service} belongs to another program"
        apps.append(app)
    first, second = apps
    assert first.service != second.service

    second.click("Quit Brivel")
    assert second.wait_exit() == 0
    assert first.proc.poll() is None, "Quit in one instance's menu ends only that one"
    assert first.tray("Id") == "brv-tray"
    first.click("Quit Brivel")
    assert first.wait_exit() == 0
