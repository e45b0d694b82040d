"""The query behind a frame: its select list, with the checks that make a
value of the wrong kind fail loudly, and the fetch that turns its values into
arrays column by column."""

from __future__ import annotations

import contextlib
import gc

import numpy as np

from ._schema import quote

_ROWS_PER_FETCH = 1 << 16
_NOT_A_NUMBER = "'not a number of its type'"
_INTEGER_KINDS = ("int", "u64", "signed_u64")

NAME_COLUMNS = ("name", "short_name", "stage", "table_name")

# The events view as qm-json writes it: occurrences with their trace's start
# and their event's names, looked up by (trace, event).
_EVENTS_JOIN = ("FROM occurrences o JOIN traces t ON t.trace = o.trace "
                "LEFT JOIN event_names n ON n.trace = o.trace AND n.event = o.event")
# The view's columns that occurrences do not hold.
TIME_S = "time_s"


def names_by_event_number(conn, number: int) -> tuple[np.ndarray, ...] | None:
    """name, short_name, stage and table_name by event number in trace
    `number` (the last entry: None, for an occurrence whose id was never
    announced), when the events view is occurrences joined to event_names,
    as qm-json writes it."""
    definition = conn.execute("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = 'events'").fetchone()
    if definition is None or _EVENTS_JOIN not in " ".join(definition[0].split()):
        return None
    occurrence_columns = {row[1] for row in conn.execute("SELECT * FROM pragma_table_info('occurrences')")}
    view_columns = [row[1] for row in conn.execute("SELECT * FROM pragma_table_info('events')")]
    if "event" not in occurrence_columns or any(c not in occurrence_columns and c not in (*NAME_COLUMNS, TIME_S)
                                                 for c in view_columns):
        return None
    rows = conn.execute("SELECT event, name, short_name, stage, table_name FROM event_names "
                        "WHERE trace = ? AND event >= 0", (number,)).fetchall()
    size = max((row[0] for row in rows), default=-1) + 2
    lookups = tuple(np.full(size, None, dtype=object) for _ in NAME_COLUMNS)
    for event, *texts in rows:
        for lookup, text in zip(lookups, texts):
            lookup[event] = text
    return lookups


class Select:
    """The select list of the query, one expression per value fetched."""

    def __init__(self):
        self.expressions: list[str] = []
        self.kinds: list[str] = []  # 'int' (int64 numpy), 'float', 'object'
        self.nullable: list[tuple[int, str]] = []  # (position, expression) of integers that may be NULL

    def add(self, expression: str, kind: str) -> int:
        self.expressions.append(expression)
        self.kinds.append(kind)
        return len(self.expressions) - 1

    def integer(self, q: str) -> int:
        """An integer value, 0 for NULL (its mask says so), and a text that
        fails the conversion for anything else, which SQLite would keep in an
        INTEGER column without a word."""
        position = self.add(f"iif(typeof({q}) IN ('integer', 'null'), ifnull({q}, 0), {_NOT_A_NUMBER})", "int")
        self.nullable.append((position, q))
        return position

    def floating(self, q: str) -> int:
        """A float value: NULL (a NaN, whose marker column x_nan says so, or
        no value) reads as NaN, and anything but a number fails."""
        return self.add(f"iif(typeof({q}) IN ('real', 'integer'), {q}, iif({q} IS NULL, 'NaN', {_NOT_A_NUMBER}))",
                        "float")

    def masks(self) -> list[tuple[int, list[int]]]:
        """Adds the NULL masks of the nullable integers, 62 to an integer;
        returns (mask position, [value positions by bit])."""
        added = []
        for first in range(0, len(self.nullable), 62):
            group = self.nullable[first:first + 62]
            bits = " | ".join(f"(({q} IS NULL) << {bit})" for bit, (_, q) in enumerate(group))
            added.append((self.add(bits, "int"), [position for position, _ in group]))
        return added


def fetch(conn, query: str, params, kinds: list[str]) -> list[np.ndarray]:
    """The query's values column by column, converted chunk by chunk, so
    that the rows as Python tuples never exist all at once."""
    dtypes = {"int": np.int64, "float": np.float64, "object": object}
    pieces: list[list[np.ndarray]] = [[] for _ in kinds]
    with no_cycle_collection():
        cursor = conn.execute(query, tuple(params))
        _fetch_into(cursor, pieces, kinds, dtypes)
    return [np.concatenate(p) if len(p) > 1 else p[0] if p else np.empty(0, dtype=dtypes[k])
            for p, k in zip(pieces, kinds)]


@contextlib.contextmanager
def no_cycle_collection():
    # Millions of row tuples, none in a cycle, would set off the cycle
    # collector over and over (a third of the time of a large table).
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def _fetch_into(cursor, pieces, kinds, dtypes) -> None:
    while True:
        rows = cursor.fetchmany(_ROWS_PER_FETCH)
        if not rows:
            break
        for piece, kind, values in zip(pieces, kinds, zip(*rows)):
            if kind == "object":
                array = np.empty(len(values), dtype=object)
                array[:] = values
            else:
                array = np.array(values, dtype=dtypes[kind])
            piece.append(array)


def unexpected_storage(conn, table: str, columns: list[tuple[str, str]], condition: str | None = None) -> list[str]:
    """Numeric columns that hold a value of another storage class (in the
    rows where `condition` holds)."""
    checks = []
    for column, kind in columns:
        q = quote(column)
        if kind in _INTEGER_KINDS:
            checks.append((column, f"typeof({q}) NOT IN ('integer', 'null')"))
        elif kind == "float":
            checks.append((column, f"typeof({q}) NOT IN ('real', 'integer', 'null')"))
    if not checks:
        return []
    counts = conn.execute(
        "SELECT " + ", ".join(f"total({check})" for _, check in checks) + f" FROM {quote(table)}"
        + (f" WHERE {condition}" if condition else "")
    ).fetchone()
    return [column for (column, _), count in zip(checks, counts) if count]


def refuse_negative(values: np.ndarray, mask: np.ndarray | None, table: str, column: str) -> None:
    bad = values < 0 if mask is None else (values < 0) & ~mask
    if bad.any():
        value = int(values[bad][0]) + (1 << 64)
        raise OverflowError(f"{table}.{column} holds {value}, which does not fit the signed 64-bit integers "
                            "its frame column (Int64) has; read it with SQL (printf('%u', ...)) instead")
