"""What identifies a trace's bytes, cheaply: the file's place and times and a
digest of its first and last bytes. A cached database is used again only
while this is what it was made from."""

from __future__ import annotations

import errno
import hashlib
import os
import stat
from dataclasses import asdict, dataclass

TRACE_MAGIC = b"QMTB"

# Read from both ends: a trace rewritten in place with the same size and times
# (rsync -a, cp -p, tar x) differs at least in its header or its last records.
_DIGESTED = 1 << 16


@dataclass(frozen=True)
class TraceIdentity:
    path: str
    size: int
    mtime_ns: int
    ctime_ns: int
    dev: int
    ino: int
    digest: str
    is_trace: bool  # starts with the trace header

    def as_key(self) -> dict:
        """The fields that must be equal for a cache to be this trace's. The
        change time is among them: a write in the middle of the file that
        keeps its size and modification time (set back by cp -p or rsync -a)
        still moves it. A chmod moves it too, costing one conversion more,
        never a wrong answer."""
        key = asdict(self)
        del key["is_trace"]
        return key


def identity_of(path: str | os.PathLike) -> TraceIdentity:
    """The identity of the file at `path` (links followed). Raises OSError
    when it cannot be opened, IsADirectoryError for a folder."""
    resolved = os.path.realpath(path)
    kind = os.stat(resolved).st_mode
    if stat.S_ISDIR(kind):
        raise IsADirectoryError(errno.EISDIR, "a folder, not a trace")
    if not stat.S_ISREG(kind):  # a FIFO would block the read, and has no identity
        raise OSError(errno.EINVAL, "not a regular file")
    with open(resolved, "rb") as f:
        st = os.fstat(f.fileno())
        digest = hashlib.sha256()
        digest.update(st.st_size.to_bytes(8, "little"))
        head = f.read(_DIGESTED)
        digest.update(head)
        if st.st_size > 2 * _DIGESTED:
            f.seek(st.st_size - _DIGESTED)
            digest.update(f.read(_DIGESTED))
        elif st.st_size > len(head):
            digest.update(f.read())
    return TraceIdentity(path=resolved, size=st.st_size, mtime_ns=st.st_mtime_ns, ctime_ns=st.st_ctime_ns,
                         dev=st.st_dev, ino=st.st_ino, digest="sha256:" + digest.hexdigest(),
                         is_trace=head.startswith(TRACE_MAGIC))
