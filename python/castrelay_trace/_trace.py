"""Trace: one trace, its database and its frames, with the policy for a trace
that is missing, not a trace, or cut short."""

from __future__ import annotations

import contextlib
import html
import os
import sqlite3
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterator, NamedTuple, Optional, Sequence, Union

from ._cache import CacheDir
from ._database import OpenDatabase, Selector, open_database, opened_connection
from ._errors import IncompleteTraceError, NotATraceError, TraceError
from ._schema import OWN_TABLES, table_names_of

if TYPE_CHECKING:  # pandas is loaded when a frame is first asked for
    import pandas as pd

    from ._frames import Bound

ON_ERROR = ("raise", "skip", "keep")
COMPLETE = "complete"
FAULT = "fault"

Source = Union["Trace", sqlite3.Connection, str, os.PathLike]


class Span(NamedTuple):
    """The first and last occurrence's timestamps, trace-clock nanoseconds."""

    start: int
    end: int

    @property
    def seconds(self) -> float:
        return (self.end - self.start) / 1e9


def check_on_error(on_error: str, *, several: bool) -> str:
    if on_error not in ON_ERROR:
        raise ValueError(f"on_error is one of {', '.join(map(repr, ON_ERROR))}, not {on_error!r}")
    if on_error == "skip" and not several:
        raise ValueError('on_error="skip" leaves traces out of several (Fleet, read_traces); '
                         'for one trace, use "raise" or "keep"')
    return on_error


def problem_of(opened: OpenDatabase) -> TraceError | None:
    """What the policy acts on: not a trace, or cut short; None when whole."""
    if not opened.is_trace:
        return NotATraceError(opened.trace, opened.fault or "not a trace file")
    if not opened.complete:
        return IncompleteTraceError(opened.trace, opened.fault or "the conversion did not complete")
    return None


class Trace:
    """A trace and its database, open read-only.

    `path` is a trace file, which qm-json converts once into the cache, or a
    trace's database, opened as it is. The cache is a private folder,
    $XDG_CACHE_HOME/castrelay_trace (default ~/.cache/castrelay_trace, mode
    700); `cache_dir` names another folder, or "beside" for NAME.db next to
    the trace. A cached database is used again only while it is this
    trace's, as it is now, made by the same converter with the same options.

    `on_error` says what a trace cut short (or a file that is no trace)
    does: "raise" (IncompleteTraceError or NotATraceError, naming the trace
    and its fault), or "keep": the rows before the fault, with columns
    `complete` and `fault` in every frame. A missing trace raises
    TraceNotFoundError. `data` asks for the events' JSON text (the `data`
    column), `jobs` the converter's threads (qm-json -j), `qm_json` the
    converter (see find_qm_json).

    A database of several traces (qm-json -o fleet.db A B ...) is read one
    trace at a time: `trace` names it, by its number or its path as qm-json
    was given it; without `trace` such a database is refused (ValueError).
    Fleet reads them all.

    `native` says how events() and table() read a trace file: True, the
    native reader (the trace decoded in this process, no database; see
    docs/python.md), False the database, None (the default) the native
    reader when the package has it, unless $CASTRELAY_TRACE_NATIVE is 0 or
    `qm_json` names a converter. The native reader reads a trace file,
    without `data` or `trace`; the database is then made only when
    something needs it (sql, the connection, meta, occurrences, a table or
    an option the native reader does not give)."""

    def __init__(self, path: str | os.PathLike, *, on_error: str = "raise", data: bool = False,
                 cache_dir: CacheDir = None, qm_json: str | None = None, jobs: int | None = None,
                 trace: Selector = None, native: bool | None = None) -> None:
        from . import _native_frames

        self._on_error = check_on_error(on_error, several=False)
        self._data = data
        self._database: OpenDatabase | None = None
        self._native: _NativeTrace | None = None
        self._open = dict(path=path, data=data, cache_dir=cache_dir, qm_json=qm_json, jobs=jobs, trace=trace)
        if native and not _native_frames.available():
            raise ValueError("native=True: this copy of castrelay_trace has no native reader (castrelay_trace._native)")
        # A converter named by the caller is the one that reads the trace.
        use_native = _native_frames.wanted(native) if native is not None or qm_json is None else False
        if use_native and not data and trace is None:
            self._native = _NativeTrace.of(path, jobs, cache_dir)
        if self._native is None:
            self._database = open_database(path, data=data, cache_dir=cache_dir, qm_json=qm_json, jobs=jobs,
                                           trace=trace)
            problem = problem_of(self._database)
            if problem is not None and on_error == "raise":
                self._database.close()
                raise problem
        elif self._native.fault is not None and on_error == "raise":
            raise IncompleteTraceError(self._native.named, self._native.fault)

    @classmethod
    def _of(cls, db: OpenDatabase, on_error: str = "raise", data: bool = False) -> "Trace":
        trace = cls.__new__(cls)
        trace._on_error, trace._data, trace._database, trace._native = on_error, data, db, None
        return trace

    @property
    def _db(self) -> OpenDatabase:
        """The trace's database, made (or taken from the cache) when first
        needed."""
        if self._database is None:
            self._database = open_database(**self._open)
        return self._database

    # What the trace is.
    @property
    def path(self) -> str:
        """The trace as the caller named it; one of a database's several
        traces by its path there (traces.path)."""
        if self._native is not None and self._database is None:
            return self._native.named
        return self._db.trace

    @property
    def number(self) -> int:
        """The trace's number in its database: the `trace` column of its rows."""
        return self._db.number

    @property
    def database(self) -> Path:
        return self._db.database

    @property
    def connection(self) -> sqlite3.Connection:
        """The read-only sqlite3 connection, for SQL of your own."""
        return self._db.conn

    @property
    def meta(self) -> dict:
        """The trace's rows of the `meta` table: source, occurrences,
        complete, fault (only when the trace ended in one), trace_start,
        format, converter, options."""
        return dict(self._db.meta)

    @property
    def complete(self) -> bool:
        if self._native is not None:
            return self._native.fault is None
        return self._db.complete and self._db.is_trace

    @property
    def fault(self) -> str | None:
        if self._native is not None:
            return self._native.fault
        return self._db.fault

    @property
    def options(self) -> dict | None:
        """The conversion's options as qm-json recorded them ({} for a plain
        conversion; None when the database does not say)."""
        return self._db.options

    @property
    def occurrences(self) -> int:
        return self._db.member.occurrences

    @property
    def span(self) -> Span | None:
        """The first and last occurrence's timestamps (ns), as the database's
        `traces` table keeps them; None for a trace of no occurrence."""
        member = self._db.member
        if member.start is None or member.end is None:
            return None
        return Span(member.start, member.end)

    @property
    def sessions(self) -> list[int]:
        """The receiver sessions that occurrences name, in order."""
        return [row[0] for row in self._db.conn.execute(
            "SELECT DISTINCT session_id FROM occurrences WHERE trace = ? AND session_id IS NOT NULL "
            "ORDER BY session_id", (self._db.number,))]

    @property
    def tables(self) -> list[str]:
        """Every table: the database's own and one per event."""
        return table_names_of(self._db.conn)

    @property
    def event_tables(self) -> list[str]:
        return [name for name in self.tables if name not in OWN_TABLES]

    # Its frames.
    def table(self, name: str, *, columns: Optional[Sequence[str]] = None, start: Bound | None = None,
              end: Bound | None = None, where: str | None = None, params: Sequence[Any] = ()) -> "pd.DataFrame":
        """One table as a DataFrame (see docs/python.md for the types).

        `columns` picks and orders the columns; `start` and `end` keep the
        rows in [start, end): seconds or a timedelta since the trace's first
        occurrence, or a trace-clock datetime; `where` is an SQL condition on
        the table's own columns, with its values bound from `params`.
        Through the database all of it is done by SQLite, so that only what
        is asked for is read.

        The native reader (see Trace) gives the events and the event tables
        of the description's events, with columns, start and end; anything
        else (where, another table) comes from the database."""
        from ._frames import Request, read_frame

        keep = self._on_error == "keep"
        if keep and columns is not None and not isinstance(columns, str):  # those come anyway
            columns = [c for c in columns if c not in (COMPLETE, FAULT)]
        request = Request(columns, start, end, where, params, self._data)
        frame = self._native.frame(name, request) if self._native is not None else None
        if frame is None:
            frame = read_frame(self._db, name, request)
        if keep:
            add_fault_columns(frame, self.complete, self.fault)
        return frame

    def events(self, **kwargs) -> "pd.DataFrame":
        """Every occurrence in order: table("events", ...)."""
        return self.table("events", **kwargs)

    def sql(self, query: str, params: Sequence[Any] = ()) -> "pd.DataFrame":
        """The result of an SQL query as a DataFrame: integer columns Int64
        (exact), numbers float64, others objects. Bind values with `params`."""
        from ._frames import frame_of_query

        return frame_of_query(self._db.conn, query, params)

    def close(self) -> None:
        if self._database is not None:
            self._database.close()

    def __enter__(self) -> "Trace":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "complete" if self.complete else f"incomplete: {self.fault}"
        return f"<Trace {self.path!r}: {self.occurrences} occurrences, {state}>"

    def _several(self) -> bool:
        return self._db.conn.execute("SELECT count(*) FROM traces").fetchone()[0] > 1

    def _repr_html_(self) -> str:
        span = self.span
        trace = f"{self.path} (trace {self.number} of the database)" if self._several() else self.path
        rows = [("trace", trace), ("database", str(self.database)), ("occurrences", f"{self.occurrences:,}"),
                ("span", "" if span is None else f"{span.seconds:.3f} s from {span.start} ns"),
                ("sessions", ", ".join(map(str, self.sessions))),
                ("event tables", f"{len(self.event_tables)}"),
                ("converted with", " ".join(str(v) for v in (self.meta.get("converter"), self.options) if v is not None))]
        cells = "".join(f"<tr><th style='text-align:left'>{html.escape(k)}</th><td>{html.escape(str(v))}</td></tr>"
                        for k, v in rows)
        state = ("<td>complete</td>" if self.complete else
                 f"<td style='color:#b00020'>incomplete: {html.escape(self.fault or '')}</td>")
        return f"<table>{cells}<tr><th style='text-align:left'>state</th>{state}</tr></table>"


class _NativeTrace:
    """A trace file read by the native reader: its name, where reading it
    stops, and its frames."""

    def __init__(self, named: str, absolute: str, identity, fault: str | None, jobs: int | None) -> None:
        self.named, self.absolute, self.identity, self.fault, self.jobs = named, absolute, identity, fault, jobs

    @classmethod
    def of(cls, path: str | os.PathLike, jobs: int | None, cache_dir: CacheDir) -> "_NativeTrace | None":
        """None for what is no trace file (a database, a file that is not a
        trace): the database path says what those are. A cache the database
        could not go to is refused now, as the database path refuses it."""
        from . import _native_frames
        from ._cache import SQLITE_HEADER
        from ._database import _identity, check_cache, is_database

        named = os.fspath(path)
        identity = _identity(named)  # TraceNotFoundError
        if not identity.is_trace or (identity.size >= len(SQLITE_HEADER) and is_database(named)):
            return None
        check_cache(named, identity, cache_dir)
        # As qm-json is given it by the database path, and names it in faults.
        absolute = os.path.abspath(named)
        return cls(named, absolute, identity, _native_frames.check(absolute), jobs)

    def frame(self, name: str, request) -> "pd.DataFrame | None":
        from . import _native_frames
        from ._errors import TraceChangedError
        from ._identity import identity_of

        got = _native_frames.read(self.absolute, name, request, self.jobs)
        if got is None:
            return None
        frame, fault = got
        if fault != self.fault or identity_of(self.named) != self.identity:
            raise TraceChangedError(f"{self.named} changed while it was read; open it again")
        return frame


def add_fault_columns(frame, complete: bool, fault: str | None) -> None:
    """The columns of on_error="keep", last in every frame whatever columns
    were picked: whether the trace is whole, and its fault (None if whole)."""
    import numpy as np

    frame[COMPLETE] = np.full(len(frame), complete, dtype=bool)
    values = np.empty(len(frame), dtype=object)
    values[:] = fault
    frame[FAULT] = values


@contextlib.contextmanager
def opened(source: Source, *, on_error: str = "raise", data: bool = False, cache_dir: CacheDir = None,
           qm_json: str | None = None, jobs: int | None = None, trace: Selector = None) -> Iterator[Trace]:
    """`source` as a Trace for a block: a Trace or a connection is used as it
    is (`trace` picks one of a connection's traces); a path is opened, and
    closed after the block."""
    if isinstance(source, Trace):
        yield source
    elif isinstance(source, sqlite3.Connection):
        db = opened_connection(source, trace)
        problem = problem_of(db)
        if problem is not None and on_error == "raise":
            raise problem
        yield Trace._of(db, on_error, data)
    else:
        trace = Trace(source, on_error=on_error, data=data, cache_dir=cache_dir, qm_json=qm_json, jobs=jobs,
                      trace=trace)
        try:
            yield trace
        finally:
            trace.close()


def table_names(source: Source, *, cache_dir: CacheDir = None, qm_json: str | None = None) -> list[str]:
    """The tables of a trace's database: its own tables and one per event."""
    with opened(source, on_error="keep", cache_dir=cache_dir, qm_json=qm_json) as trace:
        return trace.tables


def meta(source: Source, *, cache_dir: CacheDir = None, qm_json: str | None = None,
         trace: Selector = None) -> dict:
    """A trace's rows of the `meta` table as a dict: source, occurrences,
    complete, fault (only when the trace ended in one), trace_start, format
    and what the database was made with."""
    with opened(source, on_error="keep", cache_dir=cache_dir, qm_json=qm_json, trace=trace) as one:
        return one.meta


def table(source: Source, name: str, *, columns: Optional[Sequence[str]] = None, start: Bound | None = None,
          end: Bound | None = None, where: str | None = None, params: Sequence[Any] = (), data: bool = False,
          on_error: str = "raise", cache_dir: CacheDir = None, qm_json: str | None = None,
          jobs: int | None = None, trace: Selector = None) -> "pd.DataFrame":
    """A table of a trace as a DataFrame: Trace(source, ...).table(name, ...).
    `source` is a trace, a trace's database, a Trace or an sqlite3
    connection; `trace` picks one of a database's several traces."""
    with opened(source, on_error=on_error, data=data, cache_dir=cache_dir, qm_json=qm_json, jobs=jobs,
                trace=trace) as one:
        if data and not one._data:
            one = Trace._of(one._db, one._on_error, True)
        return one.table(name, columns=columns, start=start, end=end, where=where, params=params)


def events(source: Source, **kwargs) -> "pd.DataFrame":
    """Every occurrence of a trace in order: table(source, "events", ...)."""
    return table(source, "events", **kwargs)
