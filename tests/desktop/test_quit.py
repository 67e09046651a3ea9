"""Quit through the tray's D-Bus menu ends the process with exit code 0 every time, also while other
threads of the program are busy with what the shell and the model library own:
- a scoring run on a model file of the real main model's shape (the decode threads are running),
- a model download from a loopback HTTPS server (progress events every 200 ms),
- a foreground text that changes every 100 ms (a front-text event every reader cycle).
Quit also ends the reader's helper process at once, whatever it is doing: waiting for a request,
stopped, or waiting on a window that does not answer, also once it has been started again.
A session bus that hands every message on 1.6 s late neither ends the program at start nor keeps
it from registering its icon and quitting with 0.

Each scenario quits QUITS times. To keep the layer short, AT_ONCE programs run side by side in one
desktop session, each with a home and data folder of its own. The download reaches the model host's name through a
private mount namespace whose /etc/hosts and CA bundle lead to a loopback server; like the rest of
the layer, these tests expect to run in a private network namespace (scripts/test.sh).
"""
import concurrent.futures
import json
import os
import pathlib
import queue
import random
import select
import signal
import socket
import subprocess
import threading
import time

import pytest
from gi.repository import GLib

from conftest import BRIVEL_BIN, PY, ROOT, Brivel, wait_for

HERE = pathlib.Path(__file__).resolve().parent
WINDOW = HERE / "test_reader_support" / "window.py"
PAGE = HERE / "page_a11y.py"
SLOW_HTTPS = HERE / "test_quit_support" / "slow_https.py"

QUITS = 30
AT_ONCE = 5
MAIN_MODEL = "qwen2.5-0.5b-instruct-q8_0.gguf"
MAIN_MODEL_SIZE = 675710816
# 160 plain words: one decode of a few hundred tokens, seconds of work on the real shape.
SCORED_TEXT = " ".join(
    "The committee met on Tuesday to review the budget for the coming year and agreed that the library "
    "should stay open later on weekdays while the old reading room is repaired before winter".split() * 5)


def mount_namespace(desktop, binds):
    """A private mount namespace held open by a sleeping process, with `binds`, (file, target)
    pairs, bind-mounted inside it; returns its pid. The network stays the desktop's: the X server's
    socket is per network namespace, and the whole-program layer runs in a private one already."""
    if os.geteuid() != 0:
        pytest.skip("a private mount namespace needs root")
    script = "true"
    args = []
    for i, (source, target) in enumerate(binds):
        script += f' && mount --bind "${2 * i + 1}" "${2 * i + 2}"'
        args += [str(source), str(target)]
    script += " && echo ready && exec sleep 100000"
    holder = desktop.spawn(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", *args],
                           stdout=subprocess.PIPE, text=True)
    if holder.stdout.readline().strip() != "ready":
        pytest.fail("the private mount namespace could not be set up")
    return holder.pid


def inside(ns_pid, argv):
    # nsenter runs the program in place: the process is the program itself.
    return argv if ns_pid is None else ["nsenter", "-t", str(ns_pid), "-m", "--", *argv]


class Runs:
    """Starts programs one after another, AT_ONCE at a time, each in a fresh home."""

    def __init__(self, desktop, ns_pid=None):
        self.desktop = desktop
        self.ns_pid = ns_pid
        self.counter = 0
        self.lock = threading.Lock()

    def home(self):
        with self.lock:
            self.counter += 1
            n = self.counter
        home = self.desktop.tmp / f"run{n}"
        data = home / ".local/share/com.ardonix.brivel"
        for sub in (".config", ".cache", ".local/share"):
            (home / sub).mkdir(parents=True)
        env = dict(self.desktop.env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_CACHE_HOME=str(home / ".cache"), XDG_DATA_HOME=str(home / ".local/share"))
        return home, data, env

    def launch(self, home, env):
        log = open(home / "brivel.log", "wb")
        proc = self.desktop.spawn(inside(self.ns_pid, [BRIVEL_BIN]), env=env, stdout=log, stderr=subprocess.STDOUT)
        app = Brivel(self.desktop, proc)
        app.service = f"org.kde.StatusNotifierItem-{proc.pid}-1"

        def menu_ready():
            if proc.poll() is not None:
                pytest.fail(f"the program ended at start with {proc.returncode}: {log_tail(home)}")
            try:
                return app.menu()
            except GLib.Error:
                return None

        wait_for(menu_ready, 30, interval=0.1, what="the tray menu")
        return app


def running(app):
    if app.proc.poll() is not None:
        pytest.fail(f"the program ended by itself with {app.proc.returncode}")
    return True


def log_tail(home):
    try:
        return (home / "brivel.log").read_text(errors="replace")[-3000:]
    except OSError:
        return ""


def quit_many(runs, wait_busy, prepare=None):
    """Runs QUITS programs; each gets its data folder from `prepare(data)`, is started, made busy by
    `wait_busy(app, data)` and quit through the tray menu. Returns [(exit code, home)]."""

    def one(_):
        home, data, env = runs.home()
        if prepare:
            prepare(data)
        app = runs.launch(home, env)
        wait_busy(app, data)
        try:
            app.click("Quit Brivel")
            unanswered = None
        except GLib.Error as e:
            unanswered = e.message  # the click that quits still gets its reply
        try:
            code = app.proc.wait(30)
        except subprocess.TimeoutExpired:
            app.proc.kill()
            code = "no exit within 30 s"
        return (code if unanswered is None else f"{code}, click unanswered: {unanswered}"), home

    with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
        return list(pool.map(one, range(QUITS)))


def assert_all_exit_zero(results, what):
    bad = [(code, log_tail(home)) for code, home in results if code != 0]
    print(f"{what}: {len(results) - len(bad)} of {len(results)} quits ended with exit code 0")
    assert not bad, f"{len(bad)} of {len(results)} quits {what} did not exit 0: {bad[:3]}"


def running_threads(pid):
    """How many threads of the process are running or runnable."""
    count = 0
    for task in pathlib.Path(f"/proc/{pid}/task").glob("*"):
        try:
            stat = (task / "stat").read_text()
        except OSError:
            continue
        if stat[stat.rindex(")") + 2] == "R":
            count += 1
    return count


def shape_model():
    """A random-weight model file of the main model's exact shape and size, made once per build."""
    build = pathlib.Path(BRIVEL_BIN).resolve().parent
    model = build / "test-models" / "main-shape.gguf"
    if model.exists():
        return model
    maker = build / "src" / "brivel_make_model_file"
    llama = subprocess.run(["bash", "-c", f"source '{ROOT}/scripts/llama-env.sh' && echo \"$LLAMA_ROOT\""],
                           capture_output=True, text=True, check=True).stdout.strip()
    model.parent.mkdir(parents=True, exist_ok=True)
    partial = model.with_suffix(f".{os.getpid()}.tmp")
    subprocess.run([str(maker), "--vocab", f"{llama}/src/models/ggml-vocab-qwen2.gguf", "--out", str(partial),
                    "--layers", "24", "--embd", "896", "--heads", "14", "--kv-heads", "2", "--ff", "4864",
                    "--type", "q8_0", "--separate-output", "--seed", "11", "--pad-to", str(MAIN_MODEL_SIZE)],
                   check=True, stdout=subprocess.DEVNULL, timeout=600)
    partial.rename(model)
    return model


def test_quit_during_a_scoring_run_on_a_real_shape_model(desktop, watcher):
    model = shape_model()
    runs = Runs(desktop)
    # A new text every 2 s: each program scores one soon after its page is up.
    other = desktop.spawn([PY, str(WINDOW), "changing", "2000 " + SCORED_TEXT], stdout=subprocess.PIPE, text=True)
    assert other.stdout.readline().strip() == "ready"

    def prepare(data):
        (data / "models").mkdir(parents=True)
        (data / "models" / MAIN_MODEL).symlink_to(model)
        (data / "settings.json").write_text(json.dumps({"model_enabled": True, "careful_enabled": False}))

    def busy(app, data):
        # The reader sends the window's text, the page asks for lm_score, the model loads and the
        # decode spreads over several threads: quit while they run.
        wait_for(lambda: running(app) and running_threads(app.proc.pid) >= 4, 90, interval=0.02,
                 what="the decode threads")
        time.sleep(random.uniform(0, 0.3))

    assert_all_exit_zero(quit_many(runs, busy, prepare), "during a scoring run")


def test_quit_during_a_download_from_a_loopback_https_server(desktop, watcher):
    certs = desktop.tmp / "certs"
    certs.mkdir()

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=certs, check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Brivel test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *ec, "-keyout", "host.key", "-out", "host.csr", "-subj", "/CN=huggingface.co")
    (certs / "host.ext").write_text("subjectAltName=DNS:huggingface.co\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "host.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "host.crt", "-days", "2", "-extfile", "host.ext")
    (certs / "hosts").write_text("127.0.0.1 localhost\n127.0.0.1 huggingface.co\n")
    # The model host's name leads to the loopback server, whose CA is the only one trusted.
    ns = mount_namespace(desktop, [(certs / "hosts", "/etc/hosts"), (certs / "ca.crt", "/etc/ssl/certs/ca-certificates.crt")])
    server = desktop.spawn(inside(ns, [PY, str(SLOW_HTTPS), str(certs / "host.crt"), str(certs / "host.key")]),
                           stdout=subprocess.PIPE, text=True)
    assert server.stdout.readline().strip() == "ready"
    runs = Runs(desktop, ns)

    def busy(app, data):
        app.click("Open Brivel")
        pressed = subprocess.run([PY, str(PAGE), str(app.proc.pid), "press", "On-device", "Download model"],
                                 env=desktop.env, capture_output=True, text=True, timeout=90)
        assert '"Download model' in pressed.stdout, pressed.stderr
        part = data / "models" / f"{MAIN_MODEL}.part"
        # Bytes arrive: the download thread is inside the transfer and sends progress events.
        sizes = []

        def growing():
            sizes.append(part.stat().st_size if part.exists() else 0)
            return len(sizes) > 2 and sizes[-1] > sizes[-3] > 0

        wait_for(lambda: running(app) and growing(), 30, interval=0.1, what="the download to receive bytes")
        time.sleep(random.uniform(0, 0.4))

    assert_all_exit_zero(quit_many(runs, busy), "during a download")


def test_quit_while_the_foreground_text_keeps_changing(desktop, watcher):
    runs = Runs(desktop)
    other = desktop.spawn([PY, str(WINDOW), "changing", "100"], stdout=subprocess.PIPE, text=True)
    assert other.stdout.readline().strip() == "ready"

    def busy(app, data):
        # Every reader cycle (a 1.5 s pause, then the reading) sends a new front-text, which the page
        # scores and turns into a new tooltip. The click is timed so that the loop ends about when
        # the next one is sent.
        monitor = subprocess.Popen(["dbus-monitor", "--address", desktop.bus_address,
                                    f"type='signal',member='NewToolTip',sender='{app.service}'"],
                                   stdout=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            heard = b""
            while True:
                ready, _, _ = select.select([monitor.stdout], [], [], 0.2)
                heard += os.read(monitor.stdout.fileno(), 65536) if ready else b""
                if b"member=NewToolTip" in heard:
                    break
                running(app)
                assert time.monotonic() < deadline, "no reading of the changing window"
        finally:
            monitor.kill()
            monitor.wait()
        time.sleep(random.uniform(1.1, 1.6))

    assert_all_exit_zero(quit_many(runs, busy), "while the foreground text changes")


def reader_helpers(pid):
    """{pid: start time} of the program's reader helpers (its children named brivel-reader)."""
    found = {}
    for entry in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if stat[stat.index("(") + 1:stat.rindex(")")] == "brivel-reader" and int(fields[1]) == pid:
            found[int(entry.name)] = fields[19]
    return found


PF_EXITING, PF_SIGNALED = 0x4, 0x400


def helper_ending(pid, started):
    """Whether the helper has ended or is ending: gone (or its pid reused), a zombie, killed and not
    yet gone (SIGKILL pending, or on its way out)."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return True
    fields = stat[stat.rindex(")") + 2:].split()
    if fields[19] != started or fields[0] in "ZX":
        return True
    if int(fields[6]) & (PF_EXITING | PF_SIGNALED):
        return True
    pending = [int(line.split()[1], 16) for line in status.splitlines() if line.startswith(("SigPnd:", "ShdPnd:"))]
    return any(mask & (1 << (signal.SIGKILL - 1)) for mask in pending)


def helper_state(pid):
    stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    return stat[stat.rindex(")") + 2], pathlib.Path(f"/proc/{pid}/syscall").read_text().split()[0]


@pytest.mark.parametrize("state", ["waiting", "stopped", "in a call to a hung window", "stopped after a restart"])
def test_quit_ends_the_reader_helper_whatever_it_is_doing(desktop, watcher, launch_brivel, state):
    if state == "in a call to a hung window":
        # In front, a window that stops answering 1.5 s after it is ready, for longer than the test.
        hung = desktop.spawn([PY, str(WINDOW), "slow", "600"], stdout=subprocess.PIPE, text=True)
        assert hung.stdout.readline().strip() == "ready"
        assert hung.stdout.readline().strip() == "hanging"
    app = launch_brivel(desktop, watcher)
    helpers = wait_for(lambda: running(app) and reader_helpers(app.proc.pid), 60, what="the reader's helper")
    try:
        if state == "stopped after a restart":
            # Started again at the next cycle after it died.
            os.kill(next(iter(helpers)), signal.SIGKILL)
            helpers = wait_for(lambda: running(app) and {p: s for p, s in reader_helpers(app.proc.pid).items()
                                                         if p not in helpers}, 60, what="a new helper")
        (pid, started), = helpers.items()
        if state.startswith("stopped"):
            os.kill(pid, signal.SIGSTOP)
            wait_for(lambda: helper_state(pid)[0] == "T", 30, what="the helper to stop")
        elif state == "in a call to a hung window":
            # Its AT-SPI calls wait in poll() (syscall 7); between readings it waits in read() (0).
            wait_for(lambda: helper_state(pid)[1] == "7", 30, interval=0.01, what="the helper in a call")
        else:
            wait_for(lambda: helper_state(pid) == ("S", "0"), 30, what="the helper waiting for a request")
        clicked = time.monotonic()
        app.click("Quit Brivel")
        assert app.wait_exit(30) == 0
        exited = time.monotonic()
        # Killed as the program ended, not later. A killed process passes through a few instructions
        # that show none of the signs: a second look a moment later sees it on its way out.
        ending = helper_ending(pid, started)
        if not ending:
            time.sleep(0.05)
            ending = helper_ending(pid, started)
        print(f"helper {state}: the program ended {exited - clicked:.2f} s after Quit; the helper "
              f"{'was ending' if ending else 'was left running'}")
        assert ending, f"the helper ({state}) outlived the program"
        wait_for(lambda: helper_ending(pid, started), 30, what="the helper to end")
    finally:
        for pid, started in reader_helpers(app.proc.pid).items() if app.proc.poll() is None else []:
            os.kill(pid, signal.SIGKILL)
        for pid, started in helpers.items():
            if not helper_ending(pid, started):
                os.kill(pid, signal.SIGKILL)


class DelayingBus:
    """A unix socket in front of the session bus that hands on every message (every piece of bytes,
    in order) `delay` seconds late, each way: a session bus that has become very slow."""

    def __init__(self, desktop, delay):
        self.delay = delay
        self.target = desktop.bus_address.split("unix:path=", 1)[1].split(",", 1)[0]
        self.path = str(desktop.tmp / "slow-bus")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(16)
        self.address = f"unix:path={self.path}"
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.target)
            for source, sink in ((client, server), (server, client)):
                self._pump(source, sink)

    def _pump(self, source, sink):
        waiting = queue.Queue()

        def read():
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                waiting.put((time.monotonic() + self.delay, data))
                if not data:
                    return

        def write():
            while True:
                due, data = waiting.get()
                time.sleep(max(0.0, due - time.monotonic()))
                try:
                    if not data:
                        sink.shutdown(2)
                        return
                    sink.sendall(data)
                except OSError:
                    return

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()

    def close(self):
        self.listener.close()


def test_a_slow_session_bus_neither_ends_nor_freezes_the_start(desktop, watcher):
    bus = DelayingBus(desktop, 1.6)
    try:
        log = open(desktop.tmp / "brivel.log", "wb")
        proc = desktop.spawn([BRIVEL_BIN], env=dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address),
                             stdout=log, stderr=subprocess.STDOUT)
        app = Brivel(desktop, proc)
        started = time.monotonic()
        def shown():
            running(app)
            main = app.window("main")
            return main is not None and main.mapped()

        # Nothing confirms the icon for a long while: the program starts as without a tray host...
        wait_for(shown, 300, interval=0.2, what="the main window")
        print(f"main window shown {time.monotonic() - started:.1f} s after start")
        # ...and registers once the bus lets it.
        registered, app.service, _ = watcher.wait_registered(300)
        print(f"registered {registered - started:.1f} s after start")
        app.click("Quit Brivel")
        assert app.wait_exit(120) == 0
    finally:
        bus.close()
