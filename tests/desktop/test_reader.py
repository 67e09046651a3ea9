"""The reader against a real desktop: Xvfb, a private D-Bus session with the accessibility bus, and a
GTK window of our own (test_reader_support/window.py) as the foreground application. The reading is
done by brivel_reader_probe, which runs the reader's own code: `once` reads one time, `cycles N`
runs whole reader cycles and prints every event they send."""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from x_local import X_LISTEN

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("BRIVEL_BUILD_DIR", ROOT / "build"))
PROBE = BUILD / "src" / "brivel_reader_probe"
WINDOW = Path(__file__).resolve().parent / "test_reader_support" / "window.py"
PYTHON = os.path.realpath("/usr/bin/python3")


def numbered(count, stem):
    return " ".join(f"{stem}{i}" for i in range(count))


@pytest.fixture(scope="module")
def session():
    """Environment of a private X display and session bus, in a temporary home."""
    if not PROBE.exists():
        pytest.fail(f"{PROBE} is missing: build the project first")
    home = Path(tempfile.mkdtemp(prefix="brivel-reader-"))
    outside = ("NO_AT_BRIDGE", "GTK_A11Y", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS")
    env = {k: v for k, v in os.environ.items() if k not in outside}
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
               XDG_CACHE_HOME=str(home / "cache"), XDG_RUNTIME_DIR=str(home / "run"))
    (home / "run").mkdir(mode=0o700)

    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", *X_LISTEN, "-noreset"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        env["DISPLAY"] = ":" + pipe.readline().strip()
    # What dbus-run-session does, kept open for the whole module.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    yield env
    bus.terminate()
    bus.wait(10)
    xvfb.terminate()
    xvfb.wait(10)
    shutil.rmtree(home, ignore_errors=True)


def read_until_line(process, lines, text, timeout):
    """Reads the process's lines into `lines` until one is `text` (True), or until it ends or the
    time runs out (False). A window that never becomes active prints nothing: never wait past the
    deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not select.select([process.stdout], [], [], max(0.0, deadline - time.monotonic()))[0]:
            break
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line.strip())
        if line.strip() == text:
            return True
    return False


class App:
    """The test window showing one scene, started under an image name of our choice."""

    def __init__(self, env, scene, arg="", image=None):
        exe = PYTHON
        if image:
            exe = str(Path(env["HOME"]) / image)
            if not os.path.exists(exe):
                shutil.copy(PYTHON, exe)
        self.image = os.path.basename(exe)
        self.process = subprocess.Popen([exe, str(WINDOW), scene, arg], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        if read_until_line(self.process, self.lines, "ready", 30):
            return
        self.stop()
        pytest.fail(f"the test window ({scene}) never became active: {self.lines}")

    @property
    def pid(self):
        return self.process.pid

    def wait_for_line(self, text, timeout=30):
        if text in self.lines or read_until_line(self.process, self.lines, text, timeout):
            return
        pytest.fail(f"the test window never printed {text!r}: {self.lines}")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def app(session):
    started = []

    def start(scene, arg="", image=None):
        started.append(App(session, scene, arg, image))
        return started[-1]

    yield start
    for a in started:
        a.stop()


def probe(env, *args, timeout=300):
    done = subprocess.run([str(PROBE), *args], env=env, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith(("{", "null"))]


def read_once(env, *options):
    return probe(env, "once", *options)[0]


def sent(lines, event="front-text"):
    return [line["payload"] for line in lines if line.get("event") == event]


def expected(app, kind, text, title):
    return {"pid": app.pid, "bundle": app.image.lower(), "kind": kind, "app": app.image.rsplit(".", 1)[0]
            if "." in app.image[1:] else app.image, "window": title, "text": text}


def test_selection_of_twelve_words_is_sent_once(session, app):
    window = app("selection", "12")
    lines = probe(session, "cycles", "3")
    assert sent(lines, "ax-status") == [True]
    assert sent(lines) == [expected(window, "selection", numbered(12, "pick"), "Reader test selection")]


def test_selection_of_nine_words_is_taken_but_not_sent(session, app):
    window = app("selection", "9")
    assert read_once(session) == expected(window, "selection", numbered(9, "pick"), "Reader test selection")
    assert sent(probe(session, "cycles", "2")) == []


def test_focused_text_view(session, app):
    window = app("focused")
    assert read_once(session) == expected(window, "focused", numbered(40, "field"), "Reader test focused")


def test_longest_document_wins_over_labels(session, app):
    window = app("document")
    assert read_once(session) == expected(window, "window", numbered(30, "longdoc") + "\n", "Reader test document")


def test_window_of_labels(session, app):
    window = app("labels")
    text = "".join(numbered(6, f"line{i}x") + " " for i in range(3))
    assert sent(probe(session, "cycles", "2")) == [expected(window, "window", text, "Reader test labels")]


def test_mail_mode_skips_the_folder_list(session, app):
    folders = "".join(numbered(5, f"folder{i}x") + " " for i in range(4))
    body = numbered(14, "body") + " "
    mail = app("mail", image="thunderbird")
    assert read_once(session) == expected(mail, "mail", body, "Reader test mail")
    mail.stop()
    plain = app("mail")
    assert read_once(session) == expected(plain, "window", folders + body, "Reader test mail")


def test_deep_tree_is_read_down_to_level_sixty(session, app):
    window = app("deep")
    text = "".join(f"depth{level} " for level in range(2, 61))
    assert read_once(session) == expected(window, "window", text, "Reader test deep")


def test_wide_tree_stays_within_the_bounds(session, app):
    app("wide")
    # A new client's first questions to a window of 10,000 labels can time out; the probe tries again.
    phases = probe(session, "phases")[0]
    assert 0 < phases["documents_nodes"] <= 5001
    assert 0 < phases["text_nodes"] <= 5001
    # Whatever the cycles send is the labels in order from the first, and never more than the bound.
    for payload in sent(probe(session, "cycles", "4")):
        words = payload["text"].split()
        assert words == [f"n{i}" for i in range(len(words))]
        assert len(words) <= 5001


def test_password_field_is_never_read(session, app):
    window = app("password")
    reading = read_once(session)
    assert reading == expected(window, "window", numbered(15, "visible") + " ", "Reader test password")
    assert "secret" not in json.dumps(probe(session, "cycles", "2"))
    # The field gives its text to anyone who asks: only the reader's own rule keeps it out.
    check = ("import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi\n"
             "def find(node):\n"
             "    if node.get_role() == Atspi.Role.PASSWORD_TEXT: return node\n"
             "    for i in range(node.get_child_count()):\n"
             "        found = find(node.get_child_at_index(i))\n"
             "        if found: return found\n"
             f"app = [a for a in (Atspi.get_desktop(0).get_child_at_index(i) for i in range(Atspi.get_desktop(0).get_child_count())) if a.get_process_id() == {window.pid}][0]\n"
             "field = find(app)\n"
             "print(Atspi.Text.get_text(field, 0, -1))\n")
    raw = subprocess.run(["/usr/bin/python3", "-c", check], env=session, capture_output=True, text=True, timeout=60)
    assert numbered(40, "secret") in raw.stdout, raw.stderr


def test_hung_application_costs_only_its_cycles(session, app):
    window = app("slow", "5")
    window.wait_for_line("hanging")
    lines = probe(session, "cycles", "8")
    # Every cycle ended although the window did not answer, and once it answered again it was read.
    assert [line["cycle"] for line in lines if "cycle" in line] == list(range(1, 9))
    assert sent(lines) == [expected(window, "window", numbered(20, "steady") + " ", "Reader test slow")]


@pytest.mark.parametrize("age_ms, from_record", [(1000, True), (6000, False), (60000, False)])
def test_browser_gets_a_fresh_companion_record(session, app, age_ms, from_record):
    browser = app("labels", image="chromium")
    record_text = numbered(30, "record")
    reading = read_once(session, "--record-age-ms", str(age_ms), "--record-text", record_text)
    if from_record:
        assert reading == {"pid": 0, "bundle": "chrome-extension", "kind": "page", "app": "example.org",
                           "window": "Example page", "text": record_text}
    else:
        own = "".join(numbered(6, f"line{i}x") + " " for i in range(3))
        assert reading == expected(browser, "window", own, "Reader test labels")


def test_without_an_x_server_the_active_frame_is_read(session, app):
    window = app("labels")
    no_x = {k: v for k, v in session.items() if k != "DISPLAY"}
    text = "".join(numbered(6, f"line{i}x") + " " for i in range(3))
    assert read_once(no_x) == expected(window, "window", text, "Reader test labels")


@pytest.mark.parametrize("active", ["unset", "none", "gone"])
def test_with_no_active_x_window_the_active_frame_is_read(session, app, active):
    from Xlib import Xatom, display as xdisplay
    window = app("labels")
    d = xdisplay.Display(session["DISPLAY"])
    try:
        root = d.screen().root
        atom = d.intern_atom("_NET_ACTIVE_WINDOW")
        if active == "unset":
            root.delete_property(atom)
        else:
            # None, or the id of a window that no longer exists.
            gone = root.create_window(0, 0, 1, 1, 0, 0)
            gone_id = gone.id
            gone.destroy()
            root.change_property(atom, Xatom.WINDOW, 32, [0 if active == "none" else gone_id])
        d.sync()
        text = "".join(numbered(6, f"line{i}x") + " " for i in range(3))
        assert read_once(session) == expected(window, "window", text, "Reader test labels")
    finally:
        d.close()


def front_window(env, owned, titled=lambda title: True, activate=False):
    """The title of the first viewable top-level window of env's display whose owner's process id
    passes `owned` and whose title passes `titled`, made the active window with the keyboard focus when
    `activate`; None when there is none."""
    from Xlib import X, Xatom, display as xdisplay, error as xerror
    d = xdisplay.Display(env["DISPLAY"])
    try:
        for win in d.screen().root.query_tree().children:
            try:
                owner = win.get_full_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL)
                if not owner or not owned(owner.value[0]) or win.get_attributes().map_state != X.IsViewable:
                    continue
                title = win.get_full_text_property(d.intern_atom("_NET_WM_NAME")) or win.get_wm_name() or ""
                if not titled(title):
                    continue
                if activate:
                    d.screen().root.change_property(d.intern_atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW, 32, [win.id])
                    win.set_input_focus(X.RevertToParent, X.CurrentTime)
                    d.sync()
                return title
            except xerror.BadWindow:
                continue
    finally:
        d.close()
    return None


def start_chromium_in_front(env, page, profile):
    """Chromium with accessibility switched on, showing `page`, made the active window."""
    chromium = subprocess.Popen(["/usr/bin/chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                 "--force-renderer-accessibility", f"--user-data-dir={profile}", page.as_uri()],
                                env=dict(env, ACCESSIBILITY_ENABLED="1"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if front_window(env, lambda pid: True, activate=True) is not None:
            return chromium
        time.sleep(0.25)
    chromium.kill()
    pytest.fail("Chromium's window never appeared")


@pytest.mark.parametrize("engine", ["webkit", "chromium"])
def test_web_page_is_read_from_its_paragraphs(session, tmp_path, engine):
    # A web page as the engines really give it over AT-SPI: a document with no text of its own (WebKit)
    # or only embedded objects (Chromium), links as embedded objects, text runs as children (Chromium),
    # a password field among the form's fields.
    page = tmp_path / "page.html"
    page.write_text("<html><head><title>Budget note</title></head><body><h1>Budget review</h1>"
                    "<p>The committee met on Tuesday to review the <a href='#b'>budget</a> for next year.</p>"
                    "<ul><li>first item</li><li>second item</li></ul>"
                    "<form><input type='password' value='hunter2secret'><input type='text' value='typed value'></form>"
                    "<div>Loose div text</div></body></html>")
    text = ("Budget review\nThe committee met on Tuesday to review the budget for next year.\n"
            "\u2022 first item\n\u2022 second item\ntyped value\nLoose div text\n")
    if engine == "webkit":
        browser = subprocess.Popen([PYTHON, str(WINDOW.parent / "web_window.py"), str(page)], env=session,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        image, title = os.path.basename(PYTHON), "Budget note"
    else:
        browser = start_chromium_in_front(session, page, tmp_path / "profile")
        image, title = "chromium", "Budget note - Chromium"
    try:
        if engine == "webkit":
            assert browser.stdout.readline().strip() == "ready"
        # Chromium builds its tree for a new client a moment later, and a loaded Chromium names its window
        # after the page later still.
        expected = {"pid": browser.pid, "bundle": image, "kind": "window", "app": image.rsplit(".", 1)[0],
                    "window": title, "text": text}
        deadline = time.monotonic() + 30
        while (reading := read_once(session)) != expected:
            if time.monotonic() > deadline:
                break
            time.sleep(0.5)
        assert reading == expected
        assert "hunter2" not in reading["text"]
    finally:
        # Chromium may take its time over SIGTERM; nothing of it may stay to take the next test's focus.
        # (its helper processes end with it).
        browser.kill()
        browser.wait(10)


def test_helper_process_reads_for_the_program(session, app):
    window = app("labels")
    text = "".join(numbered(6, f"line{i}x") + " " for i in range(3))

    def readings(parent_pid, count):
        helper = subprocess.Popen([str(BUILD / "brivel-reader"), str(parent_pid)], env=session, text=True,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        answers = []
        for _ in range(count):
            helper.stdin.write("\n")
            helper.stdin.flush()
            answers.append(json.loads(helper.stdout.readline()))
        helper.stdin.close()  # end of input ends the helper
        assert helper.wait(30) == 0
        return answers

    assert readings(1, 2) == [expected(window, "window", text, "Reader test labels")] * 2
    # The program's own windows are never read.
    assert readings(window.pid, 1) == [None]


def press_keys(env, *names):
    """Real key presses (XTest): each name is a chord of keysyms joined by "+", e.g. "Control_L+a"."""
    from Xlib import X, XK, display as xdisplay
    from Xlib.ext import xtest
    import x_local  # noqa: F401  (python-xlib reaches this session's server)
    d = xdisplay.Display(env["DISPLAY"])
    try:
        for chord in names:
            codes = [d.keysym_to_keycode(XK.string_to_keysym(name)) for name in chord.split("+")]
            for code in codes:
                xtest.fake_input(d, X.KeyPress, code)
            for code in reversed(codes):
                xtest.fake_input(d, X.KeyRelease, code)
            d.sync()
            time.sleep(0.3)
    finally:
        d.close()


def renderer_pids(browser):
    """Chromium's page processes: the descendants of `browser` that run with --type=renderer."""
    children = {}
    for entry in os.listdir("/proc"):
        try:
            ppid = int(open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (ValueError, OSError, IndexError):
            continue
    found, todo = set(), [browser]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            try:
                if b"--type=renderer" in open(f"/proc/{child}/cmdline", "rb").read():
                    found.add(child)
            except OSError:
                pass
    return found


def web_processes(browser):
    """A WebKitGTK browser's page processes: its children that run WebKitWebProcess."""
    found = set()
    for entry in os.listdir("/proc"):
        try:
            ppid = int(open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()[1])
            if ppid == browser and os.readlink(f"/proc/{entry}/exe").endswith("/WebKitWebProcess"):
                found.add(int(entry))
        except (ValueError, OSError, IndexError):
            continue
    return found


def window_title(env, pid):
    """The title of process `pid`'s mapped window as X shows it, or None."""
    return front_window(env, lambda owner: owner == pid, bool)


class EpiphanyPage:
    """Debian's Epiphany, a real WebKitGTK browser, showing `html` in a profile of its own, active, the
    page loaded (its title begins as the html's); its page processes at the start."""

    def __init__(self, env, tmp_path, html):
        page = tmp_path / "page.html"
        page.write_text(html)
        self.env = env
        # Run as root in the test's namespaces the web process's sandbox cannot start; it plays no part
        # in accessibility.
        self.process = subprocess.Popen(["/usr/bin/epiphany", "--profile", str(tmp_path / "profile"), page.as_uri()],
                                        env=dict(env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1"),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        title = html.split("<title>", 1)[1].split("</title>", 1)[0]
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if front_window(env, lambda pid: pid == self.process.pid, lambda t: t.startswith(title), activate=True):
                self.pages = web_processes(self.process.pid)
                return
            time.sleep(0.25)
        self.stop()
        pytest.fail("Epiphany never showed the page")

    def keys(self, *names):
        press_keys(self.env, *names)

    def crashed(self):
        return sorted(self.pages - web_processes(self.process.pid))

    def title(self):
        return window_title(self.env, self.process.pid)

    def stop(self):
        self.process.kill()
        self.process.wait(10)


class ChromiumPage:
    """Chromium with accessibility on, showing `html` loaded, active; its page processes at the start."""

    def __init__(self, env, tmp_path, html):
        page = tmp_path / "page.html"
        page.write_text(html)
        self.env = env
        self.process = start_chromium_in_front(env, page, tmp_path / "profile")
        deadline = time.monotonic() + 60
        while not (renderers := renderer_pids(self.process.pid)) and time.monotonic() < deadline:
            time.sleep(0.25)
        self.renderers = renderers
        # As a user reads a page once it has loaded: before, its tree holds only what is loaded so far.
        title = re.search(r"<title>(.*?)</title>", html).group(1)
        out = subprocess.run([PYTHON, str(Path(__file__).resolve().parent / "page_a11y.py"), str(self.process.pid),
                              "loaded", title], env=env, capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            self.stop()
            pytest.fail(f"the page never said it had loaded: {out.stderr[-2000:]}")

    def keys(self, *names):
        press_keys(self.env, *names)

    def crashed(self):
        """Page processes that were there at the start and have gone."""
        return sorted(self.renderers - renderer_pids(self.process.pid))

    def stop(self):
        self.process.kill()
        self.process.wait(10)


class WebPage:
    """A WebKitGTK window (test_reader_support/web_window.py) showing `html`, active, and what it said."""

    def __init__(self, env, tmp_path, html):
        page = tmp_path / "page.html"
        page.write_text(html)
        self.env = env
        self.process = subprocess.Popen([PYTHON, str(WINDOW.parent / "web_window.py"), str(page)], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        if not read_until_line(self.process, self.lines, "ready", 60):
            self.stop()
            pytest.fail(f"the web window never became ready: {self.lines}")

    def said(self):
        """Every line the window printed so far."""
        while select.select([self.process.stdout], [], [], 0)[0]:
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line.strip())
        return self.lines

    def keys(self, *names):
        press_keys(self.env, *names)

    def crashed(self):
        return [line for line in self.said() if line.startswith("web process terminated")]

    def title(self):
        return window_title(self.env, self.process.pid)

    def triple_click(self, prefix):
        from x_click import triple_click
        triple_click(self.env, self.process.pid, prefix, timeout=120)

    def click(self, x, y):
        """One click at (x, y) of the screen, where the window lies (no window manager moves it)."""
        from x_click import click
        click(self.env, x, y)

    def stop(self):
        self.process.kill()
        self.process.wait(10)


class Helper:
    """The program's reader helper (brivel-reader), started once and asked for one reading at a time."""

    def __init__(self, env, *options):
        self.process = subprocess.Popen([str(BUILD / "brivel-reader"), "1", *options], env=env, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def read(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        # A hung helper fails the test rather than stopping the run.
        assert select.select([self.process.stdout], [], [], 60)[0], "the reader helper did not answer"
        return json.loads(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        assert self.process.wait(30) == 0


SEARCH_WORDS = "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima"
INTRO = "<p>one two three four five six seven eight nine ten eleven twelve</p>"


@pytest.mark.parametrize("html, field, keys, kind, text", [
    # Ctrl+A in a search field inside a form.
    pytest.param(f"{INTRO}<form><input autofocus size=80 value='{SEARCH_WORDS}'></form>", SEARCH_WORDS[:12],
                 ["Control_L+a"], "selection", SEARCH_WORDS + "\n", id="ctrl-a in a form"),
    # Tab into a login form's pre-filled password field: the engine selects its contents.
    pytest.param(f"{INTRO}<form><input autofocus name=user value='someone'>"
                 "<input type=password value='hunter2secret'></form>", "someone", ["Tab"], "window", None,
                 id="tab into a password"),
    # A page script selects a field that sits inside a paragraph.
    pytest.param(f"{INTRO}<p>Search: <input id=f size=80 value='{SEARCH_WORDS}'> now</p>"
                 "<script>addEventListener('load', () => document.getElementById('f').select())</script>", None, [],
                 "selection", SEARCH_WORDS + "\n", id="select() in a paragraph"),
])
@pytest.mark.parametrize("engine", ["webkit", "chromium"])
def test_reading_a_selected_field_never_crashes_the_page(session, tmp_path, engine, html, field, keys, kind, text):
    # The page tells in its title whether it has the keys, and a field the focus.
    html = (f"<html><head><title>Form</title></head><body>{html}<script>setInterval(() => document.title = "
            "document.hasFocus() && document.activeElement.tagName == 'INPUT' ? 'Form focused' : 'Form', 100)"
            "</script></body></html>")
    page = WebPage(session, tmp_path, html) if engine == "webkit" else ChromiumPage(session, tmp_path, html)
    helper = Helper(session)
    try:
        if field and engine == "chromium":
            # Chromium made active as it starts may keep the keys out of its page, its field focused all
            # the same: the user clicks into the field first.
            from x_click import click_field
            click_field(session, page.process.pid, field, timeout=120)
        # Keys pressed before the field has the focus would go to the page. Chromium builds its tree
        # for a new client a moment later.
        wait_for_reading(helper, lambda r: r.get("text") and (r.get("window") or "").startswith("Form focused"),
                         "the page with its field focused")
        page.keys(*keys)
        readings = []
        for _ in range(4):
            readings.append(helper.read())
            time.sleep(0.5)
        assert not page.crashed()
        for reading in readings:
            assert reading is not None and reading["kind"] == kind, readings
            if text is not None:
                # The focused field's own selection (Chromium) or its line (WebKitGTK).
                assert reading["text"] in (text, text.rstrip("\n"))
            else:
                assert reading["text"].startswith("one two three four"), readings
            assert "hunter2" not in reading["text"]
    finally:
        helper.stop()
        page.stop()


def long_line(i):
    """Paragraph i of long_page() as the reader gives it."""
    words = SEARCH_WORDS.split()
    return f"Paragraph {i} {' '.join(words[(i + k) % 12] for k in range(10))}.\n"


def long_page(script="", count=3000):
    """A page of `count` paragraphs of 12 words, shown from paragraph 2,990 on."""
    paragraphs = "".join(f"<p>{long_line(i).strip()}</p>" for i in range(count))
    show = on_load("document.querySelectorAll('p')[2990].scrollIntoView(); " + script)
    return f"<html><head><title>Long</title>{show}</head><body>{paragraphs}</body></html>"


def test_selection_far_down_a_long_page_is_read_alone(session, tmp_path):
    page = WebPage(session, tmp_path, long_page())
    helper = Helper(session)
    try:
        # The first readings give nothing until the walks have gone through the page once.
        deadline = time.monotonic() + 60
        while (before := helper.read()) is None and time.monotonic() < deadline:
            time.sleep(0.5)
        assert before["kind"] == "window" and before["text"].startswith("Paragraph 0 ")
        page.triple_click("Paragraph 2990 ")
        chosen = long_line(2990)
        deadline = time.monotonic() + 30
        while (reading := helper.read())["kind"] != "selection" and time.monotonic() < deadline:
            time.sleep(0.5)
        assert (reading["kind"], reading["text"]) == ("selection", chosen)
        assert [helper.read()["text"] for _ in range(2)] == [chosen] * 2
    finally:
        helper.stop()
        page.stop()


PARA_A = "Furthermore it is important to note that seamless communication plays a crucial role in fostering a culture."
PARA_B = "ok so the boiler broke again last night and we called Dave who cannot come until thursday at all."
PARA_C = "In conclusion by fostering a culture of openness organizations can navigate the complexities of modern work."


def on_load(script):
    return f"<script>addEventListener('load', () => {{ {script} }})</script>"


@pytest.mark.parametrize("html, text", [
    pytest.param(f"<div id=ed contenteditable><p>{PARA_A}</p><p id=b>{PARA_B}</p><p>{PARA_C}</p></div>"
     + on_load("document.getElementById('ed').focus(); getSelection().selectAllChildren(document.getElementById('b'))"),
     PARA_B + "\n", id="contenteditable"),
    # A frame's document keeps a selection of its own.
    pytest.param(f"<p>{PARA_A}</p><iframe width=800 height=200 srcdoc='<p>{PARA_C}</p><p id=b>{PARA_B}</p>'></iframe>"
     + on_load("const d = document.querySelector('iframe').contentDocument; "
               "d.getSelection().selectAllChildren(d.getElementById('b'))"),
     PARA_B + "\n", id="iframe"),
    # From the middle of one paragraph, over a form's password field, into the next.
    pytest.param(f"<p id=a>{PARA_A}</p><form><input type=password value='hunter2secret'></form>"
     f"<p id=c>{PARA_C}</p>"
     + on_load("const r = document.createRange(); r.setStart(document.getElementById('a').firstChild, 13); "
               "r.setEnd(document.getElementById('c').firstChild, 30); getSelection().removeAllRanges(); "
               "getSelection().addRange(r)"),
     PARA_A[13:] + "\n" + PARA_C[:30] + "\n", id="spanning a password field"),
])
def test_selection_made_by_a_page_script_is_read(session, tmp_path, html, text):
    page = WebPage(session, tmp_path, f"<html><head><title>Note</title></head><body>{html}</body></html>")
    helper = Helper(session)
    try:
        readings = [helper.read() for _ in range(2)]
        # Read from the focused editable region itself, the selection has no line end of its own.
        assert [(r["pid"], r["kind"], r["window"], r["text"].rstrip("\n")) for r in readings] == \
            [(page.process.pid, "selection", "Note", text.rstrip("\n"))] * 2
    finally:
        helper.stop()
        page.stop()


TOP_FIELD = "top field words here"
# A frame's own script selects its second paragraph when the page asks it to (F9); F8 in the frame
# gives the focus back to the top document's field, as a click there would; F10 selects in the top.
FRAME_PAGE = (
    f"<html><head><title>Frames</title></head><body><p id=a>{PARA_A}</p>"
    f"<input id=top autofocus size=60 value='{TOP_FIELD}'>"
    f"<iframe width=800 height=200 srcdoc='<p>{PARA_C}</p><p id=b>{PARA_B}</p><script>"
    'addEventListener("message", e => { if (e.data === "select") getSelection().selectAllChildren(document.getElementById("b")); });'
    'addEventListener("keydown", e => { if (e.key !== "F8") return; e.preventDefault();'
    ' parent.document.title = "Frames again"; parent.document.getElementById("top").focus(); });'
    "</script>'></iframe><script>document.addEventListener('keydown', e => {"
    " if (e.key === 'F9') { e.preventDefault(); frames[0].postMessage('select', '*'); }"
    " if (e.key === 'F10') { e.preventDefault(); getSelection().selectAllChildren(document.getElementById('a')); } });"
    "</script></body></html>")


@pytest.mark.parametrize("state, kind, text", [
    ("nothing selected", "window", f"{PARA_A}\n{TOP_FIELD}\n{PARA_C}\n{PARA_B}\n"),
    ("top document's selection", "selection", PARA_A),
    ("frame's script selection", "selection", PARA_B),
    ("frame's triple click, focus back in the top document", "selection", PARA_B),
])
@pytest.mark.parametrize("engine", ["webkit", "chromium"])
def test_selection_inside_a_frame_without_the_focus_is_read(session, tmp_path, engine, state, kind, text):
    # What the user sees selected is read wherever the focus is: a frame keeps its selection, shown,
    # when the focus is in the top document. Read by a helper that saw it made, and by one that did not.
    page = WebPage(session, tmp_path, FRAME_PAGE) if engine == "webkit" else ChromiumPage(session, tmp_path, FRAME_PAGE)
    helper = Helper(session)
    try:
        wait_for_reading(helper, lambda r: PARA_C in (r.get("text") or ""), "the page and its frame")
        title = "Frames"
        if state == "top document's selection":
            page.keys("F10")
        elif state == "frame's script selection":
            page.keys("F9")
        elif state.startswith("frame's triple click"):
            from x_click import triple_click
            triple_click(session, page.process.pid, PARA_B[:20], timeout=120)
            page.keys("F8")
            title = "Frames again"

        def as_expected(reading):
            return (reading.get("kind"), (reading.get("text") or "").rstrip("\n"), reading.get("window", "")) \
                   == (kind, text.rstrip("\n"), title + ("" if engine == "webkit" else " - Chromium"))

        readings = [wait_for_reading(helper, as_expected, state)]
        readings += [helper.read() for _ in range(2)]
        helper.stop()
        helper = Helper(session)
        readings += [wait_for_reading(helper, as_expected, f"{state}, by a later helper")]
        readings += [helper.read() for _ in range(2)]
        assert [as_expected(r) for r in readings] == [True] * 6, readings
        assert not page.crashed()
    finally:
        helper.stop()
        page.stop()


@pytest.mark.parametrize("engine", ["webkit", "chromium"])
def test_selection_in_a_frame_of_a_page_that_was_empty_when_first_read_is_read(session, tmp_path, engine):
    # The page shows nothing at the first reading, as while it loads; its text then comes with a frame
    # whose text was selected before it was shown, which the page does not announce (WebKitGTK).
    script = ("addEventListener('load', () => { const d = document.querySelector('iframe').contentDocument;"
              f" d.body.innerHTML = '<p>{PARA_C}</p><p id=b>{PARA_B}</p>';"
              " d.getSelection().selectAllChildren(d.getElementById('b')); });"
              "document.addEventListener('keydown', e => { if (e.key !== 'F9') return; e.preventDefault();"
              " document.getElementById('all').hidden = false; })")
    html = (f"<html><head><title>Later</title><script>{script}</script></head><body>"
            f"<div id=all hidden><p>{PARA_A}</p><iframe width=800 height=200></iframe></div></body></html>")
    page = WebPage(session, tmp_path, html) if engine == "webkit" else ChromiumPage(session, tmp_path, html)
    helper = Helper(session)
    try:
        first = wait_for_reading(helper, lambda r: r.get("window", "").startswith("Later"), "the empty page")
        assert PARA_A not in first["text"]
        page.keys("F9")
        # The first reading that holds the page's text holds the selection alone.
        reading = wait_for_reading(helper, lambda r: PARA_A in (r.get("text") or "") or r.get("kind") == "selection",
                                   "the page's text")
        assert (reading["kind"], reading["text"].rstrip("\n")) == ("selection", PARA_B)
        assert not page.crashed()
    finally:
        helper.stop()
        page.stop()


def test_long_page_is_read_the_same_each_time_and_anew_once_changed(session, tmp_path):
    # Walks bounded to a fraction of the usual time cannot read the page in one reading: a reading
    # gives the whole of what the walks take in (the first 40,000 bytes), or the window's last such
    # reading, or, before there is one, nothing; never a part, never an empty text. A key press then
    # changes paragraph 3, and that change is read.
    changed = "Paragraph three now reads otherwise, with words the page never had before this key."
    page = WebPage(session, tmp_path, long_page(
        f"addEventListener('keydown', () => {{ document.querySelectorAll('p')[3].textContent = '{changed}'; }})"))
    helper = Helper(session, "--walk-budget-ms", "100")
    lines = [long_line(i) for i in range(3000)]
    whole = "".join(lines)[:40000]
    try:
        readings = [helper.read() for _ in range(6)]
        deadline = time.monotonic() + 120
        while readings[-1] is None and time.monotonic() < deadline:
            readings.append(helper.read())
        readings += [helper.read() for _ in range(6)]
        finished = [r for r in readings if r is not None]
        assert finished and readings[-6:] == finished[-6:], [r and len(r["text"]) for r in readings]
        assert {(r["kind"], r["window"], r["text"]) for r in finished} == {("window", "Long", whole)}, \
            [len(r["text"]) for r in finished]

        page.keys("x")
        lines[3] = changed + "\n"
        anew = "".join(lines)[:40000]
        deadline = time.monotonic() + 60
        while (reading := helper.read()) is None or reading["text"] == whole:
            assert time.monotonic() < deadline, "the change was never read"
        assert reading["text"] == anew
        assert [helper.read()["text"] for _ in range(3)] == [anew] * 3
        assert not page.crashed()
    finally:
        helper.stop()
        page.stop()


# A key the page's script answers by selecting paragraphs 100 to 2,994, as a page's own command would.
SELECT_STRETCH = ("addEventListener('keydown', e => { if (e.key != 's') return; const p = document.querySelectorAll('p'); "
                  "const r = document.createRange(); r.setStartBefore(p[100]); r.setEndAfter(p[2994]); "
                  "getSelection().removeAllRanges(); getSelection().addRange(r); });")


def paced_readings(helper, count, pause=0.5):
    """`count` readings, `pause` seconds apart."""
    readings = []
    for _ in range(count):
        time.sleep(pause)
        readings.append(helper.read())
    return readings


class BusyLoops:
    """Busy loops, one process each, loading the machine to twice its cores beyond what it runs."""

    def __init__(self):
        self.procs = [subprocess.Popen([PYTHON, "-c", "while True: pass"]) for _ in range(2 * os.cpu_count())]

    def stop(self):
        for proc in self.procs:
            proc.kill()
            proc.wait(10)


@pytest.mark.parametrize("count", [3000, 20000])
def test_long_selection_is_one_text_while_it_stands_and_gone_once_cleared(session, tmp_path, count):
    # Select-all, then a page's script selecting a long stretch, each cleared by a click, on a long
    # page, with the machine idle and then loaded to twice its cores: once the selection is read,
    # each of 8 readings gives the same text (never a part), and after the click none gives any of it.
    lines = [long_line(i) for i in range(count)]
    whole = "".join(lines)[:40000]
    stretch = "".join(lines[100:2995])[:40000]
    page = WebPage(session, tmp_path, long_page(SELECT_STRETCH, count))
    helper = Helper(session)
    busy = None
    try:
        wait_for_reading(helper, lambda r: r.get("text") == whole, "the page's text", seconds=120)
        for load in ("idle", "loaded"):
            busy = BusyLoops() if load == "loaded" else None
            for how, key, text in (("select-all", "Control_L+a", whole), ("the page's script", "s", stretch)):
                page.keys(key)
                first = wait_for_reading(helper, lambda r: r.get("kind") == "selection", (how, load), seconds=120)
                readings = [first] + paced_readings(helper, 7)
                got = [r and (r["kind"], len(r["text"])) for r in readings]
                assert all(r and (r["kind"], r["text"]) == ("selection", text) for r in readings), (how, load, got)
                # Until the page has taken the click in, the selection still stands, whole.
                page.click(200, 200)
                cleared = wait_for_reading(helper, lambda r: (r.get("kind"), r.get("text")) != ("selection", text),
                                           ("the click", how, load), seconds=60)
                readings = [cleared] + paced_readings(helper, 7)
                got = [r and (r["kind"], len(r["text"])) for r in readings]
                assert all(not r or (r["kind"], r["text"]) == ("window", whole) for r in readings), \
                    ("cleared", how, load, got)
            if busy:
                busy.stop()
                busy = None
        assert not page.crashed()
    finally:
        if busy:
            busy.stop()
        helper.stop()
        page.stop()


@pytest.mark.parametrize("how", ["script", "triple click"])
def test_selection_made_before_the_helper_started_is_found_far_down(session, tmp_path, how):
    # No announcement of the selection reaches a helper started after it: it is looked for where the
    # user is looking, paragraph 2,990 of 3,000.
    select = "const r = document.createRange(); r.selectNodeContents(document.querySelectorAll('p')[2990]); " \
             "getSelection().removeAllRanges(); getSelection().addRange(r);"
    page = WebPage(session, tmp_path, long_page(select if how == "script" else ""))
    if how == "triple click":
        page.triple_click("Paragraph 2990 ")
    helper = Helper(session)
    try:
        # Read at the latest by the third reading (a new client's first questions may go unanswered on a
        # busy machine), and from then on.
        readings = [helper.read() for _ in range(5)]
        kinds = [r and (r["kind"], r["text"]) for r in readings]
        first = kinds.index(("selection", long_line(2990))) if ("selection", long_line(2990)) in kinds else None
        assert first is not None and first <= 2, kinds
        assert kinds[first:] == [("selection", long_line(2990))] * (5 - first), kinds
        assert not page.crashed()
    finally:
        helper.stop()
        page.stop()


@pytest.mark.parametrize("where", [pytest.param(0, id="near the top"), pytest.param(2990, id="far down")])
def test_field_focused_in_a_long_page_is_read_by_a_later_helper(session, tmp_path, where):
    # The helper starts after the focus moved, so no announcement names the field: the page is asked
    # which of its elements has the focus, wherever in its 3,000 paragraphs the field sits.
    value = field_value("comment")
    paragraphs = "".join(f"<p>{long_line(i).strip()}</p>" for i in range(3000))
    paragraphs = paragraphs.replace("<p>Paragraph " + str(where) + " ", f"<textarea id=f cols=80>{value}</textarea>"
                                    "<p>Paragraph " + str(where) + " ", 1)
    page = WebPage(session, tmp_path, f"<html><head><title>Long</title>"
                                      f"{on_load('document.getElementById(`f`).focus()')}</head><body>{paragraphs}"
                                      "</body></html>")
    time.sleep(0.5)
    helper = Helper(session)
    try:
        # A new helper's first reading of a page may give nothing yet.
        readings = [helper.read() for _ in range(4)]
        kinds = [r and (r["kind"], r["text"]) for r in readings]
        assert kinds[1:] == [("focused", value)] * 3 and kinds[0] in (None, kinds[1]), kinds
        assert not page.crashed()
    finally:
        helper.stop()
        page.stop()


@pytest.mark.parametrize("load", ["idle", "loaded"])
@pytest.mark.parametrize("how", ["click into a field", "triple click"])
def test_long_page_in_epiphany_is_read_from_a_later_helpers_first_reading(session, tmp_path, how, load):
    # Epiphany shows 3,000 paragraphs; the user clicks into a field far down, or selects a paragraph
    # there, and only then the helper starts, on an idle machine and one loaded to twice its cores. Its
    # first questions to the page's process wait while that process lists all its elements for the new
    # client: the first reading gives the field or the selection all the same, and so do the next.
    from x_click import click, triple_click_at
    value = field_value("comment")
    paragraphs = "".join(f"<p>{long_line(i).strip()}</p>" for i in range(3000))
    paragraphs = paragraphs.replace("<p>Paragraph 2990 ", f"<textarea id=f cols=80>{value}</textarea><p>Paragraph 2990 ", 1)
    # No accessibility client asks the page before the helper: the page tells in its title where on
    # the screen its field and paragraph 2,990 are, and then that it took the click.
    script = on_load("const f = document.getElementById('f'), p = document.querySelectorAll('p')[2990]; "
                     "f.scrollIntoView(); let acted = false; "
                     "const at = e => { const r = e.getBoundingClientRect(); return Math.round(screenX + r.left + 20) + ' ' "
                     "+ Math.round(screenY + outerHeight - innerHeight + r.top + r.height / 2); }; "
                     "setInterval(() => { if (!acted) document.title = 'Long at ' + at(f) + ' ' + at(p); }, 200); "
                     "addEventListener('focusin', () => { acted = true; document.title = 'Long focused'; }); "
                     "document.addEventListener('selectionchange', () => { "
                     "if (getSelection().toString().startsWith('Paragraph 2990 ')) { acted = true; document.title = 'Long selected'; } })")
    page = EpiphanyPage(session, tmp_path, f"<html><head><title>Long</title>{script}</head><body>{paragraphs}</body></html>")
    helper = busy = None
    try:
        deadline = time.monotonic() + 30
        while not (page.title() or "").startswith("Long at ") and time.monotonic() < deadline:
            time.sleep(0.25)
        field_x, field_y, paragraph_x, paragraph_y = map(int, page.title().split()[2:])
        if how == "triple click":
            triple_click_at(session, paragraph_x, paragraph_y)
            title, expected = "Long selected", ("selection", long_line(2990))
        else:
            click(session, field_x, field_y)
            title, expected = "Long focused", ("focused", value)
        deadline = time.monotonic() + 30
        while page.title() != title and time.monotonic() < deadline:
            time.sleep(0.25)
        assert page.title() == title
        busy = BusyLoops() if load == "loaded" else None
        helper = Helper(session)
        readings = [helper.read() for _ in range(3)]
        assert [r and (r["kind"], r["text"]) for r in readings] == [expected] * 3, \
            [r and (r["kind"], len(r["text"])) for r in readings]
        assert not page.crashed()
    finally:
        if busy:
            busy.stop()
        if helper:
            helper.stop()
        page.stop()


def field_value(kind):
    """A field's value, unique to its container kind, long enough to be read as a focused field."""
    stem = kind.replace("-", "")
    return " ".join(f"{stem}{i:02d}" for i in range(30))


def field(kind, tag="input"):
    value = field_value(kind)
    if tag == "textarea":
        return f"<textarea data-kind={kind} cols=80>{value}</textarea>"
    if tag == "search":
        return f"<input type=search data-kind={kind} size=80 value='{value}'>"
    return f"<input data-kind={kind} size=80 value='{value}'>"


# Where a field sits: container kind -> the page's markup around it (WebKitGTK exposes each differently).
FIELD_CONTAINERS = {
    "body": field("body"),
    "form": f"<form>{field('form')}</form>",
    "paragraph": f"<p>Name: {field('paragraph')} here</p>",
    "ul-li": f"<ul><li>{field('ul-li')}</li></ul>",
    "ol-li": f"<ol><li>{field('ol-li')}</li></ol>",
    "label": f"<label>Name {field('label')}</label>",
    "dialog": f"<dialog open style='position: static'>{field('dialog')}</dialog>",
    "role-form": f"<div role=form>{field('role-form')}</div>",
    "role-search": f"<div role=search>{field('role-search')}</div>",
    "role-textbox": f"<div role=textbox>{field('role-textbox')}</div>",
    "link": f"<a href='#nowhere'>{field('link')}</a>",
    "button": f"<button>{field('button')}</button>",
    "blockquote": f"<blockquote>{field('blockquote', 'textarea')}</blockquote>",
    "type-search": field("type-search", "search"),
    "span-in-paragraph": f"<p>Before <span data-kind=span-in-paragraph contenteditable>"
                         f"{field_value('span-in-paragraph')}</span> after</p>",
    "shadow-root": "<p id=host></p>",
    # A shadow root within a paragraph's own text: the paragraph's text leaves no mark where it sits.
    "shadow-in-paragraph": "<p>Before <span class=host data-field=shadow-in-paragraph></span> after</p>",
    # A field beside text in a role=textbox container: the container's text leaves no mark where it sits.
    "role-textbox-text": f"<div role=textbox><p>Note</p>{field('role-textbox-text')}</div>",
    "textarea": field("textarea", "textarea"),
    # Last: a frame's document keeps its selection when the focus leaves it.
    "iframe": "<iframe width=900 height=60></iframe>",
}
# F8 moves the focus to the next kind's field, as a click would, with the caret at its start; F9 makes
# the page's script select the whole field.
FIELD_SCRIPT = """<script>
const kinds = KINDS;
let at = -1;
function fieldOf(kind) {
  return document.querySelector(`[data-kind=${kind}]`) ||
    [...document.querySelectorAll('#host, .host')].map(h => h.shadowRoot.querySelector(`[data-kind=${kind}]`))
      .find(f => f) ||
    document.querySelector('iframe').contentDocument.querySelector(`[data-kind=${kind}]`);
}
function onKey(event) {
  if (event.key !== 'F8' && event.key !== 'F9') return;
  event.preventDefault();
  if (event.key === 'F8') {
    const f = fieldOf(kinds[++at]);
    if (f.ownerDocument !== document) document.querySelector('iframe').focus();
    f.focus();
    if (f.setSelectionRange) f.setSelectionRange(0, 0); else f.ownerDocument.getSelection().collapse(f, 0);
  } else {
    const f = fieldOf(kinds[at]);
    if (f.select) f.select(); else f.ownerDocument.getSelection().selectAllChildren(f);
  }
}
document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = SHADOW;
for (const host of document.querySelectorAll('.host'))
  host.attachShadow({mode: 'open'}).innerHTML = SHADOWED[host.dataset.field];
const frame = document.querySelector('iframe').contentDocument;
frame.body.innerHTML = IFRAME;
frame.addEventListener('keydown', onKey);
document.addEventListener('keydown', onKey);
</script>"""


def fields_page():
    script = (FIELD_SCRIPT.replace("KINDS", json.dumps(list(FIELD_CONTAINERS)))
              .replace("SHADOWED", json.dumps({"shadow-in-paragraph": field("shadow-in-paragraph")}))
              .replace("SHADOW", json.dumps(field("shadow-root"))).replace("IFRAME", json.dumps(field("iframe"))))
    return (f"<html><head><title>Fields</title></head><body>{INTRO}"
            + "".join(FIELD_CONTAINERS.values()) + script + "</body></html>")


def wait_for_reading(helper, test, what, seconds=30):
    """Readings until one passes `test`; the last one. Chromium builds its tree for a new client a
    moment later, and an engine tells a change a moment after the key press."""
    deadline = time.monotonic() + seconds
    while not test(reading := helper.read() or {}) and time.monotonic() < deadline:
        time.sleep(0.3)
    assert test(reading), (what, reading)
    return reading


@pytest.mark.parametrize("engine", ["webkit", "epiphany", "chromium"])
def test_fields_are_read_wherever_they_sit(session, tmp_path, engine):
    html = fields_page()
    page = {"webkit": WebPage, "epiphany": EpiphanyPage, "chromium": ChromiumPage}[engine](session, tmp_path, html)
    helper = Helper(session)
    try:
        # Nothing focused yet: the window's text holds the fields' values, wherever they sit, once each;
        # not a frame's (a document of its own), nor in WebKitGTK a field that is a role=textbox's only
        # content, which it leaves out of the tree.
        window = wait_for_reading(helper, lambda r: "one two three" in (r.get("text") or ""), "the page")
        assert window["kind"] == "window"
        unread = ("iframe",) if engine == "chromium" else ("iframe", "role-textbox")
        missing = [(kind, window["text"].count(field_value(kind))) for kind in FIELD_CONTAINERS
                   if kind not in unread and window["text"].count(field_value(kind)) != 1]
        failures = []
        for kind in FIELD_CONTAINERS:
            value = field_value(kind)
            for action, keys, expected_kind in [("caret", ["F8"], "focused"), ("ctrl+a", ["Control_L+a"], "selection"),
                                                ("script", ["End", "F9"], "selection")]:
                page.keys(*keys)
                deadline = time.monotonic() + 10
                while (reading := helper.read() or {}).get("kind") != expected_kind and time.monotonic() < deadline:
                    time.sleep(0.3)
                if (reading.get("kind"), (reading.get("text") or "").rstrip("\n")) != (expected_kind, value):
                    failures.append((kind, action, reading.get("kind"), (reading.get("text") or "")[:80]))
        assert not page.crashed()
        assert (missing, failures) == ([], []), "\n".join(map(str, [missing, *failures]))
    finally:
        helper.stop()
        page.stop()


EDITABLE_WORDS = " ".join(f"val{i}" for i in range(10))


@pytest.mark.parametrize("field_html, keys", [
    pytest.param(f"<input id=f autofocus size=80 value='{EDITABLE_WORDS}'>", ["Control_L+a"], id="ctrl-a in an input"),
    pytest.param(f"<textarea id=f cols=80>{EDITABLE_WORDS}</textarea>"
                 + on_load("const f = document.getElementById('f'); f.focus(); f.select()"), [],
                 id="select() in a textarea"),
])
def test_selection_in_a_field_of_an_editable_region_is_read_by_a_later_helper(session, tmp_path, field_html, keys):
    # The helper was not running when the selection was made: it has seen no event naming the field.
    x = " ".join(f"x{i}" for i in range(10))
    y = " ".join(f"y{i}" for i in range(10))
    z = " ".join(f"z{i}" for i in range(6))
    # The page tells in its title when the field's whole value is selected: under load the keys may
    # take longer than a fixed pause to reach it.
    tell = on_load("const f = document.getElementById('f'); setInterval(() => document.title = "
                   "document.activeElement == f && f.selectionStart == 0 && f.selectionEnd == f.value.length "
                   "? 'Editable selected' : 'Editable', 100)")
    page = WebPage(session, tmp_path, f"<html><head><title>Editable</title></head><body><div contenteditable>"
                                      f"<p>{x} {field_html} {y}</p><ul><li>{z}</li></ul></div>{tell}</body></html>")
    try:
        page.keys(*keys)
        deadline = time.monotonic() + 60
        while page.title() != "Editable selected" and time.monotonic() < deadline:
            time.sleep(0.2)
        assert page.title() == "Editable selected"
        helper = Helper(session)
        try:
            # A new helper's first reading of a page may give nothing yet.
            readings = [helper.read() for _ in range(4)]
        finally:
            helper.stop()
        assert not page.crashed()
        kinds = [r and (r["kind"], r["text"].rstrip("\n")) for r in readings]
        assert kinds[1:] == [("selection", EDITABLE_WORDS)] * 3 and kinds[0] in (None, kinds[1]), kinds
    finally:
        page.stop()


def proc_stat(pid):
    """The fields of a process's /proc stat after its command's name, or None once it has gone."""
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def process_group(pid):
    """The process group of `pid`, or None once it has ended."""
    fields = proc_stat(pid)
    return None if not fields or fields[0] == "Z" else int(fields[2])


def group_alive(group):
    return any(process_group(int(entry)) == group for entry in os.listdir("/proc") if entry.isdigit())


def settled(group, seconds=60):
    """Waits until the processes of `group` have used no processor time for a second (at most `seconds`)."""
    def used():
        return sum(int(fields[11]) + int(fields[12]) for entry in os.listdir("/proc") if entry.isdigit()
                   and (fields := proc_stat(entry)) and int(fields[2]) == group)
    deadline = time.monotonic() + seconds
    last = used()
    while time.monotonic() < deadline:
        time.sleep(1)
        if (now := used()) == last:
            return
        last = now


def note_lines(count, blank_every=0):
    """A note of `count` lines; with `blank_every`, every blank_every-th line is blank."""
    return ["" if blank_every and i % blank_every == blank_every - 1 else
            f"Line {i} of the note holds a sentence of several words to read." for i in range(count)]


@pytest.mark.parametrize("lines, whole", [
    pytest.param(note_lines(10), True, id="on screen"),
    # Longer than the screen, whose tree holds only the paragraphs on screen; blank lines in it.
    pytest.param(note_lines(150, blank_every=7), True, id="longer than the screen"),
    # Writer gives no text for the paragraphs of a long document that it keeps no layout for, but those
    # on screen and the last few hundred: the reading is the selection's start, never a text with a gap.
    pytest.param(note_lines(2000), False, id="far longer than the screen"),
])
def test_writer_select_all_is_read_whole(session, tmp_path, lines, whole):
    # LibreOffice Writer gives each paragraph its own part of the selection and the focus to the last
    # one on screen; its paragraphs say which comes next, also past the screen.
    document = tmp_path / "note.txt"
    document.write_text("\n".join(lines) + "\n")
    writer = subprocess.Popen(["soffice", "--norestore", "--nologo", "--nodefault", "--writer", str(document)],
                              env=dict(session, SAL_USE_VCLPLUGIN="gtk3"), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    helper = None
    try:
        # Writer takes its time to start on a busy machine; its window is named after the document, as the
        # window of an earlier test's Writer may still be while that one dies.
        deadline = time.monotonic() + 120
        while not (active := front_window(session, lambda pid: process_group(pid) == writer.pid,
                                          lambda title: "note.txt" in title, activate=True)) \
                and time.monotonic() < deadline:
            time.sleep(0.5)
        assert active, "Writer's window never appeared"
        # Asked for its paragraphs while it still lays out a long document, Writer may give the text of the
        # first alone, and keep to that: read it once it has stood idle a moment.
        settled(writer.pid)
        helper = Helper(session)
        # Caret only: the document's text, not a selection. Writer shows its window before the document's
        # first screen: Ctrl+A would then select only what it has loaded.
        plain = wait_for_reading(helper, lambda r: all(line in (r.get("text") or "") for line in lines[:10]),
                                 "Writer's document")
        assert plain["kind"] != "selection"
        press_keys(session, "Control_L+a")
        read = wait_for_reading(helper, lambda r: r.get("kind") == "selection", "the selection")
        # Writer marks a long document's paragraphs selected one after another, and may be read while
        # it does: the unchanged selection is read the same way again once it is done.
        deadline = time.monotonic() + 30
        while (again := helper.read()) != read and time.monotonic() < deadline:
            read = again
        assert again == read
        # Blank lines give no line of their own.
        got = read["text"].rstrip("\n").split("\n")
        written = [line for line in lines if line]
        if whole:
            assert got == written
        else:
            assert 10 <= len(got) < len(written) and got == written[:len(got)], (len(got), got[-3:])
        print(f"{len(written)} lines selected: {len(got)} read, {len(read['text'])} bytes")
    finally:
        if helper:
            helper.stop()
        os.killpg(writer.pid, signal.SIGKILL)
        writer.wait(10)
        # Its windows go with its last process, which is not the one started.
        deadline = time.monotonic() + 30
        while group_alive(writer.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert not group_alive(writer.pid), "Writer outlived SIGKILL"
