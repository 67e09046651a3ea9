"""Whole program with Debian's Firefox ESR, started as a user starts it, after the program and with no
accessibility variable of its own: only the desktop's accessibility switch, which the program turns
on at start, puts Firefox's pages in the accessibility tree. One Firefox serves the module (it is slow
to start); its tests run in file order on its two tabs, each going on from where the one before left
the browser: the first tab's page, a selection in it, the second tab after Ctrl+Tab, a text area
in it, then its password field.

These tests open the companion port: run them in a network namespace of their own (scripts/test.sh
does), where no other program holds it and Firefox reaches no network."""
import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest
from Xlib import X, Xatom, error as xerror

from conftest import Desktop, Watcher, wait_for
from test_drops import press_keys
from test_reader_apps import (HUMAN, MACHINE, BrowserInFront, casual_page, launch_and_wait_for_the_page,
                              launch_program)
from test_reader_switch import accessibility_switch
from x_click import triple_click

FIREFOX = "/usr/bin/firefox-esr"
# No first-run pages, updates, reports or prompts: the profile shows only the pages it is given.
PREFS = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.aboutwelcome.enabled": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.upgradeDialog.enabled": False,
    "startup.homepage_welcome_url": "",
    "startup.homepage_welcome_url.additional": "",
    "trailhead.firstrun.didSeeAboutWelcome": True,
    "browser.newtab.preload": False,
    "browser.tabs.warnOnClose": False,
    "browser.sessionstore.resume_from_crash": False,
    "browser.translations.automaticallyPopup": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.auto": False,
    "app.update.enabled": False,
    "extensions.update.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "network.captive-portal-service.enabled": False,
}
ACCESSIBILITY_VARIABLES = ("GNOME_ACCESSIBILITY", "ACCESSIBILITY_ENABLED", "GTK_MODULES", "NO_AT_BRIDGE")

# A casual note typed into the second tab's text area (over 200 bytes: read as the focused field).
FIELD = ("quick list before the weekend: fix the gate latch, drop the parcel at the post office, and ring "
         "grandma about sunday lunch. also the car needs washing, it's filthy after that muddy trip to the lake "
         "last week.")
# Never to be read, though long enough for a focused field's reading.
PASSWORD = ("purple giraffe umbrella seventeen candle orbit maple thunder quietly balloon harbor velvet "
            "pickle lantern saturday biscuit tornado ceramic whistle oatmeal nineteen crayon pepper dolphin "
            "meadow lemonade")
FORM = ("<html><head><title>Form</title></head><body>"
        + "".join(f"<p>{p}</p>" for p in MACHINE)
        + f"<p><textarea rows=6 cols=60>{FIELD}</textarea></p>"
        + f"<p><input type=password size=40 value='{PASSWORD}'></p></body></html>")


def firefox_window(desktop, pid):
    """Firefox's mapped top-level window, or None."""
    d = desktop.x
    pid_atom = d.intern_atom("_NET_WM_PID")

    def walk(win):
        try:
            children = win.query_tree().children
        except xerror.BadWindow:
            return None
        for child in children:
            try:
                owner = child.get_full_property(pid_atom, Xatom.CARDINAL)
                if owner and owner.value[0] == pid and child.get_attributes().map_state == X.IsViewable:
                    return child.id
            except xerror.BadWindow:
                continue
            found = walk(child)
            if found:
                return found
        return None

    return walk(d.screen().root)


class Session(BrowserInFront):
    @property
    def firefox(self):
        return self.browser

    def to_firefox(self):
        self.to_front()


@pytest.fixture(scope="module")
def firefox():
    if not os.access(FIREFOX, os.X_OK):
        pytest.fail(f"{FIREFOX} is not installed (scripts/deps.sh --test installs it)")
    tmp = tempfile.mkdtemp(prefix="brivel-firefox-")
    desktop = Desktop(tmp)
    try:
        desktop.start()
        assert accessibility_switch(desktop) is False, "the desktop's switch starts off"

        brivel = launch_and_wait_for_the_page(desktop, Watcher(desktop), launch_program)
        wait_for(lambda: accessibility_switch(desktop) is True, 60, what="the program to turn the switch on")
        brivel.window("main").close()
        brivel.wait_window("main", mapped=False)

        profile = desktop.tmp / "profile"
        profile.mkdir()
        (profile / "user.js").write_text("".join(f'user_pref("{k}", {json.dumps(v)});\n' for k, v in PREFS.items()))
        note = desktop.tmp / "note.html"
        note.write_text(casual_page())
        form = desktop.tmp / "form.html"
        form.write_text(FORM)
        env = {k: v for k, v in desktop.env.items() if k not in ACCESSIBILITY_VARIABLES}
        env["MOZ_CRASHREPORTER_DISABLE"] = "1"
        started = time.monotonic()
        proc = desktop.spawn([FIREFOX, "--no-remote", "--profile", str(profile), note.as_uri(), form.as_uri()], env=env,
                             stdout=subprocess.DEVNULL, stderr=open(desktop.tmp / "firefox.log", "wb"))
        xid = wait_for(lambda: firefox_window(desktop, proc.pid), 120, interval=0.25, what="Firefox's window")
        print(f"Firefox's window mapped {time.monotonic() - started:.1f} s after it started")
        session = Session(desktop, brivel, proc, xid)
        session.to_firefox()
        yield session
    finally:
        desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def test_page_of_the_first_tab_is_read(firefox):
    wait_for(lambda: firefox.brivel.tooltip() == "Brivel: High", 120, what="a reading of the first tab's page")
    text, sources = firefox.shown(MACHINE[0].split(",")[0])
    assert all(p.split(",")[0] in text for p in MACHINE) and "boiler broke again" in text, text
    assert FIELD[:30] not in text, "the second tab is not read"
    assert [s[0] for s in sources] == ["Window text: firefox-esr"]


def test_selection_in_the_page_is_read_alone(firefox):
    triple_click(firefox.desktop.env, firefox.firefox.pid, HUMAN[:20], timeout=120)
    wait_for(lambda: firefox.brivel.tooltip() == "Brivel: Low", 60, what="a reading of the selected paragraph")
    text, sources = firefox.shown("boiler broke again")
    assert not any(p.split(",")[0] in text for p in MACHINE), text
    assert [s[0] for s in sources] == ["Selection: firefox-esr"]


def test_the_tab_switched_to_is_read(firefox):
    # The first tab keeps its selection; only the second tab is in view.
    press_keys(firefox.desktop, "Control_L", "Tab")
    wait_for(lambda: firefox.brivel.tooltip() == "Brivel: High", 60, what="a reading of the second tab")
    text, sources = firefox.shown(FIELD[:30])
    assert all(p.split(",")[0] in text for p in MACHINE), text
    assert "boiler broke again" not in text and "giraffe" not in text, text
    assert [s[0] for s in sources] == ["Window text: firefox-esr"]
    assert sources[0][1].startswith("Form"), sources


def test_focused_text_area_is_read_alone(firefox):
    assert len(FIELD.encode()) >= 200 and len(PASSWORD.encode()) >= 200
    press_keys(firefox.desktop, "Tab")
    wait_for(lambda: firefox.brivel.tooltip() == "Brivel: Low", 60, what="a reading of the text area")
    text, sources = firefox.shown(FIELD[:30])
    assert not any(p.split(",")[0] in text for p in MACHINE), text
    assert [s[0] for s in sources] == ["Text field: firefox-esr"]


def test_focused_password_field_is_never_read(firefox):
    press_keys(firefox.desktop, "Tab")
    # Off the text area: the page is read again, without the password.
    wait_for(lambda: firefox.brivel.tooltip() == "Brivel: High", 60, what="a reading of the page")
    text, sources = firefox.shown(MACHINE[0].split(",")[0])
    assert FIELD[:30] in text and "giraffe" not in text, text
    assert [s[0] for s in sources] == ["Window text: firefox-esr"]
