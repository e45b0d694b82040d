"""pandas DataFrames of a trace's tables: exact integers, floats with NaN,
time columns, read with one SQL query per frame.

read_frame is the one place that turns a table of a trace into a frame; a
faster reader (one that fills the columns straight from the decoded fields)
can take its place behind the same arguments."""

from __future__ import annotations

import datetime
import difflib
import numbers
from dataclasses import dataclass
from typing import Optional, Sequence, Union

import numpy as np
import pandas as pd

from ._database import OpenDatabase
from ._query import (NAME_COLUMNS, TIME_S, Select, fetch, names_by_event_number, no_cycle_collection,
                     refuse_negative, unexpected_storage)
from ._schema import (DURATION_COLUMNS, OWN_IDENTIFIERS, OWN_TABLES, TIMESTAMP_COLUMN, TRACE_COLUMN, ColumnType,
                      checked_table_name, column_types, is_event_table, nan_markers, quote, row_order)

# Every integer type but u64 fits pandas' nullable Int64.
_SIGNED_FITTING = frozenset({"u8", "u16", "u32", "i8", "i16", "i32", "i64", "INTEGER"})
_FLOATING = frozenset({"f32", "f64", "number", "REAL"})

ELAPSED = "elapsed"
CLOCK = "clock"
TIMEDELTA_SUFFIX = "_td"

_INT64_MAX = (1 << 63) - 1

# A bound of a time window: seconds (a number) or a timedelta since the
# trace's first occurrence, or a trace clock reading (a datetime64/Timestamp).
Bound = Union[float, int, datetime.timedelta, np.timedelta64, pd.Timedelta, datetime.datetime,
              np.datetime64, pd.Timestamp]


@dataclass(frozen=True)
class Request:
    """What a caller asks of a table: which columns, which rows."""

    columns: Optional[Sequence[str]] = None
    start: Optional[Bound] = None
    end: Optional[Bound] = None
    where: Optional[str] = None
    params: Sequence = ()
    data: bool = False

    def __post_init__(self):
        if isinstance(self.columns, str):
            raise TypeError("columns is a list of column names, not one str")
        if self.where is not None and not isinstance(self.where, str):
            raise TypeError("where is an SQL expression as a str (values go in params)")


def _kind(column: ColumnType, table: str) -> str:
    """How a column is read: 'int' (Int64), 'u64' (UInt64, kept for the
    identifiers that are genuinely 64-bit), 'signed_u64' (a u64 time,
    duration, sequence number or quantity, read as Int64 and refused when it
    does not fit), 'float' or 'object'."""
    type_ = column.type
    if type_ in _SIGNED_FITTING:
        return "int"
    if type_ == "u64":
        quantity = ((table in OWN_TABLES and (table, column.name) not in OWN_IDENTIFIERS) or bool(column.unit)
                    or column.name == "seq" or column.name.endswith("_seq"))
        return "signed_u64" if quantity else "u64"
    if type_ in _FLOATING:
        return "float"
    return "object"


def _bound_ns(value: Bound | None, trace_start: int, name: str) -> int | None:
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: a number of seconds, a timedelta or a datetime, not {value!r}")
    if isinstance(value, (datetime.datetime, np.datetime64)):
        ns = pd.Timestamp(value).value
    elif isinstance(value, (datetime.timedelta, np.timedelta64)):
        ns = trace_start + pd.Timedelta(value).value
    elif isinstance(value, numbers.Real):
        ns = trace_start + (value * 1_000_000_000 if isinstance(value, numbers.Integral)
                            else round(float(value) * 1e9))
    else:
        raise TypeError(f"{name}: a number of seconds, a timedelta or a datetime, not {type(value).__name__}")
    # Times are compared as the signed integers they are kept as.
    return max(-_INT64_MAX - 1, min(int(ns), _INT64_MAX))


def _stored(value: int) -> np.int64:
    """A u64 as the database keeps it: the signed integer of its bits."""
    return np.int64(value - (1 << 64) if value > _INT64_MAX else value)


def _free_name(name: str, taken) -> str:
    while name in taken:
        name += "_"
    return name


def _suggest(name: str, names) -> str:
    near = difflib.get_close_matches(name, list(names), n=3)
    return f"; did you mean {', '.join(near)}?" if near else ""


# Whether a counter's value comes from a u64 field, and so reads as the
# signed integer of its bits. By the occurrence's event and its table
# (primary keys only): the events view would be computed whole.
_U64_COUNTER = ("(SELECT d.type = 'u64' FROM occurrences AS uo "
                "JOIN event_names AS un ON un.trace = uo.trace AND un.event = uo.event "
                "JOIN columns AS d ON d.table_name = un.table_name AND d.column_name = replace(t.field, '.', '_') "
                "WHERE uo.trace = t.trace AND uo.seq = t.seq)")


@dataclass
class _Plan:
    """What one frame needs from SQL: the frame's columns in order and, for
    each, where its values come from in the select list."""

    name: str
    layout: list[tuple[str, tuple]]  # (frame column, ("column", t) | ("timedelta", t) | (ELAPSED,) | (CLOCK,))
    kinds: dict[str, str]
    event_table: bool
    time_source: str | None  # SQL of the rows' time
    by_number: tuple | None  # names by event number, when events are read from occurrences
    trace: int | None  # the rows' trace, in a table with a trace column
    order: list[str]  # the columns of the table's own order

    @property
    def needs_time(self) -> bool:
        return any(producer[0] in (ELAPSED, CLOCK) for _, producer in self.layout)


def _plan(db: OpenDatabase, name: str, request: Request) -> _Plan:
    conn = db.conn
    types = column_types(conn, name)
    if request.data and name in ("events", "occurrences") and not any(t.name == "data" for t in types):
        raise ValueError(f"{db.trace}: its database has no data column (converted without --sqlite-json)")
    layout, visible, kinds, by_trace, event_table = plan_columns(name, types, request)
    undocumented = [(t.name, kinds[t.name]) for t in visible if not t.documented and kinds[t.name] != "object"]
    # Undocumented columns whose values do not fit their declared type are
    # left as Python objects.
    for column in unexpected_storage(conn, name, undocumented,
                                     f"{TRACE_COLUMN} = {int(db.number)}" if by_trace else None):
        kinds[column] = "object"

    time_source = ("o.timestamp" if event_table else
                   f"t.{quote(TIMESTAMP_COLUMN[name])}" if name in TIMESTAMP_COLUMN else None)
    # The events view repeats each occurrence's names and stage as text;
    # read from occurrences, they are the event's number, looked up once per
    # name (a third of the time, and one string per name).
    by_number = names_by_event_number(conn, db.number) if name == "events" and request.where is None else None
    return _Plan(name, layout, kinds, event_table, time_source, by_number, db.number if by_trace else None,
                 row_order(conn, name))


def plan_columns(name: str, types: list[ColumnType], request: Request):
    """A frame's columns from its table's: (layout, the visible columns,
    kinds by column, whether rows carry a trace, whether it is an event
    table). Whatever reads the values lays them out by this."""
    # The marker says NaN where the column is NULL: both read as NaN. The
    # trace column is the same in every row of one trace's frame.
    hidden = set(nan_markers(types).values())
    by_trace = any(t.name == TRACE_COLUMN for t in types)
    if by_trace:
        hidden.add(TRACE_COLUMN)
    if not request.data:
        hidden |= {t.name for t in types if t.type == "json"}
    visible = [t for t in types if t.name not in hidden]
    event_table = is_event_table(name, types)
    anchor = "seq" if event_table else TIMESTAMP_COLUMN.get(name)  # the time columns go after it
    if anchor is not None and not any(t.name == anchor for t in visible):
        anchor = None

    # The table's columns, the time columns after the anchor, a timedelta
    # after each duration.
    taken = {t.name for t in visible}
    layout: list[tuple[str, tuple]] = []

    def add(column, producer):
        free = _free_name(column, taken)
        taken.add(free)
        layout.append((free, producer))

    for t in visible:
        layout.append((t.name, ("column", t)))
        if t.name == anchor:
            add(ELAPSED, (ELAPSED,))
            add(CLOCK, (CLOCK,))
        if t.name in DURATION_COLUMNS.get(name, ()):
            add(t.name + TIMEDELTA_SUFFIX, ("timedelta", t))
    if request.columns is not None:
        by_name = dict(layout)
        for column in request.columns:
            if column not in by_name:
                raise ValueError(f"table {name!r} has no column {column!r}{_suggest(column, by_name)}")
        layout = [(column, by_name[column]) for column in dict.fromkeys(request.columns)]
    kinds = {t.name: _kind(t, name) for t in types}
    return layout, visible, kinds, by_trace, event_table


# Columns of the events that are NULL but for the few occurrences that did
# not decode: read apart, for those rows only.
_SPARSE = ("raw", "error")


@dataclass
class _Selection:
    """Where each of the plan's values is in the select list."""

    select: Select
    positions: dict[str, int]  # table column -> position
    sparse: list[str]  # read apart (_read_sparse)
    seq: int | None
    time: int | None  # the rows' time, for the time columns (and time_s read from occurrences)
    u64_counter: int | None
    nulls: list[tuple[int, list[int]]]  # (mask position, the positions of its bits)


def _selection(plan: _Plan) -> _Selection:
    select = Select()
    positions: dict[str, int] = {}
    sparse: list[str] = []
    event_number = None
    for _, producer in plan.layout:
        t = producer[1] if len(producer) > 1 else None
        if t is None or t.name in positions or t.name in sparse:
            continue
        q = f"t.{quote(t.name)}"
        kind = plan.kinds[t.name]
        if plan.by_number is not None and t.name in NAME_COLUMNS:
            if event_number is None:
                event_number = select.integer("t.event")
            positions[t.name] = event_number
        elif plan.by_number is not None and t.name in _SPARSE and kind == "object":
            sparse.append(t.name)
        elif plan.by_number is not None and t.name == TIME_S:
            positions[t.name] = -1  # reckoned from the timestamp, whose place is set below
        elif kind in ("int", "u64", "signed_u64"):
            positions[t.name] = select.integer(q)
        elif kind == "float":
            positions[t.name] = select.floating(q)
        else:
            positions[t.name] = select.add(q, "object")
    seq = positions.get("seq")
    if sparse and seq is None:
        seq = select.integer("t.seq")
    time = None
    if plan.by_number is not None and TIME_S in positions:
        time = positions.get("timestamp")
        if time is None:
            time = select.integer("t.timestamp")
        positions[TIME_S] = time
    elif plan.needs_time:
        anchor_time = TIMESTAMP_COLUMN.get(plan.name)
        if not plan.event_table and anchor_time is not None and anchor_time in positions:
            time = positions[anchor_time]
        else:
            assert plan.time_source is not None  # a table with time columns has a time
            time = select.integer(plan.time_source)
    u64_counter = select.add(_U64_COUNTER, "object") if plan.name == "counters" and "value" in positions else None
    return _Selection(select, positions, sparse, seq, time, u64_counter, select.masks())


def _trace_condition(plan: _Plan, alias: str = "t") -> str | None:
    # A number the package read from the database, never the caller's text.
    return None if plan.trace is None else f"{alias}.{TRACE_COLUMN} = {int(plan.trace)}"


def _query(plan: _Plan, selection: _Selection, request: Request, start: int | None, end: int | None,
           limit: int | None) -> tuple[str, list, list[str], list]:
    """The query, its parameters, and the window's conditions with theirs."""
    name = plan.name
    joined = plan.event_table and (plan.needs_time or start is not None or end is not None)
    if request.where is not None and joined:
        # The condition sees the table's own columns only, as if alone.
        source = f"(SELECT * FROM {quote(name)} WHERE ({request.where})) AS t"
    elif plan.by_number is not None:
        source = "occurrences AS t"
    else:
        source = f"{quote(name)} AS t"
    if joined:
        # Occurrences are keyed by (trace, seq), as the event tables.
        source += " LEFT JOIN occurrences AS o ON o.trace = t.trace AND o.seq = t.seq"
    conditions = [c for c in [_trace_condition(plan)] if c]
    if request.where is not None and not joined:
        conditions.append(f"({request.where})")
    window, window_params = [], []
    if start is not None:
        window.append(f"{plan.time_source} >= ?")
        window_params.append(start)
    if end is not None:
        window.append(f"{plan.time_source} < ?")
        window_params.append(end)
    query = f"SELECT {', '.join(selection.select.expressions) or 'NULL'} FROM {source}"
    if conditions or window:
        query += " WHERE " + " AND ".join(conditions + window)
    # By the table's key (trace, seq, ...): SQLite follows it rather than sort.
    # (The events view's order is its occurrences' key.)
    order = ["t.rowid" if column == "rowid" else f"t.{quote(column)}" for column in plan.order]
    if order:
        query += f" ORDER BY {', '.join(order)}"
    if limit is not None:
        query += f" LIMIT {int(limit)}"
    # The caller's values first: the condition on the trace is no parameter.
    params = list(request.params) + window_params
    return query, params, window, window_params


def read_frame(db: OpenDatabase, name: str, request: Request = Request(), limit: int | None = None) -> pd.DataFrame:
    """The DataFrame of one table of a trace; with `limit`, of its first rows.
    In a database of several traces, the rows of `db`'s trace only."""
    conn = db.conn
    name = checked_table_name(conn, name)
    plan = _plan(db, name, request)
    trace_start = db.trace_start
    start = _bound_ns(request.start, trace_start, "start")
    end = _bound_ns(request.end, trace_start, "end")
    if (start is not None or end is not None) and plan.time_source is None:
        raise ValueError(f"table {name!r} has no time to take a window of")
    selection = _selection(plan)
    query, params, window, window_params = _query(plan, selection, request, start, end, limit)
    try:
        values = fetch(conn, query, params, selection.select.kinds)
    except (ValueError, TypeError):
        faulty = unexpected_storage(conn, name, [(c, plan.kinds[c]) for c in selection.positions],
                                    _trace_condition(plan, quote(name)))
        if faulty:
            raise TypeError(f"table {name!r}: column(s) {', '.join(faulty)} hold values that are not numbers "
                            "of their documented type") from None
        raise
    null = {}
    for mask_position, bits in selection.nulls:
        for bit, position in enumerate(bits):
            null[position] = (values[mask_position] >> bit) & 1 == 1
    seqs = values[selection.seq] if selection.seq is not None else None
    sparse = _read_sparse(db, selection.sparse, seqs, window, window_params)
    return _assemble(plan, selection, values, null, sparse, trace_start)


def _assemble(plan: _Plan, selection: _Selection, values: list[np.ndarray], null: dict[int, np.ndarray],
              sparse: dict[str, np.ndarray], trace_start: int) -> pd.DataFrame:
    """The frame of the values fetched, column by column as the plan lays
    them out."""
    name, positions = plan.name, selection.positions

    def integers(position, kind, column):
        data, mask = values[position], null[position]
        if kind == "u64":
            return pd.arrays.IntegerArray(data.view(np.uint64), mask)
        if kind == "signed_u64":
            refuse_negative(data, mask, name, column)
        return pd.arrays.IntegerArray(data, mask)

    frame: dict[str, object] = {}
    for column, producer in plan.layout:
        what = producer[0]
        if what == "column":
            t = producer[1]
            kind = plan.kinds[t.name]
            if t.name in sparse:
                frame[column] = sparse[t.name]
            elif plan.by_number is not None and t.name in NAME_COLUMNS:
                position = positions[t.name]
                numbers, lookup = values[position], plan.by_number[NAME_COLUMNS.index(t.name)]
                unknown = null[position] | (numbers < 0) | (numbers >= len(lookup) - 1)
                frame[column] = lookup[np.where(unknown, len(lookup) - 1, numbers)]
            elif plan.by_number is not None and t.name == TIME_S:
                # As the view reckons it: the integer difference, then seconds.
                frame[column] = (values[positions[t.name]] - _stored(trace_start)).astype(np.float64) / 1e9
            elif kind in ("int", "u64", "signed_u64"):
                frame[column] = integers(positions[t.name], kind, t.name)
            elif kind == "float":
                data = values[positions[t.name]]
                if selection.u64_counter is not None and t.name == "value":
                    wrapped = (values[selection.u64_counter] == 1) & (data < 0)
                    data = np.where(wrapped, data + float(1 << 64), data)
                frame[column] = data
            else:
                frame[column] = values[positions[t.name]]
        elif what == "timedelta":
            t = producer[1]
            data, mask = values[positions[t.name]], null[positions[t.name]]
            refuse_negative(data, mask, name, t.name)
            delta = data.view("timedelta64[ns]").copy()
            delta[mask] = np.timedelta64("NaT")
            frame[column] = delta
        else:
            assert selection.time is not None
            data, mask = values[selection.time], null[selection.time]
            refuse_negative(data, mask, name, "timestamp" if plan.event_table else TIMESTAMP_COLUMN[name])
            if what == ELAPSED:
                times = (data - np.int64(min(trace_start, _INT64_MAX))).view("timedelta64[ns]")
                times[mask] = np.timedelta64("NaT")
            else:
                times = data.view("datetime64[ns]").copy()
                times[mask] = np.datetime64("NaT")
            frame[column] = times
    # Each column a block of its own: consolidating them would copy them all.
    return pd.DataFrame(frame, copy=False)


def _read_sparse(db: OpenDatabase, columns: list[str], seqs, window: list[str],
                 window_params: list) -> dict[str, np.ndarray]:
    """Columns of the events that are NULL but where an occurrence did not
    decode, by seq, from those rows only: none to read when the trace's
    counts say every occurrence decoded."""
    if not columns:
        return {}
    result = {c: np.full(len(seqs), None, dtype=object) for c in columns}
    conn, number = db.conn, db.number
    undecoded = conn.execute("SELECT (SELECT total(undecoded) FROM event_names WHERE trace = ?) + "
                             "(SELECT total(unannounced) FROM traces WHERE trace = ?)", (number, number)).fetchone()[0]
    if not undecoded:
        return result
    some = " OR ".join(f"t.{quote(c)} IS NOT NULL" for c in columns)
    query = (f"SELECT t.seq, {', '.join(f't.{quote(c)}' for c in columns)} FROM occurrences AS t "
             f"WHERE t.trace = ? AND ({some})" + "".join(f" AND {condition}" for condition in window))
    rows = conn.execute(query, [number, *window_params]).fetchall()
    if rows:
        at = np.searchsorted(seqs, np.array([row[0] for row in rows], dtype=np.int64))
        for (seq, *found), index in zip(rows, at):
            if index < len(seqs) and seqs[index] == seq:  # within a LIMIT
                for column, value in zip(columns, found):
                    result[column][index] = value
    return result


def frame_of_query(conn, query: str, params=()) -> pd.DataFrame:
    """The result of any query as a frame: a column of integers only is
    Int64 (exact; NULL is <NA>), one of numbers float64 (NULL, as a NaN is
    kept, is NaN), others objects."""
    cursor = conn.execute(query, tuple(params))
    names = [d[0] for d in cursor.description or ()]
    with no_cycle_collection():
        rows = cursor.fetchall()
    columns = list(zip(*rows)) if rows else [()] * len(names)
    frame: dict[str, object] = {}
    for column, values in zip(names, columns):
        kinds = {type(v) for v in values if v is not None}
        if kinds == {int}:
            data = np.array([0 if v is None else v for v in values], dtype=np.int64)
            result = pd.arrays.IntegerArray(data, np.array([v is None for v in values], dtype=bool))
        elif kinds and kinds <= {int, float}:
            result = np.array([np.nan if v is None else v for v in values], dtype=np.float64)
        else:
            result = np.empty(len(values), dtype=object)
            result[:] = values
        # Two result columns may share a name (SELECT a.x, b.x).
        frame[_free_name(column, frame)] = result
    return pd.DataFrame(frame)
