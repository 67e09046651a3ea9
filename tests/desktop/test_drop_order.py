"""Real drags of a file that is slow to read and of a text or another file dropped while it is still
being read: the main window, the gauge and the tray end on the drop made last, whichever is ready
first. The slow file lies on a file system of the test's own (held_file_fs.py) whose reads wait
until the test lets them go, so the order does not hang on how loaded the machine is."""
import pytest

from conftest import PY, wait_for
from test_drops import HERE, drag, drop_point, page_of, show_gauge, start
from test_reading_order import wait_until_idle
from test_views import TEXT

HELD = "held-minutes.txt"
HELD_FIRST_LINE = "Minutes of the planning meeting, kept on the shared drive."
# Over 80 words, so the gauge names its source rather than its low confidence.
NOTE = ("We met at the market on Tuesday and Sam bought three pears and a loaf of rye bread for later. "
        "It rained the whole way back, so we waited under the bridge by the old mill with two dogs and a "
        "man selling umbrellas nobody wanted. Sam thinks the bakery on Elm Street shuts at six now, which "
        "would explain why the door was locked last week. I still owe him four pounds for the cheese, "
        "and he keeps reminding me every time we pass the stall.")
NOTE_FILE = "short-note.txt"


@pytest.mark.parametrize("first, second, shown", [
    ("held file", "text", "Dropped text"),
    ("held file", "file", NOTE_FILE),
    # The other way round: the file dropped last is shown once it is read.
    ("text", "held file", HELD),
])
def test_the_drop_made_last_is_shown_whichever_is_read_first(request, first, second, shown):
    desktop = request.getfixturevalue("desktop")
    control = desktop.tmp / "held"
    control.mkdir()
    (control / "content").write_text(HELD_FIRST_LINE + "\n\n" + TEXT, encoding="utf-8")
    share = desktop.tmp / "share"
    share.mkdir()
    wrap = ["unshare", "-m", PY, str(HERE / "held_file_fs.py"), str(share), HELD, str(control / "content"), "--"]
    desktop, app, main = start(request, wrap)
    gauge = show_gauge(desktop, app)
    point = drop_point(main, avoid=gauge)
    note_file = desktop.tmp / NOTE_FILE
    note_file.write_text(NOTE, encoding="utf-8")

    def events():
        path = control / "events"
        return path.read_text().split() if path.exists() else []

    def shows(label, words):
        page = page_of(desktop, app, True)
        return page is not None and label in page["texts"] and any(words in t for t in page["texts"]) and page

    drops = {"held file": ("--file", str(share / HELD)), "text": ("--text", NOTE), "file": ("--file", str(note_file))}
    labels = {"held file": HELD, "text": "Dropped text", "file": NOTE_FILE}
    for what in (first, second):
        assert drag(desktop, point, *drops[what])["result"] == "dropped"
        if what == "held file":
            wait_for(lambda: "read" in events(), 120, interval=0.2, what="the held file's read")
        else:
            wait_for(lambda: shows(labels[what], NOTE[:60]), 120, interval=0.5, what=f"the reading of the {what}")
    assert "end" not in events(), "the held file was read before it was let go"

    (control / "release").touch()
    wait_for(lambda: "end" in events(), 120, interval=0.2, what="the held file's read to end")
    # Whatever the held file's outcome set going has ended.
    wait_until_idle(app.proc.pid)

    words = HELD_FIRST_LINE if shown == HELD else NOTE[:60]
    page = wait_for(lambda: shows(shown, words), 120, interval=0.5, what=f"the main window to show {shown}")
    other = NOTE[:60] if shown == HELD else HELD_FIRST_LINE
    assert not any(other in t for t in page["texts"]), "the main window shows the other drop's text"
    assert [t for t in page["texts"] if t in labels.values()] == [shown], page["texts"][:20]
    band = next(t for t in page["texts"] if t in ("Low", "Mixed", "High"))
    assert app.tooltip() == f"Brivel: {band}"
    in_gauge = page_of(desktop, app, False)["texts"]
    assert [t for t in in_gauge if t in labels.values()] == [shown], in_gauge
    assert band in in_gauge

    app.click("Quit Brivel")
    assert app.wait_exit() == 0
