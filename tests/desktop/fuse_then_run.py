"""Serves a FUSE file system of a test's own in a child, then becomes the program that uses it: the
child ends with that program, so the mount goes when the program does."""
import ctypes
import os
import signal
import sys
import time

PR_SET_PDEATHSIG = 1


def serve_then_become(serve, mounted, program, what):
    """Runs serve() (the FUSE loop) in a child, waits up to 60 s until mounted(), then execs program."""
    child = os.fork()
    if child == 0:
        # Ends with the program that this process becomes; whatever the file system holds dies with it.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() == 1:
            os._exit(0)
        serve()
        os._exit(0)

    deadline = time.monotonic() + 60
    while not mounted():
        if time.monotonic() > deadline or os.waitpid(child, os.WNOHANG) != (0, 0):
            sys.exit(f"{what} did not mount")
        time.sleep(0.02)
    os.execvp(program[0], program)
