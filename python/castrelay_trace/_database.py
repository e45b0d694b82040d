"""open_trace: a trace's SQLite database, converted once and cached."""

import hashlib
import os
import sqlite3
import tempfile
import warnings
from pathlib import Path

from ._qm_json import convert

_SQLITE_HEADER = b"SQLite format 3\x00"
CACHE_SUFFIX = ".db"


class IncompleteTraceWarning(UserWarning):
    """The trace ended in a fault: its database holds what came before it."""


def is_database(path):
    with open(path, "rb") as f:
        return f.read(len(_SQLITE_HEADER)) == _SQLITE_HEADER


def connect_read_only(database):
    # A URI keeps any character of the path literal; mode=ro refuses writes.
    return sqlite3.connect(Path(database).resolve().as_uri() + "?mode=ro", uri=True)


def _meta_value(conn, key):
    row = conn.execute("SELECT value FROM meta WHERE key = ?", (key,)).fetchone()
    return None if row is None else row[0]


def _complete(database):
    try:
        conn = connect_read_only(database)
        try:
            return _meta_value(conn, "complete") == 1
        finally:
            conn.close()
    except sqlite3.Error:
        return False


def _fresh(database, trace_stat):
    """A cached database is used again when newer than its trace and complete."""
    try:
        st = os.stat(database)
    except FileNotFoundError:
        return False
    return st.st_mtime_ns > trace_stat.st_mtime_ns and _complete(database)


def _writable(folder):
    # Permission bits alone do not tell (root ignores them, a read-only mount
    # does not show in them): try what qm-json will do, create a file there.
    try:
        fd, probe = tempfile.mkstemp(dir=folder, prefix=".castrelay_trace-")
    except OSError:
        return False
    os.close(fd)
    os.unlink(probe)
    return True


def _private_temp_folder():
    folder = Path(tempfile.gettempdir()) / f"castrelay_trace-{os.getuid()}"
    folder.mkdir(mode=0o700, exist_ok=True)
    st = os.lstat(folder)
    # Another user could have made the folder first, in a shared /tmp.
    if not folder.is_dir() or folder.is_symlink() or st.st_uid != os.getuid() or st.st_mode & 0o077:
        raise PermissionError(f"{folder} is not a private folder of this user; not caching there")
    return folder


def cached_database_path(trace):
    """Where the database of `trace` is kept: beside it as <name>.db when that
    folder is writable or such a database is already there and fresh, else in
    a private folder under the temporary directory."""
    trace = Path(trace)
    beside = trace.with_name(trace.name + CACHE_SUFFIX)
    if _fresh(beside, os.stat(trace)) or _writable(beside.parent):
        return beside
    digest = hashlib.sha256(os.fsencode(trace.resolve())).hexdigest()[:16]
    return _private_temp_folder() / f"{digest}-{trace.name}{CACHE_SUFFIX}"


def database_of(trace, qm_json=None):
    """The path of a fresh database of `trace`, converting when needed."""
    trace_stat = os.stat(trace)
    database = cached_database_path(trace)
    if not _fresh(database, trace_stat):
        convert(trace, database, qm_json)
    return database


def open_trace(path, *, qm_json=None):
    """An sqlite3 connection, read-only, to the database of a trace.

    `path` is either such a database (opened as it is) or a trace file, which
    qm-json converts; the database is cached (see cached_database_path) and
    used again while newer than the trace and complete. A trace that ends in a
    fault gives the database of everything before the fault, with an
    IncompleteTraceWarning. `qm_json` names the converter (default: see
    find_qm_json)."""
    path = os.fspath(path)
    database = path if is_database(path) else database_of(path, qm_json)
    conn = connect_read_only(database)
    try:
        fault = _meta_value(conn, "fault")
    except sqlite3.Error:
        fault = None  # not a trace's database; its tables say what it holds
    if fault is not None:
        warnings.warn(IncompleteTraceWarning(fault), stacklevel=2)  # fault names the trace
    return conn
