"""Importing this makes python-xlib reach the X server of this network namespace, as every other X
client of the session does.

libX11 and xcb (GTK, WebKit, Chromium, the window manager) connect to the abstract socket
@/tmp/.X11-unix/XN first; python-xlib takes the file /tmp/.X11-unix/XN whenever it exists. Test
sessions each run in a network namespace of their own, where `Xvfb -displayfd` picks the same
number, and the file is shared: it belongs to whichever session's server started last. A test's
XTest clicks then went to another session's screen. Our servers therefore listen on the abstract
socket only (`-nolisten unix`, see X_LISTEN) and python-xlib is pointed at it.
"""
import socket

from Xlib.support import unix_connect

X_LISTEN = ["-nolisten", "tcp", "-nolisten", "unix"]

_file_first = unix_connect.get_socket


def _abstract_first(dname, protocol, host, dno):
    if protocol in (None, "unix") and host in (None, "", "unix"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(f"\0/tmp/.X11-unix/X{dno}")
            return s
        except OSError:
            s.close()
    return _file_first(dname, protocol, host, dno)


unix_connect.get_socket = _abstract_first
