"""Reader benchmark (not a test): how long one reading of the foreground window takes when it is a
WebKitGTK page of about 10,000 words (paragraphs with links, as a long article or mail thread), beside
a page of about 100 words read the same way in the same session.

  /usr/bin/python3 bench/reader_webkit.py [readings]    (default 10; needs build/src/brivel_reader_probe)

Runs under its own Xvfb and D-Bus session. Prints, for each page, the median and spread of one
reading (foreground window, window element, focused element, both walks, the cut), the bytes read,
and the large page's ratio to the small one and to the walks' 800 ms budget; then the load average.
"""
import json
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "desktop"))
from conftest import PY, Desktop  # noqa: E402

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


def measure(desktop, html, readings):
    path = desktop.tmp / "page.html"
    path.write_text(html)
    web = desktop.spawn([PY, str(WEB_WINDOW), str(path)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if web.stdout.readline().strip() != "ready":
            raise SystemExit("the WebKit window did not come up")
        subprocess.run([str(PROBE), "timed", "2"], env=desktop.env, capture_output=True, timeout=120)  # warm up
        out = subprocess.run([str(PROBE), "timed", str(readings)], env=desktop.env, capture_output=True, text=True,
                             timeout=600)
        lines = [json.loads(line) for line in out.stdout.splitlines()]
        return [line["ms"] for line in lines], lines[-1]["bytes"]
    finally:
        web.terminate()
        web.wait(10)


def main():
    readings = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    tmp = tempfile.mkdtemp(prefix="brivel-bench-")
    desktop = Desktop(tmp)
    try:
        desktop.start(wm=False)
        results = {}
        for name, words in (("100 words", 100), ("10,000 words", 10000)):
            times, size = measure(desktop, page(words), readings)
            results[name] = statistics.median(times)
            print(f"{name:>13}: median {statistics.median(times):7.1f} ms  (min {min(times):.1f}, "
                  f"max {max(times):.1f}, {readings} readings), {size} bytes read")
        big = results["10,000 words"]
        print(f"10,000 words / 100 words: {big / results['100 words']:.1f}x;  "
              f"10,000 words / 800 ms walk budget: {big / 800:.2f}")
        print("load average:", open("/proc/loadavg").read().strip())
    finally:
        desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
