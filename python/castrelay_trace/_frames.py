"""pandas DataFrames of a trace's tables, with exact integers and time columns."""

import numpy as np
import pandas as pd

from ._schema import (TIMESTAMP_COLUMN, checked_table_name, column_types, connection,
                      is_event_table, meta, quote)

# Every integer type but u64 fits pandas' nullable Int64; u64 takes UInt64.
_SIGNED_FITTING = frozenset({"u8", "u16", "u32", "i8", "i16", "i32", "i64"})
_FLOATING = frozenset({"f32", "f64", "number"})

ELAPSED = "elapsed"
CLOCK = "clock"


def _kind(type_):
    """How a column is read: 'int', 'u64', 'float' or 'object'. Types the
    `columns` table gives are lower case; SQL's declared types upper case."""
    if type_ in _SIGNED_FITTING or type_ == "INTEGER":
        return "int"
    if type_ == "u64":
        return "u64"
    if type_ in _FLOATING or type_ == "REAL":
        return "float"
    return "object"


def _unexpected_storage(conn, table, kinds):
    """Numeric columns that hold a value of another storage class. SQLite
    would keep, say, a REAL in an INTEGER column without a word; reading it
    as an integer would hide that."""
    checks = []
    for column, kind in kinds:
        q = quote(column)
        if kind in ("int", "u64"):
            checks.append((column, f"typeof({q}) NOT IN ('integer', 'null')"))
        elif kind == "float":
            # NaN is kept as the text 'NaN'; SQLite has no REAL for it.
            checks.append((column, f"typeof({q}) NOT IN ('real', 'integer', 'null') AND {q} IS NOT 'NaN'"))
    if not checks:
        return set()
    counts = conn.execute(
        "SELECT " + ", ".join(f"total({condition})" for _, condition in checks) + f" FROM {quote(table)}"
    ).fetchone()
    return {column for (column, _), count in zip(checks, counts) if count}


def _int64_and_mask(values):
    objects = np.array(values, dtype=object)
    mask = np.equal(objects, None)
    objects[mask] = 0
    return objects.astype(np.int64), mask


def _integers(values, unsigned):
    data, mask = _int64_and_mask(values)
    # A u64 is kept as the signed integer of the same 64 bits.
    return pd.arrays.IntegerArray(data.view(np.uint64) if unsigned else data, mask)


def _floats(values):
    objects = np.array(values, dtype=object)
    objects[np.equal(objects, None)] = np.nan
    return objects.astype(np.float64)  # the text 'NaN' reads as NaN


def _time_columns(timestamps, trace_start):
    """Beside the exact nanoseconds: the time since the trace's first
    occurrence, and the trace clock's reading as a date (NaT from 2262 on)."""
    data, mask = _int64_and_mask(timestamps)
    bits = data.view(np.uint64)
    elapsed = (bits - np.uint64(trace_start)).view(np.int64).view("timedelta64[ns]").copy()
    elapsed[mask] = np.timedelta64("NaT")
    clock = data.view("datetime64[ns]").copy()
    clock[mask | (data < 0)] = np.datetime64("NaT")
    return elapsed, clock


def _free_name(name, taken):
    while name in taken:
        name += "_"
    return name


# The own views have no rowid of their own: their rows come in the order of
# what they show.
_ORDER = {"events": "t.seq", "counters": "t.seq, t.track", "journeys": "t.journey_id, t.step"}

# Whether a counter's value comes from a u64 field, and so reads as the
# signed integer of its bits.
_U64_COUNTER = ("(SELECT d.type = 'u64' FROM events AS e JOIN columns AS d ON d.table_name = e.short_name "
                "AND d.column_name = replace(t.field, '.', '_') WHERE e.seq = t.seq)")


def read(conn, name, limit=None):
    """The DataFrame of table(); with `limit`, of its first rows only."""
    types = column_types(conn, name)
    kinds = [(column, _kind(type_)) for column, type_ in types]
    wrong = _unexpected_storage(conn, name, kinds)
    documented = dict(types)
    faulty = sorted(column for column in wrong if documented[column].islower())
    if faulty:
        raise TypeError(f"table {name!r}: column(s) {', '.join(faulty)} hold values that are not "
                        "numbers of their documented type")
    # Undocumented columns whose values do not fit their declared type are
    # left as Python objects.
    kinds = [(column, "object" if column in wrong else kind) for column, kind in kinds]

    selected = [_U64_COUNTER if name == "counters" else "NULL"] + [f"t.{quote(column)}" for column, _ in kinds]
    source = f"{quote(name)} AS t"
    event_table = is_event_table(conn, name)
    if event_table:
        selected.append("e.timestamp")
        source += " LEFT JOIN events AS e ON e.seq = t.seq"
    query = f"SELECT {', '.join(selected)} FROM {source} ORDER BY {_ORDER.get(name, 't.rowid')}"
    if limit is not None:
        query += f" LIMIT {int(limit)}"
    rows = conn.execute(query).fetchall()
    values = list(zip(*rows)) if rows else [()] * len(selected)
    u64_flags, values = values[0], values[1:]

    frame = {}
    for (column, kind), column_values in zip(kinds, values):
        if kind == "int" or kind == "u64":
            frame[column] = _integers(column_values, unsigned=kind == "u64")
        elif kind == "float":
            if name == "counters" and column == "value":
                column_values = [v + (1 << 64) if u64 and v is not None and v < 0 else v
                                 for u64, v in zip(u64_flags, column_values)]
            frame[column] = _floats(column_values)
        else:
            frame[column] = pd.Series(column_values, dtype=object).array

    timestamp_column = "seq" if event_table else TIMESTAMP_COLUMN.get(name)
    if timestamp_column is not None:
        timestamps = values[-1] if event_table else values[[c for c, _ in kinds].index(timestamp_column)]
        start = meta(conn).get("trace_start", 0)
        elapsed, clock = _time_columns(timestamps, start)
        ordered = {}
        for column, data in frame.items():
            ordered[column] = data
            if column == timestamp_column:
                ordered[_free_name(ELAPSED, frame)] = elapsed
                ordered[_free_name(CLOCK, frame)] = clock
        frame = ordered
    return pd.DataFrame(frame)


def table(source, name, *, qm_json=None):
    """A table of a trace's database as a DataFrame.

    `source` is a trace, a trace's database or an open sqlite3 connection;
    `name` one of table_names(source) (anything else raises ValueError).
    Integer columns are pandas' nullable Int64, or UInt64 for u64 fields,
    exact whatever their size and with NULL as <NA>; f32/f64 are float64 (NULL
    and NaN both NaN); text, JSON and byte strings are Python objects. Tables
    with a time get two columns after it (after `seq` in an event table):
    `elapsed`, timedelta64[ns] since the trace's first occurrence, and
    `clock`, datetime64[ns] of the trace clock's reading counted from
    1970-01-01 (a calendar date only if that clock counts from the Unix
    epoch). A record field of the same name keeps it; the added column then
    takes a trailing '_'."""
    with connection(source, qm_json) as conn:
        return read(conn, checked_table_name(conn, name))


def events(source, *, qm_json=None):
    """Every occurrence of a trace in order: table(source, "events")."""
    return table(source, "events", qm_json=qm_json)
