"""The tray's "Saved Samples…" shows the main window with the saved-samples dialog open, listing what
the samples file holds; the dialog's "Show in Finder" reaches the file manager over D-Bus. The page
is read through AT-SPI (test_samples_support/page_tree.py), run inside the test's own session."""
import json
import select
import subprocess
from pathlib import Path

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
