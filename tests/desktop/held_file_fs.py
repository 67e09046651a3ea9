"""A file on a slow path: a FUSE file system with one read-only text file whose reads wait until the
test lets them go, as a file on a network share that answers late. Then runs a program that sees it.

  unshare -m held_file_fs.py DIR NAME CONTENT -- PROGRAM [ARG...]

Mounts the file system on DIR (a mount namespace of our own, so nothing outside it sees the mount and
it goes when its last process does), with DIR/NAME holding the bytes of the file CONTENT, then
becomes PROGRAM (same pid). The file system runs in a child that ends with PROGRAM.
Every read of DIR/NAME waits until a file named "release" exists beside CONTENT. The child appends a
line to "events" beside CONTENT as things happen: "mounted", "read OFFSET" when a read is asked,
"end" when a read at the end of the file has been answered (the reader has the whole file).
"""
import errno
import pathlib
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

from fuse_then_run import serve_then_become


class HeldFile(Operations):
    def __init__(self, name, content, control):
        self.name = "/" + name
        self.content = content
        self.let_go = control / "release"
        self.events = control / "events"
        self.stamp = time.time()

    def note(self, line):
        with open(self.events, "a") as f:
            f.write(line + "\n")

    def init(self, path):
        self.note("mounted")

    def getattr(self, path, fh=None):
        times = dict(st_ctime=self.stamp, st_mtime=self.stamp, st_atime=self.stamp)
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, **times)
        if path == self.name:
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=len(self.content), **times)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", self.name[1:]]

    def read(self, path, size, offset, fh):
        if path != self.name:
            raise FuseOSError(errno.ENOENT)
        self.note(f"read {offset}")
        while not self.let_go.exists():
            time.sleep(0.02)
        chunk = self.content[offset:offset + size]
        if not chunk:
            self.note("end")
        return chunk


def main():
    args = sys.argv[1:]
    split = args.index("--")
    mount, name, content_path = args[:split]
    program = args[split + 1:]
    control = pathlib.Path(content_path).resolve().parent
    content = pathlib.Path(content_path).read_bytes()

    events = control / "events"
    serve_then_become(
        lambda: FUSE(HeldFile(name, content, control), mount, foreground=True, direct_io=True, ro=True),
        lambda: events.exists() and "mounted" in events.read_text().split("\n"),
        program, "the held file system")


if __name__ == "__main__":
    main()
