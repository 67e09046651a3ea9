"""Real clicks (XTest) on a web page, as a user makes them: the paragraph or field is found by its
first words in the page's accessibility tree, and the clicks go near its left edge."""
import json
import pathlib
import subprocess

from Xlib import X, display as xdisplay
from Xlib.ext import xtest

import x_local  # noqa: F401  (python-xlib reaches this session's server)

HERE = pathlib.Path(__file__).resolve().parent


def _press_at(env, x, y, count):
    """`count` clicks at (x, y) of the screen of env's display."""
    d = xdisplay.Display(env["DISPLAY"])
    try:
        d.screen().root.warp_pointer(x, y)
        d.sync()
        # The server spaces the clicks (delays in ms), so a loaded test process cannot stretch them
        # past the multi-click time.
        for i in range(count):
            xtest.fake_input(d, X.ButtonPress, 1, time=40 if i else 0)
            xtest.fake_input(d, X.ButtonRelease, 1, time=20)
        d.sync()
    finally:
        d.close()


def _clicks(env, pid, command, prefix, count, timeout):
    out = subprocess.run(["/usr/bin/python3", str(HERE / "page_a11y.py"), str(pid), command, prefix], env=env,
                         capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, out.stderr[-2000:]
    box = json.loads(out.stdout.strip().splitlines()[-1])
    _press_at(env, box["x"] + 20, box["y"] + box["height"] // 2, count)


def triple_click(env, pid, prefix, timeout=300):
    """Three clicks on the paragraph of process `pid` that starts with `prefix`, on env's display."""
    _clicks(env, pid, "extents", prefix, 3, timeout)


def click_field(env, pid, prefix, timeout=300):
    """One click into the editable element of process `pid` whose text starts with `prefix`: the caret
    goes there."""
    _clicks(env, pid, "field-extents", prefix, 1, timeout)


def triple_click_at(env, x, y):
    """Three clicks at (x, y) of the screen of env's display."""
    _press_at(env, x, y, 3)


def click(env, x, y):
    """One click at (x, y) of the screen of env's display."""
    _press_at(env, x, y, 1)
