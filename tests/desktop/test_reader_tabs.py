"""Whole program with real browsers, which keep the tabs the user left: every reading holds only the tab
on screen. The program starts first, the browser after it as a user starts it; the program's reader
helper is the real one, run through a wrapper that copies each reading it gives the program to a file.

Tab A holds a frame with a casual paragraph, selected by a triple click; the tabs after it hold
other texts. These tests open the companion port: run them in a network namespace of their own
(scripts/test.sh does), where no other program holds it and the browsers reach no network."""
import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest

from conftest import BRIVEL_BIN, Brivel, wait_for
from test_drops import press_keys
from test_reader_apps import (HUMAN, MACHINE, chromium_window, launch_and_wait_for_the_page, set_active_window)
from test_reader_firefox import ACCESSIBILITY_VARIABLES, FIREFOX, PREFS, firefox_window
from x_click import triple_click
from Xlib import X
from Xlib.ext import xtest

# Readings taken of each tab once it is read, all of which must hold that tab alone.
READINGS_EACH = 4
TOP = MACHINE[0]
SECOND = "Tab two explains, in careful and measured words, how the committee reviewed every proposal it received."
THIRD = "Tab three lists the quarterly figures, region by region, with a short note under each of the tables."
# A frame of 200 pixels under the top paragraph, then room to click on the page outside it.
TAB_A = (f"<html><head><title>TabA</title></head><body><p>{TOP}</p>"
         f"<iframe width=700 height=200 srcdoc='<p>{HUMAN.replace(chr(39), '&#39;')}</p>'></iframe>"
         "<div style='height:600px'></div></body></html>")


def page(title, text):
    return f"<html><head><title>{title}</title></head><body><p>{text}</p></body></html>"


class Readings:
    """What the program's reader helper gave the program, one JSON value a line."""

    def __init__(self, path):
        self.path = path

    def all(self):
        if not self.path.exists():
            return []
        return [json.loads(line) for line in self.path.read_text().splitlines() if line.strip()]

    def of_window(self, start, prefix, count, what, timeout=90):
        """`count` readings after the first `start` ones, from the first whose window title starts with
        `prefix` on."""
        def taken():
            readings = self.all()
            first = next((i for i, r in enumerate(readings) if i >= start and r and r["window"].startswith(prefix)),
                         None)
            return readings[first:first + count] if first is not None and len(readings) >= first + count else None
        return self._wait(taken, timeout, what)

    def _wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while not (value := predicate()):
            if time.monotonic() > deadline:
                last = [r and (r["window"], r["kind"], r["text"][:80]) for r in self.all()[-4:]]
                pytest.fail(f"timed out waiting for {what}; the last readings: {last}")
            time.sleep(0.3)
        return value

    def just_before_the_next(self, lead=1.3, timeout=60):
        """Waits for a reading, then until a moment before the next: the program asks for one 1.5 s after
        it got the last, so a key pressed on return is met by a reading at once."""
        count = len(self.all())
        deadline = time.monotonic() + timeout
        while len(self.all()) == count:
            if time.monotonic() > deadline:
                pytest.fail("timed out waiting for a reading")
            time.sleep(0.02)
        time.sleep(lead)

    def since(self, start, test, what, timeout=90):
        """Waits for a reading after the first `start` ones that passes `test`; gives it."""
        def found():
            return next((r for r in self.all()[start:] if r and test(r)), None)
        return self._wait(found, timeout, what)


def launch_with_watched_helper(desktop, watcher):
    """The program from a folder of its own whose helper is a wrapper around the real one."""
    folder = desktop.tmp / "bin"
    folder.mkdir()
    shutil.copy2(BRIVEL_BIN, folder / "brivel")
    real = os.path.join(os.path.dirname(os.path.realpath(BRIVEL_BIN)), "brivel-reader")
    readings = desktop.tmp / "readings.jsonl"
    helper = folder / "brivel-reader"
    helper.write_text(f'#!/bin/bash\nexec "{real}" "$@" > >(exec tee -a "{readings}")\n')
    helper.chmod(0o755)

    def launch(desktop, watcher):
        log = open(desktop.tmp / "brivel.log", "wb")
        app = Brivel(desktop, desktop.spawn([str(folder / "brivel")], stdout=log, stderr=subprocess.STDOUT))
        _, app.service, _ = watcher.wait_registered()
        return app

    brivel = launch_and_wait_for_the_page(desktop, watcher, launch)
    brivel.window("main").close()
    brivel.wait_window("main", mapped=False)
    return brivel, Readings(readings)


def click(desktop, x, y):
    d = desktop.x
    d.screen().root.warp_pointer(x, y)
    d.sync()
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1, time=20)
    d.sync()


def paragraph_box(desktop, pid, prefix):
    out = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "page_a11y.py"), str(pid),
                          "extents", prefix], env=desktop.env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    return json.loads(out.stdout.strip().splitlines()[-1])


def only_the_tab(readings, title, text=None):
    """Every reading is of the window titled `title` and holds nothing of tab A's frame; `text`, when
    given, is the whole page read."""
    seen = [r and (r["window"], r["kind"], r["text"][:200]) for r in readings]
    for r in readings:
        assert r and r["window"].startswith(title), seen
        assert r["kind"] != "selection" and HUMAN[:20] not in r["text"] and TOP[:20] not in r["text"], seen
        if text is not None:
            assert r["kind"] == "window" and r["text"].strip() == text, seen


@pytest.mark.parametrize("click_outside", [True, False], ids=["click outside the frame", "focus left in the frame"])
def test_chromium_reads_only_the_tab_on_screen(desktop, watcher, click_outside):
    brivel, readings = launch_with_watched_helper(desktop, watcher)
    pages = []
    for name, html in (("a", TAB_A), ("b", page("TabB", SECOND)), ("c", page("TabC", THIRD))):
        pages.append(desktop.tmp / f"{name}.html")
        pages[-1].write_text(html)
    desktop.spawn(["/usr/bin/chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--force-renderer-accessibility", f"--user-data-dir={tempfile.mkdtemp(dir=desktop.tmp)}",
                   *(p.as_uri() for p in pages)],
                  env=dict(desktop.env, ACCESSIBILITY_ENABLED="1"), stdout=subprocess.DEVNULL,
                  stderr=open(desktop.tmp / "chromium.log", "wb"))
    xid, pid = wait_for(lambda: chromium_window(desktop), 60, interval=0.25, what="Chromium's window")
    set_active_window(desktop, xid)
    readings.since(0, lambda r: r["window"].startswith("TabA") and HUMAN[:20] in r["text"], "tab A with its frame")

    triple_click(desktop.env, pid, HUMAN[:20], timeout=120)
    start = len(readings.all())
    readings.since(start, lambda r: r["kind"] == "selection" and r["text"].strip() == HUMAN, "the frame's selection")
    if click_outside:
        # The frame keeps its selection, shown, while the focus goes to the page around it.
        box = paragraph_box(desktop, pid, TOP[:20])
        click(desktop, box["x"] + 20, box["y"] + box["height"] + 400)
        start = len(readings.all())
        readings.since(start, lambda r: r["kind"] == "selection", "a reading after the click")

    for keys, title, text in (("Control_L+Tab", "TabB", SECOND), ("Control_L+Tab", "TabC", THIRD),
                              ("Control_L+t", "New Tab", None)):
        start = len(readings.all())
        press_keys(desktop, *keys.split("+"))
        only_the_tab(readings.of_window(start, title, READINGS_EACH, title), title, text)
    # Back to the first tab: its frame's selection is read again.
    start = len(readings.all())
    press_keys(desktop, "Control_L", "1")
    back = readings.of_window(start, "TabA", READINGS_EACH + 1, "tab A again")
    assert all(r["kind"] == "selection" and r["text"].strip() == HUMAN for r in back[1:]), back


@pytest.mark.parametrize("new_tab", ["blank", "default"])
def test_firefox_new_tab_is_never_read_as_the_tab_left(desktop, watcher, new_tab):
    if not os.access(FIREFOX, os.X_OK):
        pytest.fail(f"{FIREFOX} is not installed (scripts/deps.sh --test installs it)")
    brivel, readings = launch_with_watched_helper(desktop, watcher)
    profile = desktop.tmp / "profile"
    profile.mkdir()
    prefs = dict(PREFS)
    if new_tab == "blank":
        # What a user picks as "Blank Page" for new tabs in the settings.
        prefs["browser.newtabpage.enabled"] = False
    (profile / "user.js").write_text("".join(f'user_pref("{k}", {json.dumps(v)});\n' for k, v in prefs.items()))
    tab_a = desktop.tmp / "a.html"
    tab_a.write_text(TAB_A)
    env = {k: v for k, v in desktop.env.items() if k not in ACCESSIBILITY_VARIABLES}
    env["MOZ_CRASHREPORTER_DISABLE"] = "1"
    firefox = desktop.spawn([FIREFOX, "--no-remote", "--profile", str(profile), tab_a.as_uri()], env=env,
                            stdout=subprocess.DEVNULL, stderr=open(desktop.tmp / "firefox.log", "wb"))
    xid = wait_for(lambda: firefox_window(desktop, firefox.pid), 120, interval=0.25, what="Firefox's window")
    set_active_window(desktop, xid)
    readings.since(0, lambda r: r["window"].startswith("TabA") and HUMAN[:20] in r["text"], "tab A with its frame",
                   timeout=120)

    # A selection in the frame, then one in the top document; each time a new tab from tab A.
    for where, prefix, selected in (("the frame", HUMAN[:20], HUMAN), ("the top document", TOP[:20], TOP)):
        triple_click(desktop.env, firefox.pid, prefix, timeout=120)
        start = len(readings.all())
        readings.since(start, lambda r: r["kind"] == "selection" and r["text"].strip() == selected,
                       f"the selection in {where}")
        # Firefox shows the new tab's page a moment after the key, longer under load: the reading that
        # comes at once meets the tab with no page yet, the page left still saying it is shown.
        readings.just_before_the_next()
        start = len(readings.all())
        press_keys(desktop, "Control_L", "t")
        # The new tab has no title of its own: the window bears the browser's name alone.
        taken = readings.of_window(start, "Mozilla Firefox", READINGS_EACH, f"the new tab after a selection in {where}")
        only_the_tab(taken, "Mozilla Firefox")
        if new_tab == "default":
            # Its page is read once it is there.
            assert "Search the web" in taken[-1]["text"], taken
        press_keys(desktop, "Control_L", "w")
        readings.since(len(readings.all()), lambda r: r["window"].startswith("TabA"), "tab A again")
    assert firefox.poll() is None, "Firefox is still running"
