"""The program starts into the tray; its menu opens the main window, toggles the gauge and quits."""
import time

from conftest import wait_for

MENU = [("Open Brivel"), ("Show/Hide Floating Gauge"), ("Saved Samples\u2026"), None, ("Quit Brivel")]


def test_starts_in_the_tray_and_the_menu_drives_the_windows(desktop, watcher, launch_brivel):
    app = launch_brivel(desktop, watcher)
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
    wait_for(lambda: main.colours() > 20, 15, what="the main page to render")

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
    app.wait_window("main", mapped=True, timeout=15)
    app.window("main").close()
    assert app.wait_exit() == 0


def test_a_tray_host_that_starts_later_gets_the_item(desktop, launch_brivel):
    from conftest import Watcher

    app = launch_brivel(desktop)
    app.wait_window("main", mapped=True, timeout=15)
    late = Watcher(desktop)
    _, service, _ = late.wait_registered()
    app.service = service
    assert app.tooltip() == "Brivel"
    # Now the tray leads back to the window, so closing it only hides it.
    app.window("main").close()
    app.wait_window("main", mapped=False)
    assert app.proc.poll() is None
    app.click("Quit Brivel")
    assert app.wait_exit() == 0
