"""Whole program against real applications: the real binary reads what is really in front, and the
reading reaches the tray tooltip and the main window. A real Chromium (which keeps out of the
accessibility tree) is read through the companion's fresh record; a WebKitGTK window is read with
its paragraphs, as a plain window and as a mail client; with no active X window, the active
accessibility frame is read.

These tests open the companion port: run them in a network namespace of their own (scripts/test.sh
does), where no other program holds it and Chromium reaches no network."""
import json
import os
import pathlib
import select
import shutil
import subprocess
import tempfile
import time

import pytest
from Xlib import X, Xatom, error as xerror

from conftest import BRIVEL_BIN, PY, Brivel, Desktop, Watcher, wait_for
from test_companion import exchange, request, status_and_body
from x_click import triple_click

HERE = pathlib.Path(__file__).resolve().parent
WEB_WINDOW = HERE / "test_reader_support" / "web_window.py"
PYTHON = os.path.realpath(PY)  # what /proc/PID/exe names: the link resolved

# Bands as the style check gives them (no model in these tests).
MACHINE = [
    "Furthermore, it is important to note that seamless communication plays a crucial role in fostering a "
    "culture of collaboration. Moreover, leaders who harness the power of transparent dialogue unlock the full "
    "potential of their teams.",
    "Additionally, a wide range of tools can streamline your workflow, enhance productivity and deliver valuable "
    "insights. Ultimately, communication is not just about sharing information but also about building "
    "meaningful relationships.",
    "In conclusion, by fostering a culture of openness, organizations can navigate the complexities of modern "
    "work with confidence and unlock lasting success for every team member.",
]
HUMAN = ("ok so the boiler broke again last night. called Dave, he can't come till thursday. we're using the "
         "little heater in the kitchen for now, it's fine. kids think it's an adventure lol.")
QUOTE_MARKER = "On Monday, 3 June 2024, Dana Reyes wrote:"
# A message with a quoted reply: mail mode drops what follows the marker.
MESSAGE = ("<html><head><title>Team update</title></head><body><h1>Team update</h1>"
           + "".join(f"<p>{p}</p>" for p in MACHINE)
           + f"<p>{QUOTE_MARKER}</p><p>{HUMAN}</p></body></html>")


def page_nodes(desktop, brivel):
    """Every page of the program as a list of [role, name, text] nodes."""
    out = subprocess.run([PY, str(HERE / "page_a11y.py"), str(brivel.proc.pid), "pages"], env=desktop.env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    return json.loads(out.stdout.strip().splitlines()[-1])


def launch_and_wait_for_the_page(desktop, watcher, launch_brivel):
    """Brivel with its main page loaded (a reading sent before the page listens is lost, and the same
    text is not sent again); its main window is open, until another window takes the focus."""
    brivel = launch_brivel(desktop, watcher)
    brivel.click("Open Brivel")
    brivel.wait_window("main", mapped=True)
    wait_for(lambda: any(["toggle button", "Live window", ""] in page for page in page_nodes(desktop, brivel)),
             60, interval=0.5, what="the main page")
    return brivel


def launch_program(desktop, watcher):
    """The whole program in a module's own desktop, once the tray host has seen it."""
    log = open(desktop.tmp / "brivel.log", "wb")
    app = Brivel(desktop, desktop.spawn([BRIVEL_BIN], stdout=log, stderr=subprocess.STDOUT))
    _, app.service, _ = watcher.wait_registered()
    return app


def main_window_text(desktop, brivel, expected):
    """Opens the main window and waits until its page shows `expected`; gives the page's text, its
    embedded-object characters removed."""
    brivel.click("Open Brivel")
    brivel.wait_window("main", mapped=True)

    def shown():
        for page in page_nodes(desktop, brivel):
            text = " ".join(t.replace("\ufffc", " ") for _, _, t in page)
            if expected in text:
                return text
        return None

    return wait_for(shown, 60, interval=0.5, what=f"the main window to show {expected!r}")


def set_active_window(desktop, xid):
    """What a window manager does: the input focus and _NET_ACTIVE_WINDOW on the root window."""
    d = desktop.x
    root = d.screen().root
    root.change_property(d.intern_atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW, 32, [xid])
    d.create_resource_object("window", xid).set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()


def active_window(desktop):
    p = desktop.x.screen().root.get_full_property(desktop.x.intern_atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW)
    return p.value[0] if p and len(p.value) else None


class BrowserInFront:
    """A browser's window in front of the whole program (whose main window stays closed between looks)."""

    def __init__(self, desktop, brivel, browser, xid):
        self.desktop = desktop
        self.brivel = brivel
        self.browser = browser
        self.xid = xid

    def to_front(self):
        set_active_window(self.desktop, self.xid)
        wait_for(lambda: active_window(self.desktop) == self.xid, 30, what="the browser in front")

    def shown(self, expected):
        """What the main window shows once it shows `expected`, and its source line; then the browser is
        brought to the front again, with the main window closed out of its way."""
        text = main_window_text(self.desktop, self.brivel, expected)
        lines = source_line(self.desktop, self.brivel)
        self.brivel.window("main").close()
        self.brivel.wait_window("main", mapped=False)
        self.to_front()
        return text, [line.split(" \u00b7 ") for line in lines]


def wait_line(proc, text, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        line = proc.stdout.readline()
        if not line:
            break
        if line.strip() == text:
            return
    pytest.fail(f"no {text!r} from {proc.args}")


def start_web_window(desktop, html, image=None, focus_only=False):
    """A WebKitGTK window showing `html`, active, run by a python3 whose image file is named `image`
    (a copy: /proc/PID/exe resolves links, so only a file of that name gives the name)."""
    exe = PYTHON
    if image:
        exe = str(desktop.tmp / image)
        shutil.copy(PYTHON, exe)
    page = pathlib.Path(tempfile.mkstemp(suffix=".html", dir=desktop.tmp)[1])
    page.write_text(html)
    proc = desktop.spawn([exe, str(WEB_WINDOW), str(page)] + (["--focus-only"] if focus_only else []),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    wait_line(proc, "ready")
    return proc


def reachable_texts(desktop, pid, prefix):
    """The texts starting with `prefix` in the accessibility tree of the application with `pid`; none
    when it is not in the tree."""
    script = ("import gi, json, sys; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi\n"
              "def walk(node, depth):\n"
              "    yield node\n"
              "    for i in range(node.get_child_count() if depth < 40 else 0):\n"
              "        child = node.get_child_at_index(i)\n"
              "        if child is not None: yield from walk(child, depth + 1)\n"
              "d = Atspi.get_desktop(0)\n"
              "apps = [d.get_child_at_index(i) for i in range(d.get_child_count())]\n"
              "found = [Atspi.Text.get_text(n, 0, -1) for a in apps if a.get_process_id() == int(sys.argv[1])\n"
              "         for n in walk(a, 0) if 'Text' in n.get_interfaces()]\n"
              "print(json.dumps([t for t in found if t.startswith(sys.argv[2])]))\n")
    out = subprocess.run([PY, "-c", script, str(pid), prefix], env=desktop.env, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    return json.loads(out.stdout)


def test_chromium_in_front_gets_the_companion_record(desktop, watcher, launch_brivel):
    brivel = launch_and_wait_for_the_page(desktop, watcher, launch_brivel)
    token = (desktop.data_folder / "extension-token.txt").read_text()
    profile = tempfile.mkdtemp(dir=desktop.tmp)
    page = desktop.tmp / "article.html"
    page.write_text(f"<html><head><title>Article</title></head><body><p>{HUMAN}</p></body></html>")
    desktop.spawn(["/usr/bin/chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   f"--user-data-dir={profile}", page.as_uri()],
                  stdout=subprocess.DEVNULL, stderr=open(desktop.tmp / "chromium.log", "wb"))

    xid, pid = wait_for(lambda: chromium_window(desktop), 60, interval=0.25, what="Chromium's window")
    set_active_window(desktop, xid)
    # Chromium is in front; without its own accessibility flag its page is nowhere in the tree (the
    # desktop's switch, which the program turns on, shows at most its window), and is not read.
    time.sleep(4.5)
    assert active_window(desktop) == xid
    assert not reachable_texts(desktop, pid, HUMAN[:20])
    assert brivel.tooltip() == "Brivel"

    def post(text, digest):
        body = json.dumps({"hash": digest, "site": "example.org", "title": "Example page", "text": text}).encode()
        assert status_and_body(exchange(request("POST", "/v1/text", token, body))) == ("HTTP/1.1 200 OK", '{"ok":true}')

    post(" ".join(MACHINE), "m1")
    wait_for(lambda: brivel.tooltip() == "Brivel: High", 10, what="the tooltip to follow the machine-like record")
    post(HUMAN, "h1")
    wait_for(lambda: brivel.tooltip() == "Brivel: Low", 10, what="the tooltip to follow the next record")
    main_window_text(desktop, brivel, "boiler broke again")


def chromium_window(desktop):
    """Chromium's mapped top-level window and its process id, or None."""
    d = desktop.x
    pid_atom = d.intern_atom("_NET_WM_PID")
    for win in _client_windows(desktop):
        try:
            pid = win.get_full_property(pid_atom, Xatom.CARDINAL)
            if pid and os.path.basename(os.readlink(f"/proc/{pid.value[0]}/exe")) == "chromium" \
                    and win.get_attributes().map_state == X.IsViewable:
                return win.id, pid.value[0]
        except (xerror.BadWindow, OSError):
            continue
    return None


def _client_windows(desktop):
    found = []

    def walk(win):
        try:
            children = win.query_tree().children
        except xerror.BadWindow:
            return
        for child in children:
            found.append(child)
            walk(child)

    walk(desktop.x.screen().root)
    return found


@pytest.mark.parametrize("image, quoted_kept, source", [(None, True, "Window text: python3"),
                                                         ("thunderbird", False, "Open message: thunderbird")])
def test_webkit_window_is_read_with_its_paragraphs(desktop, watcher, launch_brivel, image, quoted_kept, source):
    brivel = launch_and_wait_for_the_page(desktop, watcher, launch_brivel)
    start_web_window(desktop, MESSAGE, image)
    # The title alone is two words: only the paragraphs make a reading.
    wait_for(lambda: brivel.tooltip() == "Brivel: High", 30, what="a reading of the page's paragraphs")
    shown = main_window_text(desktop, brivel, MACHINE[0].split(",")[0])
    for paragraph in MACHINE:
        assert paragraph.split(".")[0] in shown
    # Read as a mail client's message, the quoted reply is cleaned away; as a plain window it stays.
    assert (QUOTE_MARKER in shown, "boiler broke again" in shown) == (quoted_kept, quoted_kept)
    # The source line above the text names the kind of reading and the application.
    lines = [text for page in page_nodes(desktop, brivel) for _, _, text in page if text.startswith(source)]
    assert lines, f"no source line starting {source!r}"


@pytest.fixture
def desktop_without_wm():
    """A desktop with no window manager: nothing ever sets _NET_ACTIVE_WINDOW."""
    tmp = tempfile.mkdtemp(prefix="brivel-desktop-")
    d = Desktop(tmp)
    try:
        d.start(wm=False)
        yield d
    finally:
        d.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def test_with_no_active_x_window_the_active_frame_is_read(desktop_without_wm, launch_brivel):
    desktop = desktop_without_wm
    brivel = launch_and_wait_for_the_page(desktop, Watcher(desktop), launch_brivel)
    # As when the focus is with a Wayland client: X names no active window, the frame is active.
    start_web_window(desktop, MESSAGE, focus_only=True)
    wait_for(lambda: brivel.tooltip() == "Brivel: High", 30, what="a reading of the active frame")
    assert active_window(desktop) is None


# Machine-like paragraphs around one casual paragraph: High as a page, Low alone.
SELECT_CASUAL = ("<script>addEventListener('load', () => "
                 "getSelection().selectAllChildren(document.getElementById('casual')))</script>")
# The page's script selects it 8 s after the page loaded, once the reader has read it unselected a
# few times.
SELECT_CASUAL_LATER = ("<script>addEventListener('load', () => setTimeout(() => "
                       "getSelection().selectAllChildren(document.getElementById('casual')), 8000))</script>")


def casual_page(head="", tail=""):
    return (f"<html><head><title>Weekly note</title>{head}</head><body><p>{MACHINE[0]}</p>"
            f"<p id='casual'>{HUMAN}</p><p>{MACHINE[1]}</p><p>{MACHINE[2]}</p>{tail}</body></html>")


def start_page_in(desktop, engine, html):
    """The page in a WebKitGTK window or in Chromium with accessibility on, active; its process id."""
    if engine == "webkit":
        return start_web_window(desktop, html).pid
    page = desktop.tmp / "note.html"
    page.write_text(html)
    desktop.spawn(["/usr/bin/chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--force-renderer-accessibility", f"--user-data-dir={tempfile.mkdtemp(dir=desktop.tmp)}",
                   page.as_uri()],
                  env=dict(desktop.env, ACCESSIBILITY_ENABLED="1"), stdout=subprocess.DEVNULL,
                  stderr=open(desktop.tmp / "chromium.log", "wb"))
    xid, pid = wait_for(lambda: chromium_window(desktop), 60, interval=0.25, what="Chromium's window")
    set_active_window(desktop, xid)
    return pid


def source_line(desktop, brivel):
    return [text for page in page_nodes(desktop, brivel) for _, _, text in page
            if text.startswith(("Selection: ", "Text field: ", "Window text: "))]


@pytest.mark.parametrize("engine", ["webkit", "chromium"])
@pytest.mark.parametrize("how", ["none", "click", "script", "script-later"])
def test_selected_paragraph_is_read_alone(desktop, watcher, launch_brivel, engine, how):
    brivel = launch_and_wait_for_the_page(desktop, watcher, launch_brivel)
    # Out of the way of the clicks: the main window may lie above the page.
    brivel.window("main").close()
    brivel.wait_window("main", mapped=False)
    head = {"script": SELECT_CASUAL, "script-later": SELECT_CASUAL_LATER}.get(how, "")
    pid = start_page_in(desktop, engine, casual_page(head))
    app = "python3" if engine == "webkit" else "chromium"
    if how != "script":
        # Nothing selected: the page is read whole.
        wait_for(lambda: brivel.tooltip() == "Brivel: High", 60, what="a reading of the whole page")
    if how == "click":
        triple_click(desktop.env, pid, HUMAN[:20], timeout=120)
    if how != "none":
        wait_for(lambda: brivel.tooltip() == "Brivel: Low", 60, what="a reading of the selected paragraph")
    shown = main_window_text(desktop, brivel, "boiler broke again")
    assert all((paragraph.split(",")[0] in shown) == (how == "none") for paragraph in MACHINE), shown
    kind = "Window text" if how == "none" else "Selection"
    assert [line.split(" \u00b7 ")[0] for line in source_line(desktop, brivel)] == [f"{kind}: {app}"]


def test_focused_text_area_is_read_alone(desktop, watcher, launch_brivel):
    brivel = launch_and_wait_for_the_page(desktop, watcher, launch_brivel)
    field = HUMAN + " oh and the cat knocked the plant off the shelf again so that's gone too."
    assert len(field.encode()) >= 200
    start_web_window(desktop, casual_page(tail=f"<textarea autofocus rows=6 cols=60>{field}</textarea>")
                     .replace(f"<p id='casual'>{HUMAN}</p>", ""))
    wait_for(lambda: brivel.tooltip() == "Brivel: Low", 60, what="a reading of the text area")
    shown = main_window_text(desktop, brivel, "knocked the plant")
    assert not any(paragraph.split(",")[0] in shown for paragraph in MACHINE), shown
    assert [line.split(" \u00b7 ")[0] for line in source_line(desktop, brivel)] == ["Text field: python3"]
