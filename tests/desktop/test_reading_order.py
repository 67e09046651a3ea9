"""Real drags of a long file and, right after it, a short one: the long file is read on the page's
worker and finishes last, yet the window, the gauge and the tray end on the short file."""
import os
import time

from conftest import wait_for
from test_drops import drag, drop_point, page_of, show_gauge, start
from test_views import TEXT

BANDS = ("Low", "Mixed", "High")


def cpu_ticks(pid):
    """CPU time used so far by the process and everything it started (the web processes, with all
    their threads, the page's worker among them), in clock ticks."""
    stats = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # Fields after the command name: state, ppid, ... utime and stime are the 12th and 13th.
        fields = stat[stat.rindex(")") + 2:].split()
        stats[int(entry)] = (int(fields[1]), int(fields[11]) + int(fields[12]))
    total, family = 0, {pid}
    grew = True
    while grew:
        grew = False
        for p, (parent, _) in stats.items():
            if parent in family and p not in family:
                family.add(p)
                grew = True
    for p in family:
        total += stats.get(p, (0, 0))[1]
    return total


def wait_until_idle(pid, window=4.0, timeout=900):
    """Waits until the program and its web processes use under 1% of one processor over `window`
    seconds: whatever scoring or drawing was under way has ended."""
    hz = os.sysconf("SC_CLK_TCK")
    deadline = time.monotonic() + timeout
    before = cpu_ticks(pid)
    while time.monotonic() < deadline:
        time.sleep(window)
        now = cpu_ticks(pid)
        if (now - before) / hz < 0.01 * window:
            return
        before = now
    raise AssertionError(f"the program was still busy after {timeout} s")


def test_a_15_mb_file_then_a_small_file_dropped_at_once_ends_showing_the_small_file(request):
    desktop, app, main = start(request)
    gauge = show_gauge(desktop, app)
    first_line = "Fifteen megabytes of meeting notes, kept in one long file."
    big = desktop.tmp / "all-notes.txt"
    body = (TEXT + "\n\n") * (15_000_000 // (len(TEXT) + 2) + 1)
    big.write_text(first_line + "\n\n" + body[: 15_000_000 - len(first_line) - 2], encoding="utf-8")
    assert big.stat().st_size == 15_000_000
    small = desktop.tmp / "short-note.txt"
    # Over 80 words, so the gauge names its source rather than its low confidence.
    note = ("We met at the market on Tuesday and Sam bought three pears and a loaf of rye bread for later. "
            "It rained the whole way back, so we waited under the bridge by the old mill with two dogs and a "
            "man selling umbrellas nobody wanted. Sam thinks the bakery on Elm Street shuts at six now, which "
            "would explain why the door was locked last week. I still owe him four pounds for the cheese, "
            "and he keeps reminding me every time we pass the stall.")
    small.write_text(note, encoding="utf-8")

    # The second drag starts as soon as the first has ended, long before the first file is scored.
    point = drop_point(main, avoid=gauge)
    assert drag(desktop, point, "--file", str(big))["result"] == "dropped"
    assert drag(desktop, point, "--file", str(small))["result"] == "dropped"
    wait_for(lambda: (p := page_of(desktop, app, True)) and small.name in p["texts"], 300, interval=1,
             what="the small file's reading")

    # Asking the page over AT-SPI keeps it busy, so nothing is asked until the long file is done.
    wait_until_idle(app.proc.pid)
    shown = page_of(desktop, app, True)
    names = [t for t in shown["texts"] if t.endswith(".txt")]
    assert names == [small.name], names
    assert any(note[:60] in t for t in shown["texts"])
    assert not any(first_line in t for t in shown["texts"])
    band = next(t for t in shown["texts"] if t in BANDS)
    assert app.tooltip() == f"Brivel: {band}"
    in_gauge = page_of(desktop, app, False)["texts"]
    assert [t for t in in_gauge if t.endswith(".txt")] == [small.name], in_gauge
    assert band in in_gauge

    app.click("Quit Brivel")
    assert app.wait_exit() == 0
