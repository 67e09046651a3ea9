"""Reader benchmark (not a test): how long one reading of the foreground window takes when it is a
WebKitGTK page of about 10,000 words (paragraphs with links, as a long article or mail thread), beside
a page of about 100 words read the same way in the same session.

  /usr/bin/python3 bench/reader_webkit.py [readings] [--reference PROBE] [--stable-only] [--select-all-only]
      [--epiphany-only]
      (default 10 readings; needs build/src/brivel_reader_probe; --stable-only: the last two parts alone)

Runs under its own Xvfb and D-Bus session. Prints, for each page, the median and spread of one
reading (foreground window, window element, focused element, both walks, the cut), the bytes read,
and the large page's ratio to the small one and to the walks' 800 ms budget; then the load average.
--reference PROBE: another build's probe (an older reader) reads the large page too, in batches
taken in turn with this build's on the same window, so that both meet the same load; prints both
medians and their ratio. Then the same with both builds' reader helpers (brivel-reader, beside the
probe's folder), each started once and asked for one reading per request, as the program runs its
reader: a probe is a new client at every batch, the program's helper lives as long as the program.
Prints their medians, means and ratios.
Then a page of 3,000 paragraphs of 12 words whose paragraph 2,990 the user selects with a triple
click: this build's reader helper reads it, and the median and largest reading (ms) are printed
beside the 800 ms budget, with how many readings were the selected paragraph alone.
Last, stable readings: pages of 3,000 and 20,000 paragraphs, unchanged, each read 10 times 1.5 s
apart (as the program's reader cycles) by a reader helper started for it, with the machine idle and
then loaded to twice its cores by busy loops this script starts; for each: the different texts among
the readings (goal 1), the empty ones (goal 0), the readings that gave nothing yet (a walk that has
not gone through, nothing sent), the first reading's time, the median and worst time. Then the same
3,000-paragraph page with paragraph 2,990 selected (by the page's script, or by a triple click)
before the helper starts: the reading at which the selection is first read, and the first reading's
time. With --reference, the reference build's helper is measured the same way beside this build's.
Then select-all (Ctrl+A) on pages of 3,000 and 20,000 paragraphs, the selection left as it is, read
10 times 1.5 s apart by a reader helper started for it, idle and loaded as above: the different texts
among the readings (goal 1), the selections among them, the readings that gave nothing yet, the median
and worst time (--select-all-only: this part alone).
Last, Epiphany (Debian's epiphany-browser) showing the 3,000-paragraph page with a field before
paragraph 2,990 focused, or that paragraph selected, by the page's script before a reader helper starts,
a fresh Epiphany for each helper and load, so that the helper is the page's first accessibility client:
the reading at which the field or the selection is first read, the first reading's time and the median
(--epiphany-only: this part alone).
"""
import json
import os
import pathlib
import random
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "desktop"))
from conftest import PY, Desktop  # noqa: E402
from x_click import triple_click  # noqa: E402
from test_reader import BusyLoops, EpiphanyPage, press_keys  # noqa: E402

PROBE = pathlib.Path(os.environ.get("BRIVEL_BUILD_DIR", ROOT / "build")) / "src" / "brivel_reader_probe"
WEB_WINDOW = ROOT / "tests" / "desktop" / "test_reader_support" / "web_window.py"
WORDS = ("the committee review budget coming year agreed library should stay open later weekdays while "
         "reading room repaired before winter members hoped would council announced plans improve public "
         "transport network across region including frequent services between neighbourhoods residents "
         "expressed concerns about construction noise during summer months").split()


def page(words, seed=7):
    rng = random.Random(seed)
    paragraphs, count = [], 0
    while count < words:
        n = min(rng.randint(60, 120), words - count)
        chosen = [rng.choice(WORDS) for _ in range(n)]
        chosen[n // 2] = f"<a href='#p{len(paragraphs)}'>{chosen[n // 2]}</a>"
        paragraphs.append(" ".join(chosen).capitalize() + ".")
        count += n
    body = "".join(f"<p>{p}</p>" for p in paragraphs)
    return f"<html><head><title>Article</title></head><body><h1>Article</h1>{body}</body></html>"


def timed(desktop, probe, readings):
    out = subprocess.run([str(probe), "timed", str(readings)], env=desktop.env, capture_output=True, text=True,
                         timeout=600)
    return [json.loads(line) for line in out.stdout.splitlines()]


def helper_of(probe):
    return probe.parent.parent / "brivel-reader"


def helper_turns(desktop, helpers, readings):
    """Readings (ms each) from long-lived reader helpers, in batches of 4 taken in turn."""
    procs = {name: desktop.spawn([str(path), "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
             for name, path in helpers}

    def read(name):
        proc = procs[name]
        before = time.monotonic()
        proc.stdin.write("\n")
        proc.stdin.flush()
        line = proc.stdout.readline()
        ms = (time.monotonic() - before) * 1000
        if json.loads(line or "null") is None:
            raise SystemExit(f"the {name} helper read nothing")
        return ms

    try:
        for name in procs:
            for _ in range(4):
                read(name)  # a new client's first readings
        turns = {name: [] for name in procs}
        order = list(procs)
        for _ in range(readings):
            for name in order:
                turns[name].extend(read(name) for _ in range(4))
            order.reverse()
        return turns
    finally:
        for proc in procs.values():
            proc.stdin.close()
            proc.wait(30)


def start_window(desktop, path, tries=3):
    """The WebKit window showing `path`, active; a window that never says so is started again."""
    for _ in range(tries):
        web = desktop.spawn([PY, str(WEB_WINDOW), str(path)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
        if select.select([web.stdout], [], [], 30)[0] and web.stdout.readline().strip() == "ready":
            return web
        web.kill()
        web.wait(10)
    raise SystemExit("the WebKit window did not come up")


def measure(desktop, html, readings, reference=None):
    """This build's readings of the page (ms each, bytes of the last); with a reference probe, also
    batches of both in turn, each batch's first reading (a new client's) left out."""
    path = desktop.tmp / "page.html"
    path.write_text(html)
    web = start_window(desktop, path)
    try:
        timed(desktop, PROBE, 2)  # warm up
        lines = timed(desktop, PROBE, readings)
        turns, helpers = {}, {}
        if reference:
            order = [("reference", reference), ("this build", PROBE)]
            for _ in range(readings):
                for name, probe in order:
                    turns.setdefault(name, []).extend(line["ms"] for line in timed(desktop, probe, 4)[1:])
                order.reverse()  # neither always follows the other
            helpers = helper_turns(desktop, [(name, helper_of(probe)) for name, probe in order], readings)
        return [line["ms"] for line in lines], lines[-1]["bytes"], turns, helpers
    finally:
        web.terminate()
        web.wait(10)


def selected_far_down(desktop, readings):
    """This build's helper reading the 3,000-paragraph page with paragraph 2,990 selected: ms of each
    reading and how many were that paragraph alone, as kind "selection"."""
    path = desktop.tmp / "long.html"
    path.write_text(paragraphs(3000))
    web = start_window(desktop, path)
    helper = desktop.spawn([str(helper_of(PROBE)), "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def read():
        before = time.monotonic()
        helper.stdin.write("\n")
        helper.stdin.flush()
        line = helper.stdout.readline()
        return (time.monotonic() - before) * 1000, json.loads(line or "null")

    try:
        read()
        triple_click(desktop.env, web.pid, "Paragraph 2990 ")
        time.sleep(1)
        read()  # the reading after the click
        times, alone = [], 0
        for _ in range(readings):
            ms, front = read()
            times.append(ms)
            alone += bool(front and front["kind"] == "selection" and front["text"].startswith("Paragraph 2990 ")
                          and front["text"].count("\n") == 1)
        return times, alone
    finally:
        helper.stdin.close()
        helper.wait(30)
        web.terminate()
        web.wait(10)


def paragraphs(count, script=""):
    """`count` paragraphs of 12 words, shown from paragraph 2,990 on (or the last); `script` runs at load."""
    words = WORDS[:12]
    body = "".join(f"<p>Paragraph {i} {' '.join(words[(i + k) % 12] for k in range(10))}.</p>" for i in range(count))
    show = f"document.querySelectorAll('p')[{min(2990, count - 1)}].scrollIntoView(); {script}"
    return f"<html><head><title>Long</title><script>addEventListener('load', () => {{ {show} }})</script></head>" \
           f"<body>{body}</body></html>"


def each_load(helpers):
    """Each helper with the machine idle, then with it loaded to twice its cores: (load, name, helper)."""
    for load in ("idle", "loaded"):
        busy = BusyLoops() if load == "loaded" else None
        try:
            for name, helper in helpers:
                yield load, name, helper
        finally:
            if busy:
                busy.stop()


def helper_readings(desktop, helper, readings, pause=1.5):
    """A freshly started reader helper's readings of the window in front: (ms, reading or None) each."""
    proc = desktop.spawn([str(helper), "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    out = []
    try:
        for i in range(readings):
            if i:
                time.sleep(pause)
            before = time.monotonic()
            proc.stdin.write("\n")
            proc.stdin.flush()
            line = proc.stdout.readline()
            out.append(((time.monotonic() - before) * 1000, json.loads(line or "null")))
    finally:
        proc.stdin.close()
        proc.wait(60)
    return out


def stable_readings(desktop, helpers, readings):
    """Each page idle and loaded, read by each helper: the figures of the unchanged page."""
    for count in (3000, 20000):
        path = desktop.tmp / f"p{count}.html"
        path.write_text(paragraphs(count))
        web = start_window(desktop, path)
        try:
            for load, name, helper in each_load(helpers):
                got = helper_readings(desktop, helper, readings)
                times = [ms for ms, _ in got]
                texts = [front["text"] for _, front in got if front is not None]
                empty = sum(not text.strip() for text in texts)
                print(f"{count:>6} paragraphs, {load:>6}, {name:>10}: {len(set(texts))} different texts, "
                      f"{empty} empty, {readings - len(texts)} nothing yet of {readings} readings; "
                      f"first {times[0]:.0f} ms, median {statistics.median(times):.0f} ms, "
                      f"worst {max(times):.0f} ms; load {open('/proc/loadavg').read().split()[0]}")
        finally:
            web.terminate()
            web.wait(10)


def early_selection(desktop, helpers, readings):
    """Paragraph 2,990 of 3,000 selected before the helper starts: the reading that first reads it."""
    words = WORDS[:12]
    chosen = f"Paragraph 2990 {' '.join(words[(2990 + k) % 12] for k in range(10))}.\n"
    select = ("const r = document.createRange(); r.selectNodeContents(document.querySelectorAll('p')[2990]); "
              "getSelection().removeAllRanges(); getSelection().addRange(r);")
    for how in ("script", "triple click"):
        path = desktop.tmp / "selected.html"
        path.write_text(paragraphs(3000, select if how == "script" else ""))
        web = start_window(desktop, path)
        try:
            if how == "triple click":
                triple_click(desktop.env, web.pid, "Paragraph 2990 ")
            for load, name, helper in each_load(helpers):
                got = helper_readings(desktop, helper, readings)
                found = [i + 1 for i, (_, front) in enumerate(got)
                         if front and (front["kind"], front["text"]) == ("selection", chosen)]
                print(f"selected by {how:>12}, {load:>6}, {name:>10}: first read at reading "
                      f"{found[0] if found else 'never'} of {readings}, {len(found)} readings read it; "
                      f"first reading {got[0][0]:.0f} ms, median {statistics.median(ms for ms, _ in got):.0f} ms")
        finally:
            web.terminate()
            web.wait(10)


def select_all_readings(desktop, helpers, readings):
    """Each page with all of it selected, idle and loaded, read by each helper: the figures of an
    unchanged selection."""
    for count in (3000, 20000):
        path = desktop.tmp / f"all{count}.html"
        path.write_text(paragraphs(count))
        web = start_window(desktop, path)
        try:
            press_keys(desktop.env, "Control_L+a")
            for load, name, helper in each_load(helpers):
                got = helper_readings(desktop, helper, readings)
                times = [ms for ms, _ in got]
                texts = [front["text"] for _, front in got if front is not None]
                selections = sum(1 for _, front in got if front and front["kind"] == "selection")
                print(f"select-all, {count:>6} paragraphs, {load:>6}, {name:>10}: {len(set(texts))} different texts "
                      f"({selections} selections, {readings - len(texts)} nothing yet) of {readings} readings; "
                      f"median {statistics.median(times):.0f} ms, worst {max(times):.0f} ms; "
                      f"load {open('/proc/loadavg').read().split()[0]}", flush=True)
        finally:
            web.terminate()
            web.wait(10)


def early_in_epiphany(desktop, helpers, readings):
    """The focus or the selection far down a long page in Epiphany, made before the helper starts: the
    reading that first reads it."""
    words = WORDS[:12]
    chosen = f"Paragraph 2990 {' '.join(words[(2990 + k) % 12] for k in range(10))}.\n"
    value = " ".join(f"typed{i}" for i in range(40))
    select = ("const r = document.createRange(); r.selectNodeContents(document.querySelectorAll('p')[2990]); "
              "getSelection().removeAllRanges(); getSelection().addRange(r);")
    cases = (("focused field", "document.getElementById('f').focus();", ("focused", value)),
             ("selection", select, ("selection", chosen)))
    for how, script, expected in cases:
        html = paragraphs(3000, script).replace("<p>Paragraph 2990 ", f"<textarea id=f cols=80>{value}</textarea>"
                                                "<p>Paragraph 2990 ", 1)
        for load, name, helper in each_load(helpers):
            folder = pathlib.Path(tempfile.mkdtemp(dir=desktop.tmp))
            browser = EpiphanyPage(desktop.env, folder, html)
            try:
                time.sleep(1)
                got = helper_readings(desktop, helper, readings)
            finally:
                browser.stop()
            found = [i + 1 for i, (_, front) in enumerate(got) if front and (front["kind"], front["text"]) == expected]
            print(f"Epiphany, {how:>13}, {load:>6}, {name:>10}: first read at reading "
                  f"{found[0] if found else 'never'} of {readings}, {len(found)} readings read it; "
                  f"first reading {got[0][0]:.0f} ms, median {statistics.median(ms for ms, _ in got):.0f} ms; "
                  f"load {open('/proc/loadavg').read().split()[0]}", flush=True)


def main():
    args = sys.argv[1:]
    reference = None
    if "--reference" in args:
        at = args.index("--reference")
        reference = pathlib.Path(args[at + 1]).resolve()
        del args[at:at + 2]
    stable_only = "--stable-only" in args
    if stable_only:
        args.remove("--stable-only")
    select_all_only = "--select-all-only" in args
    if select_all_only:
        args.remove("--select-all-only")
    epiphany_only = "--epiphany-only" in args
    if epiphany_only:
        args.remove("--epiphany-only")
    readings = int(args[0]) if args else 10
    tmp = tempfile.mkdtemp(prefix="brivel-bench-")
    desktop = Desktop(tmp)
    try:
        desktop.start(wm=False)
        helpers = [("this build", helper_of(PROBE))] + ([("reference", helper_of(reference))] if reference else [])
        if select_all_only:
            select_all_readings(desktop, helpers, readings)
            return
        if epiphany_only:
            early_in_epiphany(desktop, helpers, readings)
            return
        if stable_only:
            stable_readings(desktop, helpers, readings)
            early_selection(desktop, helpers, readings)
            select_all_readings(desktop, helpers, readings)
            early_in_epiphany(desktop, helpers, readings)
            return
        results = {}
        for name, words in (("100 words", 100), ("10,000 words", 10000)):
            times, size, turns, helpers = measure(desktop, page(words), readings,
                                                  reference if words == 10000 else None)
            results[name] = statistics.median(times)
            print(f"{name:>13}: median {statistics.median(times):7.1f} ms  (min {min(times):.1f}, "
                  f"max {max(times):.1f}, {readings} readings), {size} bytes read")
        big = results["10,000 words"]
        print(f"10,000 words / 100 words: {big / results['100 words']:.1f}x;  "
              f"10,000 words / 800 ms walk budget: {big / 800:.2f}")
        if turns:
            medians = {name: statistics.median(times) for name, times in turns.items()}
            for name, median in medians.items():
                print(f"10,000 words, {name:>10}: median {median:7.1f} ms  ({len(turns[name])} readings in turns)")
            print(f"this build / reference: {medians['this build'] / medians['reference']:.2f}")
        if helpers:
            medians = {name: statistics.median(times) for name, times in helpers.items()}
            means = {name: statistics.mean(times) for name, times in helpers.items()}
            for name in helpers:
                print(f"10,000 words, {name:>10} helper: median {medians[name]:7.1f} ms, mean {means[name]:7.1f} ms  "
                      f"({len(helpers[name])} readings in turns)")
            print(f"helpers, this build / reference: median {medians['this build'] / medians['reference']:.2f}, "
                  f"mean {means['this build'] / means['reference']:.2f}")
        times, alone = selected_far_down(desktop, readings)
        print(f"3,000 paragraphs, paragraph 2,990 selected: median {statistics.median(times):7.1f} ms, "
              f"max {max(times):.1f} ms ({readings} readings, {alone} of them the paragraph alone); "
              f"median / 800 ms budget: {statistics.median(times) / 800:.2f}")
        print("load average:", open("/proc/loadavg").read().strip())
        stable_readings(desktop, helpers, readings)
        early_selection(desktop, helpers, readings)
        select_all_readings(desktop, helpers, readings)
        early_in_epiphany(desktop, helpers, readings)
    finally:
        desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
