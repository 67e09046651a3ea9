"""The program starts into the tray; its menu opens the main window, toggles the gauge and quits."""
import os
import stat
import time

import pytest
from gi.repository import GLib
from Xlib import X, XK, error as xerror
from Xlib.ext import xtest

from conftest import Brivel, wait_for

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
