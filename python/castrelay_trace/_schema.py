"""What a trace's database holds: its tables, the types of their columns, and
which of its traces a reader reads."""

from __future__ import annotations

import contextlib
import difflib
import os
import sqlite3
from dataclasses import dataclass

# The layout this package reads: meta by (trace, key), a `trace` column on
# every table of trace rows, event tables keyed by (trace, seq).
FORMAT = 2

# The database's own tables and views; every other table holds one event's
# records, keyed by (trace, seq).
OWN_TABLES = frozenset({"meta", "traces", "events", "occurrences", "event_names", "slices", "counters",
                        "journeys", "journey_steps", "journey_kinds", "stages", "columns", "labels"})

# Whose row a row is, in every table and view of the traces' rows.
TRACE_COLUMN = "trace"

# Where each own table keeps the time of its rows, in trace-clock nanoseconds.
TIMESTAMP_COLUMN = {"events": "timestamp", "occurrences": "timestamp", "counters": "timestamp",
                    "journeys": "timestamp", "slices": "start"}

# Durations in nanoseconds, which get a timedelta64 column beside them.
DURATION_COLUMNS = {"journeys": ("since_previous",), "journey_steps": ("since_previous",), "slices": ("duration",)}

# The u64 columns of the own tables that are identifiers, not quantities.
OWN_IDENTIFIERS = frozenset({("traces", "device_id")})

# Marks a float field's NaN beside the field itself (x and x_nan).
NAN_MARKER_SUFFIX = "_nan"

_FLOAT_TYPES = frozenset({"f32", "f64", "REAL"})

# The views' rows in the order of what they show (the tables' is their key).
_VIEW_ORDER = {"events": ("trace", "seq"), "counters": ("trace", "seq", "track"),
               "journeys": ("trace", "journey_id", "step")}


@dataclass(frozen=True)
class ColumnType:
    name: str
    type: str  # as the `columns` table gives it ('u64', 'f32', 'text'), else the declared SQL type upper case
    unit: str | None
    documented: bool


def quote(identifier: str) -> str:
    return '"' + identifier.replace('"', '""') + '"'


def check_format(conn: sqlite3.Connection, where: str) -> None:
    """Raises ValueError unless the database is a trace's database in the
    layout this package reads."""
    try:
        meta_columns = {row[1] for row in conn.execute("SELECT * FROM pragma_table_info('meta')")}
        formats = {row[0] for row in conn.execute("SELECT DISTINCT value FROM meta WHERE key = 'format'")} \
            if TRACE_COLUMN in meta_columns else {1}
    except sqlite3.DatabaseError as e:
        raise ValueError(f"{where}: not a database SQLite can read ({e})") from None
    if not meta_columns:
        raise ValueError(f"{where}: not a trace's database (it has no meta table)")
    if formats != {FORMAT}:
        found = ", ".join(str(f) for f in sorted(formats, key=str)) or "none"
        raise ValueError(f"{where}: a database of format {found}, written by another qm-json; this package reads "
                         f"format {FORMAT}: convert the trace again with this project's qm-json")


@dataclass(frozen=True)
class Member:
    """One trace of a database: its row of `traces`."""

    number: int
    path: str  # as given to qm-json
    resolved: str | None
    occurrences: int
    start: int | None  # ns, the first occurrence's timestamp (kept or filtered out)
    end: int | None  # ns, the last occurrence's in the database
    complete: bool
    fault: str | None


_U64 = (1 << 64) - 1


def members_of(conn: sqlite3.Connection) -> list[Member]:
    """The traces of a database, in their order."""
    return [Member(number, path, resolved, occurrences or 0, None if start is None else start & _U64,
                   None if end is None else end & _U64, complete == 1, fault)
            for number, path, resolved, occurrences, start, end, complete, fault in conn.execute(
                "SELECT trace, path, resolved, occurrences, start_timestamp, end_timestamp, complete, fault "
                "FROM traces ORDER BY trace")]


def _listed(members: list[Member]) -> str:
    return ", ".join(f"{m.number} {m.path}" for m in members[:5]) + (", ..." if len(members) > 5 else "")


def member_of(conn: sqlite3.Connection, where: str, trace: int | str | os.PathLike | None) -> Member:
    """The trace a reader reads: the only one, or the one `trace` names (its
    number, or its path as given to qm-json or as resolved). A database of
    several traces read without naming one is refused: a figure of one of
    them taken for the whole database is not an answer."""
    members = members_of(conn)
    if trace is None:
        if len(members) == 1:
            return members[0]
        if not members:
            raise ValueError(f"{where}: the database holds no trace")
        raise ValueError(f"{where} holds {len(members)} traces ({_listed(members)}): name one by its number or path "
                         "(trace=, or --trace on the command line), or read them all with Fleet")
    if isinstance(trace, bool) or not isinstance(trace, (int, str, os.PathLike)):
        raise TypeError(f"trace= is a trace's number or path, not {trace!r}")
    for m in members:
        if isinstance(trace, int):
            if m.number == trace:
                return m
        elif m.path == os.fspath(trace) or m.resolved == os.path.realpath(trace):
            return m
    asked = trace if isinstance(trace, int) else os.fspath(trace)
    raise ValueError(f"{where} holds no trace {asked} (its traces: {_listed(members)})")


def table_names_of(conn: sqlite3.Connection) -> list[str]:
    # events, counters and journeys are views over what is stored once;
    # SQLite's own tables (sqlite_stat1 of ANALYZE) are none of the trace's.
    return sorted(row[0] for row in conn.execute(
        "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))


def checked_table_name(conn: sqlite3.Connection, name: str) -> str:
    """`name` when the database has such a table, else the table of the
    event of that name or short name (event_names.table_name: /p/x-y is in
    x_y), else a ValueError that suggests the nearest names."""
    if not isinstance(name, str):
        raise TypeError(f"a table name is a str, not {type(name).__name__}")
    names = table_names_of(conn)
    if name in names:
        return name
    with contextlib.suppress(sqlite3.Error):
        tables = sorted({row[0] for row in conn.execute(
            "SELECT DISTINCT table_name FROM event_names WHERE (name = ? OR short_name = ?) "
            "AND table_name IS NOT NULL", (name, name))})
        if len(tables) == 1:
            return tables[0]
        if tables:
            raise ValueError(f"events named {name!r} are in the tables {', '.join(tables)}: name one")
    near = difflib.get_close_matches(name, names, n=3)
    hint = f"; did you mean {', '.join(near)}?" if near else ""
    raise ValueError(f"the trace's database has no table {name!r}{hint}")


def column_types(conn: sqlite3.Connection, name: str) -> list[ColumnType]:
    """The columns of a table in order, with their type and unit."""
    documented = {}
    with contextlib.suppress(sqlite3.Error):  # a database without a columns table
        documented = {column: (type_, unit) for column, type_, unit in conn.execute(
            "SELECT column_name, type, unit FROM columns WHERE table_name = ?", (name,))}
    declared = conn.execute(f"SELECT name, type FROM pragma_table_info({quote(name)})").fetchall()
    result = []
    for column, sql_type in declared:
        type_, unit = documented.get(column, (None, None))
        result.append(ColumnType(column, type_ or (sql_type or "").upper(), unit, type_ is not None))
    return result


def row_order(conn: sqlite3.Connection, name: str) -> list[str]:
    """The columns whose order is the table's own: a view's by what it
    shows, a WITHOUT ROWID table's key, else the rowid."""
    kind, without_rowid = conn.execute("SELECT type, wr FROM pragma_table_list WHERE schema = 'main' AND name = ?",
                                       (name,)).fetchone()
    if kind == "view":
        columns = {row[1] for row in conn.execute(f"SELECT * FROM pragma_table_info({quote(name)})")}
        return [c for c in _VIEW_ORDER.get(name, ()) if c in columns]
    if without_rowid:
        key = conn.execute(f"SELECT name FROM pragma_table_info({quote(name)}) WHERE pk > 0 ORDER BY pk").fetchall()
        return [row[0] for row in key]
    return ["rowid"]


def nan_markers(types: list[ColumnType]) -> dict[str, str]:
    """float column -> its NaN marker column (x -> x_nan), for the float
    columns that have one."""
    names = {t.name: t for t in types}
    return {t.name: t.name + NAN_MARKER_SUFFIX for t in types
            if t.type in _FLOAT_TYPES and t.name + NAN_MARKER_SUFFIX in names}


def is_event_table(name: str, types: list[ColumnType]) -> bool:
    columns = {t.name for t in types}
    return name not in OWN_TABLES and {TRACE_COLUMN, "seq"} <= columns
