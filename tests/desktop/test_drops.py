"""Real drags from another X client (x_drag.py: XTest + XDND) onto the running program.

A link dropped on either window never loads anything (our pages stay, no connection reaches a
loopback server); a text file dropped on the main window gets its reading, UTF-16 included; a long
reading is drawn, copied whole with Ctrl+A, Ctrl+C and read to its end over the accessibility tree;
one without flags copies whole too, a selection made across a wheel scroll copies its stretch, and one
from a word to the end (Ctrl+Shift+End) copies the rest of the text; in one run of the program, long
readings dropped one after another (plain, flagged, one long mark) each copy whole after hovers.

Tests that open a port run in a network namespace of their own: when this process has one (only the
loopback device, as scripts/test.sh arranges) they run here, otherwise each test runs itself again
under `unshare -n`.
"""
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import threading
import time

import pytest
from Xlib import X, XK
from Xlib.ext import xtest
from Xlib.protocol import request as xrequest

from conftest import PY, wait_for
from test_views import TEXT, page_a11y

HERE = pathlib.Path(__file__).resolve().parent


def in_private_network():
    with open("/proc/net/dev") as f:
        devices = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return devices == ["lo"]


def runs_here(request):
    """True when the test may open ports in this process; otherwise runs it again in a private
    network namespace, fails when that run fails, and returns False."""
    if in_private_network():
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return True
    node = f"{request.node.path}::{request.node.name}"
    out = subprocess.run(
        ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", PY, "-m", "pytest", "-q", "-p",
         "no:cacheprovider", node],
        cwd=HERE, capture_output=True, text=True, timeout=900)
    assert out.returncode == 0, f"in a private network namespace:\n{out.stdout[-6000:]}\n{out.stderr[-2000:]}"
    return False


class Listener:
    """A loopback port that counts every connection made to it."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.setblocking(False)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}/page.html"
        self.connections = 0

    def count(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except BlockingIOError:
                return self.connections
            conn.close()
            self.connections += 1


def root_rect(window):
    win = window._win
    g = win.get_geometry()
    pos = win.translate_coords(window._desktop.x.screen().root, 0, 0)
    return -pos.x, -pos.y, g.width, g.height


def drop_point(window, avoid=None):
    """A point of `window` in root coordinates that `avoid` (a window above it) does not cover."""
    x, y, w, h = root_rect(window)
    for fx, fy in ((0.5, 0.5), (0.5, 0.8), (0.2, 0.8), (0.8, 0.8), (0.5, 0.25)):
        px, py = x + int(w * fx), y + int(h * fy)
        if avoid is None:
            return px, py
        ax, ay, aw, ah = root_rect(avoid)
        if not (ax <= px < ax + aw and ay <= py < ay + ah):
            return px, py
    pytest.fail("the gauge covers the main window")


def drag(desktop, point, *what):
    # On a loaded machine the drag helper now and then loses its X connection, or its window is
    # not mapped in time, before its drag starts; the target was asked for nothing then, so the
    # drag is made again.
    for _ in range(3):
        out = subprocess.run([PY, str(HERE / "x_drag.py"), "--to", str(point[0]), str(point[1]), *what],
                             env=desktop.env, capture_output=True, text=True, timeout=400)
        lines = out.stdout.strip().splitlines()
        done = json.loads(lines[-1]) if lines and lines[-1].startswith("{") else {}
        if out.returncode == 0 or done.get("requested") or done.get("result") is not None:
            break
    assert out.returncode == 0, out.stdout + out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


def page_of(desktop, app, main):
    """The texts and names of the main page (main=True) or of the gauge's page; None while absent."""
    for page in page_a11y(desktop, app, "pages"):
        names = [name for _, name, _ in page]
        if ("Live window" in names) == main:
            return {"texts": [text for _, _, text in page], "names": names}
    return None


def start(request, wrap=()):
    desktop = request.getfixturevalue("desktop")
    watcher = request.getfixturevalue("watcher")
    app = request.getfixturevalue("launch_brivel")(desktop, watcher, wrap)
    app.click("Open Brivel")
    main = app.wait_window("main", mapped=True)
    wait_for(lambda: page_of(desktop, app, True), 120, interval=0.5, what="the main page")
    return desktop, app, main


def show_gauge(desktop, app):
    app.click("Show/Hide Floating Gauge")
    gauge = app.wait_window("gauge", mapped=True)
    wait_for(lambda: (p := page_of(desktop, app, False)) and "Waiting" in p["texts"], 120, interval=0.5,
             what="the gauge page")
    return gauge


def test_a_dropped_link_loads_nothing_in_either_window(request):
    if not runs_here(request):
        return
    server = Listener()
    desktop, app, main = start(request)

    # On the main window a dropped link is dropped text: scored as such, while the page stays ours.
    done = drag(desktop, drop_point(main), "--link", server.url)
    assert done["result"] == "dropped", done
    shown = wait_for(lambda: (p := page_of(desktop, app, True)) and server.url in p["texts"] and p, 120,
                     interval=0.5, what="the main page to show the dropped link as text")
    assert "Score text" in shown["names"], "the drop switched the view to manual mode"
    wait_for(lambda: app.tooltip().startswith("Brivel: "), what="the tray tooltip")

    gauge = show_gauge(desktop, app)
    drag(desktop, drop_point(gauge), "--link", server.url)
    # The gauge's page is still ours and still hears the main window: a new manual reading reaches it.
    drag(desktop, drop_point(main, avoid=gauge), "--link", server.url + "?again")
    wait_for(lambda: (p := page_of(desktop, app, False)) and {"Low", "Mixed", "High"} & set(p["texts"]), 120,
             interval=0.5, what="the gauge to show the forwarded reading")

    assert server.count() == 0, "a connection reached the loopback server"
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


@pytest.mark.parametrize("name, encoding", [("notes.txt", "utf-8"), ("letter-utf16.txt", "utf-16")])
def test_a_text_file_dropped_from_another_program_gets_its_reading(request, name, encoding):
    desktop, app, main = start(request)
    gauge = show_gauge(desktop, app)
    path = desktop.tmp / name
    # Python's "utf-16" writes a byte-order mark (little-endian here).
    path.write_bytes(TEXT.encode(encoding))

    done = drag(desktop, drop_point(main, avoid=gauge), "--file", str(path))
    assert done["result"] == "dropped", done
    # The gauge shows the main window's reading under the file's name.
    shown = wait_for(lambda: (p := page_of(desktop, app, False)) and name in p["texts"] and p, 120, interval=0.5,
                     what=f"the reading of {name} in the gauge")
    band = next(t for t in shown["texts"] if t in ("Low", "Mixed", "High"))
    wait_for(lambda: app.tooltip() == f"Brivel: {band}", what="the tray tooltip")
    # The main window's document pane holds the file's text as written, whatever its encoding.
    texts = "".join(page_of(desktop, app, True)["texts"])
    assert "seamless communication plays a crucial role" in texts

    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_a_5_mb_text_file_is_read_and_shown_and_a_small_one_dropped_next_is_too(request):
    desktop, app, main = start(request)
    # About 800,000 words of generated-sounding prose: tens of thousands of flagged sentences.
    first_line = "Quarterly notes for the whole team, kept in one long file."
    big = desktop.tmp / "long-notes.txt"
    body = (TEXT + "\n\n") * (5_000_000 // (len(TEXT) + 2) + 1)
    big.write_text(first_line + "\n\n" + body[: 5_000_000 - len(first_line) - 2], encoding="utf-8")
    assert big.stat().st_size == 5_000_000

    def shows(name, words):
        page = page_of(desktop, app, True)
        return page is not None and name in page["texts"] and any(words in t for t in page["texts"]) and page

    assert drag(desktop, drop_point(main), "--file", str(big))["result"] == "dropped"
    shown = wait_for(lambda: shows(big.name, first_line), 240, interval=0.5, what="the 5 MB file's reading")
    assert any(t.endswith("flagged sentences") for t in shown["texts"]), shown["texts"][:40]
    wait_for(lambda: app.tooltip().startswith("Brivel: "), 120, what="the tray tooltip")

    small = desktop.tmp / "short-note.txt"
    note = "We met at the market on Tuesday and Sam bought three pears and a loaf of rye bread for later."
    small.write_text(note, encoding="utf-8")
    assert drag(desktop, drop_point(main), "--file", str(small))["result"] == "dropped"
    shown = wait_for(lambda: shows(small.name, note), 120, interval=0.5, what="the small file's reading after the big one")
    assert big.name not in shown["texts"]

    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def web_processes(pid):
    """The pids of the web processes among the descendants of `pid`."""
    found, queue = [], [pid]
    while queue:
        parent = queue.pop()
        for task in pathlib.Path(f"/proc/{parent}/task").glob("*"):
            try:
                children = (task / "children").read_text().split()
            except OSError:
                continue
            for child in map(int, children):
                queue.append(child)
                try:
                    if pathlib.Path(f"/proc/{child}/comm").read_text().startswith("WebKitWebProces"):
                        found.append(child)
                except OSError:
                    pass
    return found


class Freeze:
    """Holds the program's web processes stopped from the moment each appears until end(): their
    pages do not load meanwhile, as on a machine too busy to give them a turn, while the desktop
    layer runs on."""

    def __init__(self, pid):
        self._pid = pid
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._loop)
        self._thread.start()

    def _signal(self, sig):
        for web in web_processes(self._pid):
            try:
                os.kill(web, sig)
            except ProcessLookupError:
                pass

    def _loop(self):
        try:
            while not self._done.wait(0.005):
                self._signal(signal.SIGSTOP)
        finally:
            self._signal(signal.SIGCONT)

    def end(self):
        self._done.set()
        self._thread.join()


def test_a_file_dropped_while_the_page_still_loads_gets_its_reading(desktop, launch_brivel):
    # No tray host: the main window opens at start, while its page loads.
    app = launch_brivel(desktop)
    freeze = Freeze(app.proc.pid)
    try:
        main = app.wait_window("main", mapped=True)
        path = desktop.tmp / "early.txt"
        path.write_text(TEXT, encoding="utf-8")
        assert drag(desktop, drop_point(main), "--file", str(path))["result"] == "dropped"
        assert web_processes(app.proc.pid), "the page has a process of its own"
    finally:
        freeze.end()
    wait_for(lambda: (p := page_of(desktop, app, True)) and path.name in p["texts"], 180, interval=0.5,
             what="the early drop's reading")
    app.window("main").close()
    assert app.wait_exit() == 0


def click(desktop, x, y):
    d = desktop.x
    d.screen().root.warp_pointer(x, y)
    d.sync()
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()


def press_keys(desktop, *names):
    """Presses the keys together and lets them go, as a user types a shortcut."""
    d = desktop.x
    codes = [d.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
    for code in codes:
        xtest.fake_input(d, X.KeyPress, code)
    for code in reversed(codes):
        xtest.fake_input(d, X.KeyRelease, code)
    d.sync()


CLIPBOARD = """
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
text = Gtk.Clipboard.get(Gdk.Atom.intern(sys.argv[1], False)).wait_for_text()
sys.stdout.buffer.write((text or "").encode("utf-8"))
"""


def clipboard(desktop, selection="CLIPBOARD"):
    """The text on the clipboard (or the selection PRIMARY), as another program pastes it."""
    out = subprocess.run([PY, "-c", CLIPBOARD, selection], env=desktop.env, capture_output=True, timeout=300)
    assert out.returncode == 0, out.stderr.decode(errors="replace")[-2000:]
    return out.stdout.decode("utf-8")


def clear(desktop, selection="CLIPBOARD"):
    """Leaves the clipboard (or PRIMARY) without an owner, as when the program that held it ends: the
    next text there is a new copy, even one equal to the last."""
    d = desktop.x
    xrequest.SetSelectionOwner(display=d.display, window=X.NONE, selection=d.intern_atom(selection),
                               time=X.CurrentTime)
    d.sync()
    wait_for(lambda: clipboard(desktop, selection) == "", 60, interval=0.2, what=f"{selection} emptied")


FIRST = "Weekly notes for the whole team, kept in one long file."
LAST = "That is all for this week, and we will talk again on Monday morning."


def notes(size, sep):
    """About `size` bytes: FIRST, numbered paragraphs of generated-sounding prose joined by `sep`, LAST."""
    paragraphs, used, i = [FIRST], len(FIRST) + len(LAST), 0
    while used < size:
        i += 1
        paragraphs.append(f"Note {i}. {TEXT}")
        used += len(paragraphs[-1]) + len(sep)
    return sep.join(paragraphs + [LAST])


def shows_reading(desktop, app, name, words):
    page = page_of(desktop, app, True)
    return (page is not None and name in page["texts"] and any(words in t for t in page["texts"])
            and any(t.endswith("flagged sentences") for t in page["texts"]) and page)


@pytest.mark.parametrize("size", [40_000, 1_000_000])
def test_a_long_reading_is_copied_whole_with_select_all_and_read_to_its_end(request, size):
    desktop, app, main = start(request)
    text = notes(size, "\n\n")
    path = desktop.tmp / f"notes-{size}.txt"
    path.write_text(text, encoding="utf-8")
    assert drag(desktop, drop_point(main), "--file", str(path))["result"] == "dropped"
    wait_for(lambda: shows_reading(desktop, app, path.name, FIRST), 240, interval=0.5, what="the reading")
    if size < 300_000:
        # Drawn whole: a screen reader reaches the end of the text.
        wait_for(lambda: any(LAST in t for t in page_of(desktop, app, True)["texts"]), 60, interval=0.5,
                 what="the last sentence over the accessibility tree")

    # Into the document pane, away from the paste box, then select all and copy.
    x, y, w, h = root_rect(main)
    select_word(desktop, (x + 290 + (w - 290) // 2, y + h // 2), "a word of the text selected")
    press_keys(desktop, "Control_L", "a")
    press_keys(desktop, "Control_L", "c")
    copied = wait_for(lambda: (c := clipboard(desktop)) and FIRST in c and c, 120, interval=0.5, what="the copy")
    assert LAST in copied
    assert text in copied, f"{len(copied)} characters copied of a {len(text)}-character text"

    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def plain_notes(size):
    """About `size` characters of plain sentences that nothing flags, FIRST at the start."""
    said = ["We walked to the harbour after lunch", "The ferry was late again", "My brother fixed the fence",
            "Grandma made soup with leeks and barley", "It rained until the evening"]
    lines, used, i = [FIRST], len(FIRST), 0
    while used < size:
        lines.append(f"Entry {i}: {said[i % 5]}, and we counted {i * 7} gulls.")
        used += len(lines[-1]) + 1
        i += 1
    return "\n".join(lines)


def shift_click(desktop, x, y):
    d = desktop.x
    shift = d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
    xtest.fake_input(d, X.KeyPress, shift)
    click(desktop, x, y)
    xtest.fake_input(d, X.KeyRelease, shift)
    d.sync()


def wheel(desktop, x, y, notches, button=5):
    """Turns the wheel down (button 5) or up (button 4) over a point."""
    d = desktop.x
    d.screen().root.warp_pointer(x, y)
    for _ in range(notches):
        xtest.fake_input(d, X.ButtonPress, button)
        xtest.fake_input(d, X.ButtonRelease, button)
    d.sync()


def double_click(desktop, x, y):
    click(desktop, x, y)
    click(desktop, x, y)


def select_word(desktop, point, what):
    """Double-clicks the word at `point` and waits until it shows on PRIMARY. The engine queues keys
    apart from clicks and may handle keys pressed at once ahead of them: a press inside a selection
    clears it only on its release, which would then undo a Ctrl+A made before it."""
    clear(desktop, "PRIMARY")
    double_click(desktop, *point)
    return wait_for(lambda: clipboard(desktop, "PRIMARY"), 120, interval=0.5, what=what)


def dropped_plain_reading(request):
    """A program showing the reading of a dropped 1 MB file with no flags, and where to click in it."""
    desktop, app, main = start(request)
    text = plain_notes(1_000_000)
    path = desktop.tmp / "plain-notes.txt"
    path.write_text(text, encoding="utf-8")
    assert drag(desktop, drop_point(main), "--file", str(path))["result"] == "dropped"
    page = wait_for(lambda: shows_reading(desktop, app, path.name, FIRST), 240, interval=0.5, what="the reading")
    assert "0 flagged sentences" in page["texts"]
    x, y, w, h = root_rect(main)
    middle = (x + 290 + (w - 290) // 2, y + h // 2)
    return desktop, app, text, middle


def test_a_long_reading_without_flags_is_copied_whole_with_select_all(request):
    desktop, app, text, middle = dropped_plain_reading(request)
    # The whole text, though no flag list follows it.
    select_word(desktop, middle, "a word of the text selected")
    press_keys(desktop, "Control_L", "a")
    press_keys(desktop, "Control_L", "c")
    whole = wait_for(lambda: (c := clipboard(desktop)) and FIRST in c and c, 120, interval=0.5, what="the copy")
    assert text in whole, f"{len(whole)} characters copied of a {len(text)}-character text"

    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_a_long_reading_without_flags_copies_a_selection_made_across_a_scroll(request):
    # A program of its own: a click inside an earlier selection leaves no caret in WebKitGTK, and the
    # Shift+click would then select nothing.
    desktop, app, text, middle = dropped_plain_reading(request)
    # A click in the text near its start, the wheel far down, a Shift+click: the copy holds the text
    # from the first click to the second.
    click(desktop, *middle)
    wheel(desktop, *middle, 80)
    wait_for(lambda: not any(FIRST in t for t in page_of(desktop, app, True)["texts"]), 120, interval=0.5,
             what="the text's start no longer drawn")
    clear(desktop, "PRIMARY")
    shift_click(desktop, *middle)
    # The engine queues keys apart from clicks: Ctrl+C waits until the selection is made.
    wait_for(lambda: clipboard(desktop, "PRIMARY"), 120, interval=0.5, what="the selection")
    press_keys(desktop, "Control_L", "c")
    copied = wait_for(lambda: clipboard(desktop), 120, interval=0.5, what="the copy")
    begins = text.find(copied)
    # The first click lands in the lines the window shows first, before the text's second part.
    assert 0 <= begins < 2_000, f"the copy ({len(copied)} characters, {copied[:60]!r}…) begins at the first click"
    assert len(copied) > 5_000, f"and reaches where the wheel went: {len(copied)} characters"

    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_a_long_reading_without_flags_copies_from_a_word_to_its_end(request):
    desktop, app, text, middle = dropped_plain_reading(request)
    # A word in the first lines double-clicked, Ctrl+Shift+End, Ctrl+C: the copy holds the rest of
    # the text, though only the parts near the view are drawn and the key draws more of them. The
    # point clicked lies on the first word of a line ("Entry", or the end of a wrapped one).
    left = root_rect(app.wait_window("main", mapped=True))[0]
    x = left + 290 + 22 + 18
    for i in range(4):
        # Two tries may well select the same word: only an emptied clipboard tells a new copy.
        clear(desktop)
        wheel(desktop, *middle, 40, button=4)
        # A click in the side panel first: a press inside the last try's selection would start a drag.
        click(desktop, left + 145, middle[1])
        double_click(desktop, x, middle[1] + 30 * i)
        # The engine queues keys apart from clicks: the keys wait until the word is selected.
        word = wait_for(lambda: re.fullmatch(r"\w+", w := clipboard(desktop, "PRIMARY")) and w, 120, interval=0.5,
                        what=f"the word of try {i}")
        press_keys(desktop, "Control_L", "Shift_L", "End")
        press_keys(desktop, "Control_L", "c")
        copied = wait_for(lambda: clipboard(desktop), 120, interval=0.5, what=f"the copy of try {i}")
        begins = len(text) - len(copied)
        assert text.endswith(copied), f"try {i}: the copy ({len(copied)} characters, {copied[:60]!r}…) ends the text"
        # Where the word lies depends on how far the wheel brought the view back; near the top is enough
        # to tell a whole rest from the few thousand characters of one drawn part.
        assert begins < 50_000, f"try {i}: and begins near the top, at {begins}"
        assert copied.startswith(word) and not text[begins - 1].isalnum(), \
            f"try {i}: at the word clicked, {word!r}: {text[begins - 10:begins + 10]!r}"

    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def one_mark(size):
    """About `size` characters of generated-sounding phrases in one sentence, flagged as one mark."""
    phrases = re.sub(r"[.!?]+(\s|$)", " and moreover … ", TEXT + " ")
    body = (FIRST.rstrip(".") + " and " + phrases * (size // len(phrases) + 1))[: size - 1]
    return re.sub(r"\s*(and moreover …\s*)?\S*$", "", body) + "."


def hover_over(desktop, left, top, width, height):
    """Moves the pointer across the text from its top left to its bottom right, a step at a time."""
    d = desktop.x
    for k in range(12):
        xtest.fake_input(d, X.MotionNotify, x=left + width * k // 12, y=top + height * k // 12)
        d.sync()
        time.sleep(0.1)


def test_many_long_readings_in_one_run_each_copy_whole_after_hovers(request):
    desktop, app, main = start(request)
    x, y, w, h = root_rect(main)
    pane = (x + 300, y + 120, w - 320, h - 200)
    middle = (pane[0] + pane[2] // 2, pane[1] + pane[3] // 2)
    # Plain texts show no flags, the one-sentence texts one long mark, the notes many marks.
    readings = [("plain-5mb.txt", plain_notes(5_000_000), "0 flagged sentences"),
                ("plain-1mb.txt", plain_notes(1_000_000), "0 flagged sentences"),
                ("flagged-1mb.txt", notes(1_000_000, "\n\n"), None),
                ("one-mark-1mb.txt", one_mark(1_000_000), "1 flagged sentence"),
                ("one-mark-5mb.txt", one_mark(5_000_000), "1 flagged sentence")]
    for name, text, flags in readings:
        path = desktop.tmp / name
        path.write_text(text, encoding="utf-8")
        assert drag(desktop, drop_point(main), "--file", str(path))["result"] == "dropped"
        page = wait_for(lambda: (p := page_of(desktop, app, True)) and name in p["texts"]
                        and any(t.endswith(("flagged sentences", "flagged sentence")) for t in p["texts"]) and p,
                        240, interval=0.5, what=f"the reading of {name}")
        count = next(t for t in page["texts"] if t.endswith(("flagged sentences", "flagged sentence")))
        assert count == flags if flags else count not in ("0 flagged sentences", "1 flagged sentence"), count
        # Into the text, where the last reading's selection of all lies.
        select_word(desktop, middle, f"a word of {name} selected")
        for k in range(3):
            hover_over(desktop, *pane)
            clear(desktop)
            press_keys(desktop, "Control_L", "a")
            press_keys(desktop, "Control_L", "c")
            copied = wait_for(lambda: clipboard(desktop), 120, interval=0.5, what=f"copy {k} of {name}")
            assert text in copied, f"copy {k} of {name}: {len(copied)} characters of a {len(text)}-character text"

    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_a_5_mb_file_on_one_line_is_drawn(request):
    desktop, app, main = start(request)
    text = notes(5_000_000, " ")
    path = desktop.tmp / "one-line.txt"
    path.write_text(text, encoding="utf-8")
    assert "\n" not in text and path.stat().st_size >= 5_000_000
    assert drag(desktop, drop_point(main), "--file", str(path))["result"] == "dropped"
    # The goal (drawn within 5 s) is the draw benchmark's; this limit only catches a hang.
    shown = wait_for(lambda: shows_reading(desktop, app, path.name, FIRST), 240, interval=0.5, what="the reading")
    # Only a stretch of the line is in the page, not the whole line with its tens of thousands of marks.
    longest = max(len(t) for t in shown["texts"])
    assert longest < 100_000, f"a text of {longest} characters in the page"

    app.click("Quit Brivel")
    assert app.wait_exit() == 0
