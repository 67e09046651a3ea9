"""The tray's "Saved Samples…" shows the main window with the saved-samples dialog open, listing what
the samples file holds; the dialog's "Show in Finder" reaches the file manager over D-Bus. The page
is read through AT-SPI (test_samples_support/page_tree.py), run inside the test's own session."""
import json
import os
import select
import signal
import stat
import subprocess
import time
from pathlib import Path

import pytest

from conftest import PY, wait_for

SUPPORT = Path(__file__).resolve().parent / "test_samples_support"
SAMPLE = {
    "id": "1764400000000-0a0b0c0d",
    "ts": 1764400000000,
    "source": "Mail",
    "reading": "high",
    "correction": "low",
    "text": "Lunch moved to Friday at noon,\nsee you there.",
    "flags": [],
    "scorer": "style",
}
PREVIEW = "Lunch moved to Friday at noon, see you there."
# A line whose flags are nested 100,000 deep is a bad line: skipped, and the program lives on.
DEEP_LINE = ('{"id":"deep","ts":1764400000001,"source":"Mail","reading":"high","correction":"low","text":"Too deep",'
             '"flags":' + "[" * 100_000 + "]" * 100_000 + "}")


def page_nodes(desktop, pid):
    """[(role, name)] of every accessible node of the process, its page included."""
    out = subprocess.run([PY, str(SUPPORT / "page_tree.py"), str(pid)], env=desktop.env, capture_output=True,
                         text=True, timeout=60)
    return [tuple(json.loads(line)[1:]) for line in out.stdout.splitlines() if line.strip()]


def wait_for_node(desktop, pid, role, name, timeout=30):
    def check():
        nodes = page_nodes(desktop, pid)
        return nodes if (role, name) in nodes else None

    return wait_for(check, timeout, interval=0.5, what=f"{role} {name!r} in the accessibility tree")


def read_line(proc, timeout):
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    return proc.stdout.readline().strip() if ready else None


def test_saved_samples_opens_the_main_window_with_the_dialog(desktop, watcher, launch_brivel):
    feedback = desktop.data_folder / "feedback"
    feedback.mkdir(parents=True, mode=0o700)
    content = DEEP_LINE + "\n" + json.dumps(SAMPLE, separators=(",", ":")) + "\n"
    (feedback / "samples.jsonl").write_text(content)

    app = launch_brivel(desktop, watcher)
    wait_for(lambda: app.window("main"), what="the main window to exist")

    # Opened plainly, the window shows no dialog.
    app.click("Open Brivel")
    main = app.wait_window("main", mapped=True)
    nodes = wait_for_node(desktop, app.proc.pid, "push button", "Samples")
    assert ("dialog", "Saved samples") not in nodes
    main.close()
    app.wait_window("main", mapped=False)

    app.click("Saved Samples\u2026")
    app.wait_window("main", mapped=True)
    nodes = wait_for_node(desktop, app.proc.pid, "dialog", "Saved samples")
    assert ("push button", PREVIEW) in nodes, "the saved sample is listed"
    assert ("push button", "Too deep") not in nodes
    assert ("push button", "Show in Finder") in nodes
    desktop.screenshot(desktop.tmp / "saved-samples.png")

    # "Show in Finder" asks the file manager to show the samples file.
    manager = desktop.spawn([PY, str(SUPPORT / "file_manager.py")], stdout=subprocess.PIPE, text=True)
    assert read_line(manager, 10) == "ready"
    pressed = subprocess.run([PY, str(SUPPORT / "page_tree.py"), str(app.proc.pid), "press", "Show in Finder"],
                             env=desktop.env, capture_output=True, text=True, timeout=60)
    assert pressed.stdout.strip() == "pressed"
    assert read_line(manager, 10) == f"ShowItems {(feedback / 'samples.jsonl').as_uri()}"

    # The file is as it was: listing and revealing write nothing.
    assert (feedback / "samples.jsonl").read_text() == content
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def score_and_open_the_picker(desktop, app):
    """Scores a text in the main window and opens "This was wrong"; gives a band other than the reading's."""
    from test_views import TEXT, page_a11y

    app.click("Open Brivel")
    app.wait_window("main", mapped=True)
    reading = page_a11y(desktop, app, "score", TEXT)
    page_a11y(desktop, app, "press", "This was wrong")
    return TEXT, "Low" if reading["band"] != "Low" else "High"


def buttons(desktop, app):
    from test_views import page_a11y

    return [name for page in page_a11y(desktop, app, "pages") for role, name, _ in page if role == "push button"]


def press_until_saved(desktop, app, band, samples):
    """Presses the band until the sample is in the file; a press while an earlier save runs is ignored."""
    from test_views import page_a11y

    for _ in range(3):
        page_a11y(desktop, app, "press", band)
        until = time.monotonic() + 10
        while time.monotonic() < until:
            if samples.is_file() and samples.read_text().endswith("\n"):
                return saved_lines(samples)
            time.sleep(0.2)
    pytest.fail("the sample never reached the file")


def saved_lines(samples):
    return [json.loads(line) for line in samples.read_text().splitlines()]


@pytest.mark.parametrize("make", [
    pytest.param(lambda p: os.mkfifo(p, 0o600), id="pipe"),
    pytest.param(lambda p: p.symlink_to("/dev/null"), id="link-to-dev-null"),
])
def test_a_save_into_a_pipe_or_dev_null_fails_and_loses_nothing(desktop, watcher, launch_brivel, make):
    samples = desktop.data_folder / "feedback" / "samples.jsonl"
    samples.parent.mkdir(parents=True, mode=0o700)
    make(samples)
    app = launch_brivel(desktop, watcher)
    text, band = score_and_open_the_picker(desktop, app)
    from test_views import page_a11y

    page_a11y(desktop, app, "press", band)
    # A save answered as done shows "Saved, thanks" for 2 s and then closes the picker; a failed one
    # leaves the picker open. What is at the path stays as it was.
    time.sleep(3)
    shown = buttons(desktop, app)
    assert band in shown and "This was wrong" not in shown, "a save that stored nothing was answered as saved"
    assert not samples.is_file() and (samples.is_symlink() or stat.S_ISFIFO(samples.stat().st_mode))
    assert app.tooltip().startswith("Brivel")

    # Once a plain file can be written, the same picker saves.
    samples.unlink()
    [saved] = press_until_saved(desktop, app, band, samples)
    assert (saved["text"], saved["correction"]) == (text, band.lower())
    wait_for(lambda: "This was wrong" in buttons(desktop, app), 20, what="the page to take the save as done")
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


HOLD_LOCK = """
import fcntl, os, signal, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX)
print("locked", flush=True)
os.kill(os.getpid(), signal.SIGSTOP)
"""


def test_a_stopped_instance_holding_the_samples_lock_freezes_nothing(desktop, watcher, launch_brivel):
    feedback = desktop.data_folder / "feedback"
    feedback.mkdir(parents=True, mode=0o700)
    holder = desktop.spawn([PY, "-c", HOLD_LOCK, str(feedback / ".samples.lock")], stdout=subprocess.PIPE, text=True)
    assert read_line(holder, 10) == "locked"
    wait_for(lambda: Path(f"/proc/{holder.pid}/stat").read_text().split(") ")[1].startswith("T"),
             what="the lock holder to stop")

    app = launch_brivel(desktop, watcher)
    text, band = score_and_open_the_picker(desktop, app)
    from test_views import page_a11y

    page_a11y(desktop, app, "press", band)
    # While the save waits for the lock, the main thread answers the tray at once (each call fails
    # after 5 s; before, the window froze for 10 s per attempt).
    slowest, until = 0.0, time.monotonic() + 3
    while time.monotonic() < until:
        started = time.monotonic()
        app.tooltip()
        slowest = max(slowest, time.monotonic() - started)
        time.sleep(0.1)
    print(f"slowest tray answer while the save waited for the lock: {slowest * 1000:.0f} ms")
    assert not (feedback / "samples.jsonl").exists()

    # The holder goes away: the waiting save is carried out and answered.
    os.kill(holder.pid, signal.SIGKILL)
    holder.wait(10)
    samples = feedback / "samples.jsonl"
    wait_for(lambda: samples.is_file() and samples.read_text().endswith("\n"), 20, what="the waiting save")
    [saved] = saved_lines(samples)
    assert (saved["text"], saved["correction"]) == (text, band.lower())
    wait_for(lambda: "This was wrong" in buttons(desktop, app), 20, what="the page to take the save as done")
    app.click("Quit Brivel")
    assert app.wait_exit() == 0


def test_a_start_removes_what_killed_writes_left(desktop, watcher, launch_brivel):
    """A rewrite or a settings write killed mid-way leaves a temporary as big as its file; the next
    start removes those whose writer is gone, and leaves a live writer's and anything but ours."""
    feedback = desktop.data_folder / "feedback"
    feedback.mkdir(parents=True, mode=0o700)
    ended = subprocess.Popen(["true"])
    ended.wait()
    live = subprocess.Popen(["sleep", "600"])
    try:
        stale = [feedback / f".samples.tmp.{ended.pid}", desktop.data_folder / f".settings.json.{ended.pid}.tmp"]
        kept = [feedback / f".samples.tmp.{live.pid}", desktop.data_folder / f".settings.json.{live.pid}.tmp",
                feedback / "notes.txt"]
        for path in stale + kept:
            path.write_bytes(b"x" * 65536)
        samples = feedback / "samples.jsonl"
        samples.write_text(json.dumps(SAMPLE, separators=(",", ":")) + "\n")

        app = launch_brivel(desktop, watcher)
        assert [p.name for p in stale if p.exists()] == []
        assert [p.name for p in kept if not p.exists()] == []
        assert json.loads(samples.read_text()) == SAMPLE
        app.click("Quit Brivel")
        assert app.wait_exit() == 0
    finally:
        live.kill()
        live.wait()
