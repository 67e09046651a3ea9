"""Whole program: the real binary reads another application's window and its reading reaches the
tray tooltip. Uses the shared desktop fixtures (conftest.py) and the reader tests' GTK window."""
import subprocess
import time
from pathlib import Path

from conftest import PY, wait_for

WINDOW = Path(__file__).resolve().parent / "test_reader_support" / "window.py"
TEXT = ("The committee met on Tuesday to review the budget for the coming year and agreed that the "
        "library should stay open later on weekdays while the old reading room is repaired before winter, as the members had hoped it would.")


def test_foreground_window_reaches_the_tooltip(desktop, watcher, launch_brivel):
    assert len(TEXT.split()) == 40
    brivel = launch_brivel(desktop, watcher)
    # Nothing else is on screen: a few reader cycles pass and no reading is made.
    time.sleep(3.5)
    assert brivel.tooltip() == "Brivel"

    other = desktop.spawn([PY, str(WINDOW), "text", TEXT], stdout=subprocess.PIPE, text=True)
    assert other.stdout.readline().strip() == "ready"
    shown = time.monotonic()
    tooltip = wait_for(lambda: brivel.tooltip() if brivel.tooltip() != "Brivel" else None, 5,
                       what="the tooltip to show a reading of the other window")
    assert tooltip.startswith("Brivel: ")
    print(f"tooltip {tooltip!r} {time.monotonic() - shown:.2f} s after the window became active")
    assert brivel.proc.poll() is None
