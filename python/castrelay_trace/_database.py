"""A trace's SQLite database: converted once by qm-json, cached, and opened
read-only. open_database is what every reader of the package goes through."""

from __future__ import annotations

import json
import os
import sqlite3
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Union

from ._cache import (BESIDE, CACHED_TRACE, SQLITE_HEADER, CacheDir, cache_key, cache_path, install, made_by_hand,
                     open_trusted, private_temporary, seal)
from ._errors import CacheError, IncompleteTraceWarning, TraceChangedError, TraceNotFoundError
from ._identity import TraceIdentity, identity_of
from ._qm_json import ConversionError, convert, converter_version, find_qm_json
from ._schema import Member, check_format, member_of, members_of

Selector = Union[int, str, os.PathLike, None]


@dataclass
class OpenDatabase:
    """An open, read-only connection to a trace's database, the trace of it
    that is read (a fleet's database holds several), and what the database
    says about that trace."""

    conn: sqlite3.Connection
    database: Path
    member: Member  # the trace's row of `traces`
    meta: dict  # its rows of `meta`
    trace: str  # as the caller named it; a trace of several in a database by its path there
    identity: TraceIdentity | None  # None for a database opened as it is
    options: dict | None  # meta.options: what qm-json was asked (None: not recorded)

    @property
    def number(self) -> int:
        """The trace's number in the database (the `trace` column)."""
        return self.member.number

    @property
    def complete(self) -> bool:
        return self.member.complete

    @property
    def fault(self) -> str | None:
        return self.member.fault

    @property
    def trace_start(self) -> int:
        """The first occurrence's timestamp (ns), from which elapsed counts."""
        return self.member.start or 0

    @property
    def is_trace(self) -> bool:
        """False for a file that does not start with a trace header."""
        return self.identity is None or self.identity.is_trace

    def of_trace(self, number: int) -> "OpenDatabase":
        """Another trace of the same database, over the same connection."""
        return _of_member(self.conn, self.database, str(self.database), self.identity, number)

    def close(self) -> None:
        self.conn.close()


def is_database(path: str | os.PathLike) -> bool:
    with open(path, "rb") as f:
        return f.read(len(SQLITE_HEADER)) == SQLITE_HEADER


def connect_read_only(database: str | os.PathLike) -> sqlite3.Connection:
    # A URI keeps any character of the path literal; mode=ro refuses writes.
    return sqlite3.connect(Path(database).resolve().as_uri() + "?mode=ro", uri=True, check_same_thread=False)


def read_meta(conn: sqlite3.Connection, number: int) -> dict:
    """The `meta` rows of one trace of the database, as a dict."""
    values = dict(conn.execute("SELECT key, value FROM meta WHERE trace = ?", (number,)))
    if isinstance(values.get("trace_start"), int):
        values["trace_start"] &= (1 << 64) - 1  # a u64 kept as the same 64 bits
    return values


def _options(meta: dict) -> dict | None:
    try:
        options = json.loads(meta["options"])
    except (KeyError, TypeError, ValueError):
        return None
    return options if isinstance(options, dict) else None


def _identity(trace: str) -> TraceIdentity:
    try:
        return identity_of(trace)
    except FileNotFoundError:
        fault = "no such file" if not os.path.lexists(trace) else "a link to nothing"
        raise TraceNotFoundError(trace, fault) from None
    except OSError as e:
        raise TraceNotFoundError(trace, f"cannot be opened: {e.strerror or e}") from None


def _connect_immutable(database: Path) -> sqlite3.Connection:
    # The cache is replaced by a rename, never written in place: immutable
    # tells SQLite so, which spares it the locks.
    return sqlite3.connect(database.absolute().as_uri() + "?mode=ro&immutable=1", uri=True, check_same_thread=False)


def _convert_to_cache(trace: str, identity: TraceIdentity, key: dict, target: Path, program: str,
                      options: dict, jobs: int | None) -> sqlite3.Connection:
    """Converts into a private temporary beside `target`, seals it, and
    renames it over `target`."""
    with private_temporary(target.parent) as folder:
        database = folder / "trace.db"
        convert(trace, str(database), program, options, jobs)
        if identity_of(trace) != identity:
            raise TraceChangedError(f"{trace} changed while it was converted; open it again")
        meta = read_meta_of(database, trace, program)
        recorded = _options(meta)
        if recorded is not None and recorded != options:
            raise CacheError(f"qm-json wrote a database with options {recorded}, not the {options} asked for")
        seal(database, key)
        # Opened before the rename, this connection reads this very file
        # whatever takes the name afterwards.
        sealed = _connect_immutable(database)
        written = os.stat(database)
        install(database, target)
    # One opened by the name afterwards is kept when it reads that same file,
    # so that the connection names the cache rather than a temporary gone.
    try:
        by_name = _connect_immutable(target)
        now = os.lstat(target)
    except (OSError, sqlite3.Error):
        return sealed
    if (now.st_dev, now.st_ino) != (written.st_dev, written.st_ino):
        by_name.close()
        return sealed
    sealed.close()
    return by_name


def read_meta_of(database: Path, trace: str, program: str) -> dict:
    """The meta rows of a database qm-json just wrote of `trace`, refused
    (ConversionError) when it is not of the layout this package reads."""
    conn = sqlite3.connect(database.as_uri() + "?mode=ro", uri=True)
    try:
        try:
            check_format(conn, str(trace))
        except ValueError as e:
            raise ConversionError(trace, 0, f"{program} wrote a database this package cannot read: {e}") from None
        return read_meta(conn, CACHED_TRACE)
    finally:
        conn.close()


def _opened(conn: sqlite3.Connection, database: Path, named: str, identity: TraceIdentity | None,
            selector: Selector) -> OpenDatabase:
    """The OpenDatabase of the trace `selector` picks (see member_of); closes
    `conn` when it picks none."""
    try:
        return _of_member(conn, database, named, identity, selector)
    except BaseException:
        conn.close()
        raise


def _of_member(conn: sqlite3.Connection, database: Path, named: str, identity: TraceIdentity | None,
               selector: Selector) -> OpenDatabase:
    check_format(conn, named)
    member = member_of(conn, named, selector)
    meta = read_meta(conn, member.number)
    several = len(members_of(conn)) > 1
    # A trace of several is named by its path there, as a fleet names it.
    return OpenDatabase(conn, database, member, meta, member.path if several else named, identity, _options(meta))


def _refuse_hand_made(target: Path, cache_dir: CacheDir) -> None:
    # Beside the trace, NAME.db may be the user's own; the cache folder
    # holds nothing but the package's.
    beside = cache_dir is not None and os.fspath(cache_dir) == BESIDE
    if beside and made_by_hand(target):
        raise CacheError(f"{target} is a database that castrelay_trace did not make (qm-json run by hand, "
                         "perhaps with --filter): it is neither used nor replaced; remove it, or cache "
                         "elsewhere (cache_dir)")


def check_cache(named: str, identity: TraceIdentity, cache_dir: CacheDir) -> None:
    """Raises the CacheError that making the trace's database would raise
    about its cache (a folder that is not private, a database made by hand
    where it would go), without making it: for a Trace that may never need
    its database."""
    _refuse_hand_made(cache_path(named, identity, {}, cache_dir), cache_dir)


def open_database(path: str | os.PathLike, *, data: bool = False, cache_dir: CacheDir = None,
                  qm_json: str | None = None, jobs: int | None = None, trace: Selector = None) -> OpenDatabase:
    """The database of a trace, converted when no trusted cache of it exists.

    `path` is a trace, or a database, which is opened as it is; `trace`
    picks one of a database's traces (its number, or its path as qm-json
    was given it), which a database of several needs. `data` asks for the
    events' JSON text (a conversion with --sqlite-json). Raises
    TraceNotFoundError, NotATraceError (with the database of nothing cached
    all the same, so that the next open is quick) or ConversionError; a trace
    that ends in a fault opens, saying so in `complete` and `fault`."""
    named = os.fspath(path)
    identity = _identity(named)
    if identity.size >= len(SQLITE_HEADER) and is_database(named):
        opened = _opened(connect_read_only(named), Path(named), named, None, trace)
    else:
        program = qm_json or find_qm_json()
        options = {"sqlite_json": True} if data else {}
        key = cache_key(identity, converter_version(program), options)
        target = cache_path(named, identity, options, cache_dir)
        cached = open_trusted(target, key)
        if cached is None:
            _refuse_hand_made(target, cache_dir)
        if cached is None:
            cached = _convert_to_cache(named, identity, key, target, program, options, jobs)
        opened = _opened(cached, target, named, identity, trace)
    if data and not _has_data_column(opened.conn):
        opened.close()
        raise ValueError(f"{named}: its database has no events.data (converted without --sqlite-json)")
    return opened


def opened_connection(conn: sqlite3.Connection, trace: Selector = None) -> OpenDatabase:
    """An OpenDatabase over a connection the caller opened (open_trace's),
    which stays the caller's to close."""
    row = conn.execute("PRAGMA database_list").fetchone()
    named = row[2] if row and row[2] else ""
    return _of_member(conn, Path(named), named or "the connection's database", None, trace)


def _has_data_column(conn: sqlite3.Connection) -> bool:
    return any(row[1] == "data" for row in conn.execute("SELECT * FROM pragma_table_info('events')"))


def open_trace(path: str | os.PathLike, *, qm_json: str | None = None, cache_dir: CacheDir = None,
               data: bool = True, jobs: int | None = None) -> sqlite3.Connection:
    """An sqlite3 connection, read-only, to the database of a trace (kept for
    code written before Trace; Trace(path).connection is the same with the
    trace's state beside it).

    `path` is either such a database (opened as it is) or a trace file, which
    qm-json converts into the cache (see Trace). A trace that ends in a fault
    gives the database of everything before the fault, with an
    IncompleteTraceWarning. With `data` (the default here, as before) the
    events view has its `data` column."""
    opened = open_database(path, data=data, cache_dir=cache_dir, qm_json=qm_json, jobs=jobs)
    if opened.fault is not None:
        warnings.warn(IncompleteTraceWarning(opened.fault), stacklevel=2)  # the fault names the trace
    return opened.conn
