"""Where a trace's database is kept, how it is written so that no one can
plant one or make the package write through a link, and when a kept one is
trusted.

A cached database is a trace's qm-json database plus one row the package adds
to its meta table (under trace 1, the only one), `castrelay_trace.made_from`:
the trace's identity, the converter and the conversion options it was made
with. It is used again only while all three are what this call would make,
while it is a regular file of this user that no one else may write to, and
while qm-json's own meta rows (`converter`, `options`, `format`) agree."""

from __future__ import annotations

import contextlib
import hashlib
import json
import os
import shutil
import sqlite3
import stat
import tempfile
from pathlib import Path
from typing import Union

from ._errors import CacheError
from ._identity import TraceIdentity
from ._schema import FORMAT as DATABASE_FORMAT

BESIDE = "beside"
CacheDir = Union[str, os.PathLike, None]

MADE_FROM = "castrelay_trace.made_from"
# A trace converted alone is trace 1 of its database.
CACHED_TRACE = 1
_KEY_FORMAT = 1
SQLITE_HEADER = b"SQLite format 3\x00"
_TEMPORARY_PREFIX = ".castrelay_trace-"
_SUFFIX = ".db"
_DATA_SUFFIX = ".data.db"


def default_cache_dir() -> Path:
    """$XDG_CACHE_HOME/castrelay_trace, else ~/.cache/castrelay_trace."""
    base = os.environ.get("XDG_CACHE_HOME")
    if not base or not os.path.isabs(base):  # a relative one is to be ignored
        base = os.path.join(os.path.expanduser("~"), ".cache")
    return Path(base) / "castrelay_trace"


def private_folder(folder: Path) -> Path:
    """`folder`, created with mode 700 when missing; refused unless it is a
    folder of this user that no one else may write to."""
    folder = Path(folder)
    folder.parent.mkdir(parents=True, exist_ok=True)
    with contextlib.suppress(FileExistsError):
        os.mkdir(folder, 0o700)
    st = os.lstat(folder)
    # Another user could have made it first (in a shared /tmp, say), or made
    # it a link to a folder of theirs.
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.geteuid() or st.st_mode & 0o022:
        raise CacheError(f"{folder} is not a private folder of this user (a folder it owns, that no one else "
                         "may write to); not caching there")
    return folder


def cache_path(trace: str | os.PathLike, identity: TraceIdentity, options: dict, cache_dir: CacheDir) -> Path:
    """Where the database of `trace` made with `options` is kept: beside the
    trace (NAME.db) when `cache_dir` is "beside", else in the cache folder
    under a name drawn from the trace's real path."""
    suffix = _DATA_SUFFIX if options.get("sqlite_json") else _SUFFIX
    if cache_dir is not None and os.fspath(cache_dir) == BESIDE:
        trace = Path(trace)
        return trace.with_name(trace.name + suffix)
    folder = private_folder(default_cache_dir() if cache_dir is None else Path(cache_dir))
    digest = hashlib.sha256(os.fsencode(identity.path)).hexdigest()[:20]
    return folder / f"{digest}-{Path(identity.path).name[:100]}{suffix}"


def cache_key(identity: TraceIdentity, converter: str, options: dict) -> dict:
    return {"format": _KEY_FORMAT, "trace": identity.as_key(), "converter": converter, "options": options}


def _json_or_none(text):
    try:
        return json.loads(text)
    except (TypeError, ValueError):
        return None


def open_trusted(path: Path, key: dict) -> sqlite3.Connection | None:
    """A read-only connection to the cached database at `path` when it can be
    trusted as the one `key` describes, else None (missing, planted, stale,
    made otherwise or damaged)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None  # missing, or a link (ELOOP): never followed
    try:
        st = os.fstat(fd)
        if (not stat.S_ISREG(st.st_mode) or st.st_uid != os.geteuid() or st.st_mode & 0o022
                or os.pread(fd, len(SQLITE_HEADER), 0) != SQLITE_HEADER):
            return None
        # The cache is replaced by a rename, never written in place: immutable
        # tells SQLite so, which spares it the locks.
        conn = sqlite3.connect(Path(path).absolute().as_uri() + "?mode=ro&immutable=1", uri=True,
                               check_same_thread=False)
        try:
            now = os.lstat(path)
            if (now.st_dev, now.st_ino) != (st.st_dev, st.st_ino):
                raise sqlite3.DatabaseError("replaced while being opened")
            # A cache holds one trace, the first; a database of another
            # layout (no meta.trace) fails here and is made again.
            meta = dict(conn.execute("SELECT key, value FROM meta WHERE trace = ? AND key IN (?, ?, ?, ?)",
                                     (CACHED_TRACE, MADE_FROM, "converter", "options", "format")))
        except sqlite3.Error:
            conn.close()
            return None
    finally:
        os.close(fd)
    # qm-json's own record of what it was asked must agree with the package's:
    # a database without one (an older qm-json) is not taken as matching.
    if (_json_or_none(meta.get(MADE_FROM)) != key or meta.get("converter") != key["converter"]
            or _json_or_none(meta.get("options")) != key["options"] or meta.get("format") != DATABASE_FORMAT):
        conn.close()
        return None
    return conn


@contextlib.contextmanager
def private_temporary(folder: Path):
    """A new folder of this process's own beside the cache (mode 700, made by
    an exclusive mkdir), removed with whatever is left in it."""
    try:
        temporary = tempfile.mkdtemp(dir=folder, prefix=_TEMPORARY_PREFIX)
    except OSError as e:
        raise CacheError(f"cannot write a database in {folder}: {e.strerror or e}") from None
    try:
        yield Path(temporary)
    finally:
        shutil.rmtree(temporary, ignore_errors=True)


def seal(database: Path, key: dict) -> None:
    """Adds the package's row to a database just written in a private folder,
    and makes it writable by this user only, whatever the umask: a cache
    others may write to is not trusted."""
    conn = sqlite3.connect(database)
    try:
        with conn:
            conn.execute("INSERT OR REPLACE INTO meta (trace, key, value) VALUES (?, ?, ?)",
                         (CACHED_TRACE, MADE_FROM, json.dumps(key, sort_keys=True)))
    finally:
        conn.close()
    os.chmod(database, 0o644)


def install(database: Path, target: Path) -> None:
    """Renames a sealed database over `target`. rename replaces a link there
    with the file; it never writes through it."""
    os.replace(database, target)


def made_by_hand(path: Path) -> bool:
    """Whether `path` is a database of this user's that the package did not
    make (qm-json -o NAME.db run by hand, with a --filter perhaps): a cache
    is never written over it. Links and other users' files are no one's
    work to keep: those are replaced."""
    try:
        st = os.lstat(path)
        with open(path, "rb") as f:
            header = f.read(len(SQLITE_HEADER))
    except OSError:
        return False
    if not stat.S_ISREG(st.st_mode) or st.st_uid != os.geteuid() or header != SQLITE_HEADER:
        return False
    return not _is_package_cache(path)


def _is_package_cache(path: Path) -> bool:
    conn = open_database_for_check(path)
    if conn is None:
        return False
    try:
        return conn.execute("SELECT 1 FROM meta WHERE key = ?", (MADE_FROM,)).fetchone() is not None
    except sqlite3.Error:
        return False
    finally:
        conn.close()


def open_database_for_check(path: Path) -> sqlite3.Connection | None:
    try:
        st = os.lstat(path)
    except OSError:
        return None
    if not stat.S_ISREG(st.st_mode) or st.st_uid != os.geteuid():
        return None
    try:
        return sqlite3.connect(Path(path).absolute().as_uri() + "?mode=ro", uri=True)
    except sqlite3.Error:
        return None


def clear_cache(traces=None, *, cache_dir: CacheDir = None) -> int:
    """Removes cached databases; returns how many files went.

    Without `traces`: every database the package cached in the cache folder
    (`cache_dir`, default $XDG_CACHE_HOME/castrelay_trace), and temporaries
    that a killed conversion left there. With `traces` (a path, a glob, a
    folder or a list, as read_traces takes them): only theirs, also beside
    them with cache_dir="beside". Only files the package made (its meta row)
    and this user owns are removed; a database made by hand is left alone."""
    from ._paths import trace_paths
    from ._identity import identity_of

    removed = 0
    if traces is None:
        if cache_dir is not None and os.fspath(cache_dir) == BESIDE:
            raise ValueError('cache_dir="beside" needs the traces whose caches to clear')
        folder = default_cache_dir() if cache_dir is None else Path(cache_dir)
        if not folder.is_dir():
            return 0
        private_folder(folder)
        for entry in folder.iterdir():
            if entry.name.startswith(_TEMPORARY_PREFIX) and entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry, ignore_errors=True)
                removed += 1
            elif entry.name.endswith(_SUFFIX) and _is_package_cache(entry):
                entry.unlink()
                removed += 1
        return removed
    for trace in trace_paths(traces, must_exist=False):
        try:
            identity = identity_of(trace)
        except OSError:
            continue
        variants: tuple[dict, ...] = ({}, {"sqlite_json": True})
        for options in variants:
            path = cache_path(trace, identity, options, cache_dir)
            if _is_package_cache(path):
                path.unlink()
                removed += 1
    return removed
