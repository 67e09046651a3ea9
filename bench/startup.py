"""Start-up benchmark (not a test): time from process start to the tray item's registration, and the
memory of the program with all its processes (web processes included).

  /usr/bin/python3 bench/startup.py [runs]      (BRIVEL_BIN defaults to build/brivel)

Prints the median and spread of the time to the tray over `runs` starts (default 7), then the
resident memory (RSS and PSS, summed over the process tree) after 5 s idle with the main window
hidden, and again after the window was opened and had drawn its page.
"""
import os
import pathlib
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "desktop"))
import conftest  # noqa: E402


def tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory(pid):
    rss = pss = 0
    names = []
    for p in tree(pid):
        try:
            fields = dict(
                line.split(":", 1) for line in pathlib.Path(f"/proc/{p}/smaps_rollup").read_text().splitlines()[1:])
            rss += int(fields["Rss"].split()[0])
            pss += int(fields["Pss"].split()[0])
            names.append(pathlib.Path(f"/proc/{p}/comm").read_text().strip())
        except (OSError, KeyError):
            continue
    return rss / 1024, pss / 1024, names


class _Fail(Exception):
    pass


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    conftest.pytest.fail = lambda msg: (_ for _ in ()).throw(_Fail(msg))  # plain errors outside pytest
    times = []
    for i in range(runs):
        d = conftest.Desktop(tempfile.mkdtemp(prefix="brivel-bench-"))
        try:
            d.start()
            watcher = conftest.Watcher(d)
            start = time.monotonic()
            proc = d.spawn([conftest.BRIVEL_BIN], stdout=open(os.devnull, "wb"), stderr=open(os.devnull, "wb"))
            stamp, service, _ = watcher.wait_registered(20)
            times.append(stamp - start)
            if i == runs - 1:
                app = conftest.Brivel(d, proc)
                app.service = service
                time.sleep(5)
                hidden = memory(proc.pid)
                app.click("Open Brivel")
                main_window = app.wait_window("main", mapped=True)
                opened_at = time.monotonic()
                conftest.wait_for(lambda: main_window.colours() > 20, 30, what="the page to draw")
                drawn = time.monotonic() - opened_at
                time.sleep(2)
                shown = memory(proc.pid)
                app.click("Quit Brivel")
                proc.wait(10)
        finally:
            d.stop()
    ms = [t * 1000 for t in times]
    print(f"start to tray registration over {runs} runs: median {statistics.median(ms):.0f} ms "
          f"(min {min(ms):.0f}, max {max(ms):.0f}); goal under 500 ms")
    print(f"after 5 s idle, main window hidden: RSS {hidden[0]:.0f} MiB, PSS {hidden[1]:.0f} MiB "
          f"over {len(hidden[2])} processes ({', '.join(sorted(set(hidden[2])))})")
    print(f"after opening the main window: RSS {shown[0]:.0f} MiB, PSS {shown[1]:.0f} MiB "
          f"over {len(shown[2])} processes; page drawn {drawn * 1000:.0f} ms after the window mapped")


if __name__ == "__main__":
    main()
