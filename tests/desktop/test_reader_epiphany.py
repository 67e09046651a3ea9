"""Whole program with Debian's Epiphany, a real WebKitGTK browser, started as a user starts it, after
the program. Its page is drawn by a web process of its own a dozen levels below its window, where a
plain WebKitGTK window has it two levels down. One Epiphany serves the module; its tests run in file
order on its one page: read whole while nothing is focused, then the caret in its text area, then in
a field of each container kind, then a click back on the page's text.

These tests open the companion port: run them in a network namespace of their own (scripts/test.sh
does), where no other program holds it and Epiphany reaches no network."""
import os
import shutil
import subprocess
import tempfile
import time

import pytest

from conftest import Desktop, Watcher, wait_for
from test_reader import FIELD_CONTAINERS, Helper, field, field_value, press_keys, web_processes
from test_reader_apps import MACHINE, BrowserInFront, launch_and_wait_for_the_page, launch_program
from test_reader_firefox import firefox_window as mapped_window_of
from x_click import click_field, triple_click

EPIPHANY = "/usr/bin/epiphany"

# A casual note of 309 bytes in the text area the user clicks into.
NOTE = ("so the landlord finally answered about the leak. he says a plumber comes tuesday between nine and "
        "noon, which means someone has to stay home. i can do the morning if you take the afternoon shift "
        "at the shop. also we are out of coffee again and the recycling goes out wednesday, not thursday, "
        "this week. ok bye")

# Where a field sits: container kind -> the page's markup around it. The kinds a click reaches (a field
# inside a link or button would be pressed, one out of the tree has no place to click), and more.
CONTAINERS = {kind: FIELD_CONTAINERS[kind] for kind in (
    "body", "form", "paragraph", "ul-li", "ol-li", "label", "dialog", "role-form", "role-search", "blockquote",
    "type-search", "span-in-paragraph")} | {
    "table-cell": f"<table><tr><td>Cell</td><td>{field('table-cell')}</td></tr></table>",
    "contenteditable": f"<div contenteditable data-kind=contenteditable>{field_value('contenteditable')}</div>",
    "textarea-in-list-item": f"<ul><li>{field('textarea-in-list-item', 'textarea')}</li></ul>",
}
# The page tells its own focus: the title names the field that took it.
PAGE = ("<html><head><title>Fields</title><style>body { font: 12px sans-serif; margin: 4px } "
        "p, ul, ol, form, table, dialog, blockquote { margin: 2px 0 } textarea { height: 2.5em }</style></head><body>"
        + "".join(f"<p>{p}</p>" for p in MACHINE)
        + f"<textarea id=note cols=100 rows=3>{NOTE}</textarea>"
        + "".join(CONTAINERS.values())
        + "<script>addEventListener('focusin', e => document.title = 'Focus ' + (e.target.id || e.target.dataset.kind));"
        "</script></body></html>")


def title_of(desktop, xid):
    return desktop.x.create_resource_object("window", xid).get_full_text_property(
        desktop.x.intern_atom("_NET_WM_NAME")) or ""


class Session(BrowserInFront):
    def click(self, prefix):
        click_field(self.desktop.env, self.browser.pid, prefix, timeout=120)

    def page_title(self):
        return title_of(self.desktop, self.xid)


@pytest.fixture(scope="module")
def epiphany():
    if not os.access(EPIPHANY, os.X_OK):
        pytest.fail(f"{EPIPHANY} is not installed (scripts/deps.sh --test installs it)")
    tmp = tempfile.mkdtemp(prefix="brivel-epiphany-")
    desktop = Desktop(tmp)
    try:
        desktop.start()
        brivel = launch_and_wait_for_the_page(desktop, Watcher(desktop), launch_program)
        brivel.window("main").close()
        brivel.wait_window("main", mapped=False)

        page = desktop.tmp / "fields.html"
        page.write_text(PAGE)
        # Run as root in the test's namespaces the web process's sandbox cannot start; it plays no part
        # in accessibility.
        env = dict(desktop.env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
        proc = desktop.spawn([EPIPHANY, "--profile", str(desktop.tmp / "profile"), page.as_uri()], env=env,
                             stdout=subprocess.DEVNULL, stderr=open(desktop.tmp / "epiphany.log", "wb"))
        xid = wait_for(lambda: mapped_window_of(desktop, proc.pid), 120, interval=0.25, what="Epiphany's window")
        session = Session(desktop, brivel, proc, xid)
        session.to_front()
        wait_for(lambda: session.page_title() == "Fields", 60, interval=0.25, what="the page in Epiphany")
        yield session
    finally:
        desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def test_page_is_read_whole_while_nothing_is_focused(epiphany):
    wait_for(lambda: epiphany.brivel.tooltip() == "Brivel: High", 120, what="a reading of the page")
    epiphany.pages = web_processes(epiphany.browser.pid)
    assert epiphany.pages, "Epiphany runs its page in a web process of its own"
    text, sources = epiphany.shown(MACHINE[0].split(",")[0])
    assert all(p.split(",")[0] in text for p in MACHINE) and NOTE[:30] in text, text
    assert [s[0] for s in sources] == ["Window text: epiphany"]


def test_caret_in_the_text_area_is_read_as_the_field(epiphany):
    assert len(NOTE.encode()) == 309
    epiphany.click(NOTE[:20])
    # The page's own focus handler says the text area has the focus.
    wait_for(lambda: epiphany.page_title() == "Focus note", 30, what="the text area to take the focus")
    wait_for(lambda: epiphany.brivel.tooltip() == "Brivel: Low", 60, what="a reading of the text area")
    text, sources = epiphany.shown("landlord finally answered")
    assert not any(p.split(",")[0] in text for p in MACHINE), text
    assert [s[0] for s in sources] == ["Text field: epiphany"]
    # A helper started after the click finds the field too (a new client's first reading may be empty).
    helper = Helper(epiphany.desktop.env)
    try:
        readings = [helper.read() for _ in range(3)]
    finally:
        helper.stop()
    kinds = [r and (r["kind"], r["text"]) for r in readings]
    assert kinds[1:] == [("focused", NOTE)] * 2 and kinds[0] in (None, kinds[1]), kinds


def read_until(helper, expected):
    """Readings until one gives `expected`, (kind, text) (an engine tells a change a moment after the
    user's act); the last, as (kind, text)."""
    deadline = time.monotonic() + 10
    while True:
        reading = helper.read() or {}
        got = reading.get("kind"), (reading.get("text") or "").rstrip("\n")
        if got == expected or time.monotonic() > deadline:
            return got
        time.sleep(0.3)


def test_caret_in_a_field_of_each_container_is_read_as_the_field(epiphany):
    running = Helper(epiphany.desktop.env)
    failures = []
    try:
        for kind in CONTAINERS:
            value = field_value(kind)
            epiphany.click(value[:20])
            wait_for(lambda: epiphany.page_title() == f"Focus {kind}", 30, what=f"the {kind} field to take the focus")
            # The helper that was running when the user clicked, and one started after the click.
            if (reading := read_until(running, ("focused", value))) != ("focused", value):
                failures.append((kind, "caret", reading[0], reading[1][:80]))
            later = Helper(epiphany.desktop.env)
            try:
                readings = [later.read() for _ in range(3)]
            finally:
                later.stop()
            kinds = [r and (r["kind"], r["text"].rstrip("\n")) for r in readings]
            if kinds[1:] != [("focused", value)] * 2 or kinds[0] not in (None, kinds[1]):
                failures.append((kind, "caret, helper started after", [k and (k[0], k[1][:80]) for k in kinds]))
            # All of the field selected.
            press_keys(epiphany.desktop.env, "Control_L+a")
            if (reading := read_until(running, ("selection", value))) != ("selection", value):
                failures.append((kind, "ctrl+a", reading[0], reading[1][:80]))
        # The page's web process answered every question: still there and still answering.
        assert epiphany.pages <= web_processes(epiphany.browser.pid)
        triple_click(epiphany.desktop.env, epiphany.browser.pid, MACHINE[1][:20], timeout=120)
        assert read_until(running, ("selection", MACHINE[1])) == ("selection", MACHINE[1])
    finally:
        running.stop()
    assert failures == [], "\n".join(map(str, failures))
