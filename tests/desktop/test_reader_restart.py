"""With no accessibility bus to reach, every start of the reader's helper fails: it is started again
after pauses that grow, and the program says once, in its output, that reading other applications
is off and why, instead of the helper's library warnings at every start."""
import pathlib
import shutil
import subprocess
import time

from conftest import BRIVEL_BIN, Brivel, wait_for

NOTICE = "reading other applications is off"


def test_without_an_accessibility_bus_the_helper_is_restarted_ever_more_slowly_and_the_user_told_once(desktop, watcher):
    # The program finds its helper beside its executable: a copy of it beside a helper that notes
    # each start before it runs the real one.
    folder = desktop.tmp / "bin"
    folder.mkdir()
    shutil.copy2(BRIVEL_BIN, folder / "brivel")
    starts = desktop.tmp / "starts"
    real = pathlib.Path(BRIVEL_BIN).resolve().parent / "brivel-reader"
    helper = folder / "brivel-reader"
    helper.write_text(f'#!/bin/sh\necho "$(date +%s.%N)" >> "{starts}"\nexec "{real}" "$@"\n')
    helper.chmod(0o755)

    log = desktop.tmp / "brivel.log"
    env = dict(desktop.env, AT_SPI_BUS_ADDRESS=f"unix:path={desktop.tmp / 'no-bus-here'}")
    app = Brivel(desktop, desktop.spawn([str(folder / "brivel")], env=env, stdout=open(log, "wb"), stderr=subprocess.STDOUT))
    _, app.service, _ = watcher.wait_registered()

    wait_for(lambda: NOTICE in log.read_text(errors="replace"), 60, what="the notice")
    time.sleep(20)
    output = log.read_text(errors="replace")
    times = [float(t) for t in starts.read_text().split()]
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    print(f"{len(times)} helper starts, pauses between them: {', '.join(f'{g:.1f} s' for g in gaps)}")
    notices = [line for line in output.splitlines() if NOTICE in line]
    assert len(notices) == 1, output[-3000:]
    assert "accessibility bus" in notices[0], notices[0]
    # The program's own accessibility bridge says once that it cannot connect; the helper's starts
    # add nothing but the quote in the notice.
    assert output.count("connect to accessibility bus") <= 2, output[-3000:]
    assert len(times) <= 7, f"{len(times)} starts: a start every cycle is what the pauses prevent"
    assert len(gaps) >= 3 and gaps[-1] > 2 * gaps[0], gaps

    app.click("Quit Brivel")
    assert app.wait_exit() == 0
