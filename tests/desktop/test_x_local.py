"""Test sessions each run in a network namespace of their own and get the same display number there;
another session's server must receive none of this session's X connections (x_local.py)."""
import os
import socket
import subprocess

from Xlib import display as xdisplay

from conftest import wait_for


def listening(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def test_a_server_of_the_same_number_elsewhere_gets_no_connection_of_ours(desktop):
    # Another session's server, started as ours is, in a network namespace of its own, with a
    # smaller screen.
    r, w = os.pipe()
    other = desktop.spawn(["unshare", "-n", "Xvfb", "-displayfd", str(w), "-screen", "0", "640x480x24", "-nolisten",
                           "tcp", "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as pipe:
        number = pipe.readline().strip()
    # Both sessions start in a namespace of their own (as scripts/test.sh runs them), so both have 0.
    assert f":{number}" == desktop.display
    wait_for(lambda: listening(f"/tmp/.X11-unix/X{number}"), 10, what="the other server's socket file")
    assert xdisplay.Display(desktop.display).screen().width_in_pixels == 1280
