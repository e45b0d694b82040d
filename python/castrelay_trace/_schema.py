"""What a trace's database holds: its tables and the types of their columns."""

import contextlib
import difflib
import sqlite3

from ._database import open_trace

# The database's own tables and views; every other table holds one event's
# records, keyed by events.seq.
OWN_TABLES = frozenset({"meta", "events", "occurrences", "event_names", "slices", "counters", "journeys",
                        "journey_steps", "journey_kinds", "columns", "labels"})

# Where each own table keeps the time of its rows, in trace-clock nanoseconds.
TIMESTAMP_COLUMN = {"events": "timestamp", "counters": "timestamp", "journeys": "timestamp", "slices": "start"}


@contextlib.contextmanager
def connection(source, qm_json=None):
    """A connection to `source`: one given is used as it is, a path is opened
    for the block and closed after it."""
    if isinstance(source, sqlite3.Connection):
        yield source
        return
    conn = open_trace(source, qm_json=qm_json)
    try:
        yield conn
    finally:
        conn.close()


def quote(identifier):
    return '"' + identifier.replace('"', '""') + '"'


def _table_names(conn):
    # events, counters and journeys are views over what is stored once;
    # SQLite's own tables (sqlite_stat1 of ANALYZE) are none of the trace's.
    return sorted(row[0] for row in conn.execute(
        "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))


def table_names(source, *, qm_json=None):
    """The tables of a trace's database: its own tables and one per event."""
    with connection(source, qm_json) as conn:
        return _table_names(conn)


def checked_table_name(conn, name):
    """`name` when the database has such a table, else a ValueError that
    suggests the nearest names."""
    if not isinstance(name, str):
        raise TypeError(f"a table name is a str, not {type(name).__name__}")
    names = _table_names(conn)
    if name not in names:
        near = difflib.get_close_matches(name, names, n=3)
        hint = f"; did you mean {', '.join(near)}?" if near else ""
        raise ValueError(f"the trace's database has no table {name!r}{hint}")
    return name


def column_types(conn, name):
    """(column, type) of a table in order; type as the `columns` table gives
    it ('u64', 'f32', 'text', ...), or the declared SQL type in upper case
    where it gives none."""
    documented = {}
    if "columns" in _table_names(conn):
        documented = dict(conn.execute(
            "SELECT column_name, type FROM columns WHERE table_name = ?", (name,)))
    declared = conn.execute(f"SELECT name, type FROM pragma_table_info({quote(name)})")
    return [(column, documented.get(column) or sql_type.upper()) for column, sql_type in declared]


def meta(source, *, qm_json=None):
    """The `meta` table as a dict: source, occurrences, complete, fault (only
    when the trace ended in one), trace_start, format."""
    with connection(source, qm_json) as conn:
        values = dict(conn.execute("SELECT key, value FROM meta"))
    if isinstance(values.get("trace_start"), int):
        values["trace_start"] &= (1 << 64) - 1  # a u64 kept as the same 64 bits
    return values


def is_event_table(conn, name):
    return name not in OWN_TABLES and any(column == "seq" for column, _ in column_types(conn, name))


