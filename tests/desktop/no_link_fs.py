"""A folder on a file system without hard links, as a FAT stick or many network shares are: a FUSE
file system that passes everything through to a backing folder except link(2), which fails with
EPERM (and a rename that refuses to replace, which FUSE answers with EINVAL). Then runs a program
that sees it.

  unshare -m no_link_fs.py BACKING MOUNT -- PROGRAM [ARG...]

Mounts BACKING on MOUNT (a mount namespace of our own, so nothing outside it sees the mount and it
goes when its last process does), then becomes PROGRAM (same pid). The file system runs in a child
that ends with PROGRAM. What PROGRAM writes stays in BACKING for the next mount.
"""
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations

from fuse_then_run import serve_then_become


class NoLinks(Operations):
    def __init__(self, backing):
        self.backing = backing

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def access(self, path, mode):
        if not os.access(self.real(path), mode, follow_symlinks=False):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
                                           "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                           "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times, follow_symlinks=False)

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def mknod(self, path, mode, dev):
        os.mknod(self.real(path), mode, dev)

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def link(self, target, source):
        raise FuseOSError(errno.EPERM)

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def unlink(self, path):
        os.unlink(self.real(path))

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        # Asked only where the name is free (the kernel holds the folder meanwhile): exclusive here too.
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def main():
    args = sys.argv[1:]
    split = args.index("--")
    backing, mount = (os.path.abspath(a) for a in args[:split])
    program = args[split + 1:]

    serve_then_become(
        lambda: FUSE(NoLinks(backing), mount, foreground=True, allow_other=True, default_permissions=True),
        lambda: os.path.ismount(mount), program, "the file system without links")


if __name__ == "__main__":
    main()
