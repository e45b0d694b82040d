"""Frames read by the native reader (the compiled castrelay_trace._native):
the trace decoded in this process by qm-json's own engine and plug-in, each
column filled from the decoded fields, with no JSON text and no database in
between. The frames are those the database gives for the same call (same
columns, order, types and values); what the native reader does not cover is
read from the database instead (see `covers`).

The module is that of the build tree whose qm-json the package runs
(build/<preset>/python/native/ beside build/<preset>/tools/qm-json/), or one
an installation put beside the package. The reader is used when the module
loads, unless CASTRELAY_TRACE_NATIVE=0 (or Trace(..., native=False)) asks for
the database."""

from __future__ import annotations

import functools
import importlib.machinery
import importlib.util
import os
import sys
from pathlib import Path
from types import ModuleType
from typing import TYPE_CHECKING

import numpy as np

from ._frames import Request, _assemble, _bound_ns, _Plan, _Selection, plan_columns
from ._query import NAME_COLUMNS, TIME_S
from ._schema import ColumnType

if TYPE_CHECKING:
    import pandas as pd

ENV_VAR = "CASTRELAY_TRACE_NATIVE"

MODULE = "castrelay_trace._native"


@functools.lru_cache(maxsize=1)
def _module() -> ModuleType | None:
    """The native reader: beside the package, else in the build tree of the
    qm-json the package runs; None when neither has it (not built, no
    pybind11, or an installed copy)."""
    try:
        from . import _native  # type: ignore[attr-defined]

        return _native
    except ImportError:
        pass
    from ._qm_json import QmJsonNotFound, find_qm_json

    try:
        program = Path(find_qm_json()).resolve()
    except QmJsonNotFound:
        return None
    folder = program.parent.parent.parent / "python" / "native"  # build/<preset>/tools/qm-json/qm-json
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = folder / ("_native" + suffix)
        if path.is_file():
            found = importlib.util.spec_from_file_location(MODULE, path)
            if found is None or found.loader is None:
                return None
            module = importlib.util.module_from_spec(found)
            found.loader.exec_module(module)
            sys.modules[MODULE] = module
            return module
    return None


def available() -> bool:
    return _module() is not None


def wanted(native: bool | None) -> bool:
    """Whether frames are read natively: `native` when said, else unless
    $CASTRELAY_TRACE_NATIVE is 0; never without the module."""
    if _module() is None:
        return False
    if native is not None:
        return bool(native)
    return os.environ.get(ENV_VAR, "1").strip().lower() not in ("0", "no", "false", "off")


def check(trace: str) -> str | None:
    """Where reading the trace stops, as its conversion says it; None when
    it reads to its end."""
    return _module().check(trace)


def covers(request: Request) -> bool:
    """What the native reader answers: columns, start and end. An SQL
    condition (where) and the data column are the database's."""
    return request.where is None and not request.data


def _type(name: str, type_: str, unit: str | None = None) -> ColumnType:
    return ColumnType(name, type_, unit or None, True)


# The events view as the database describes it (its columns table).
_EVENTS = [_type("trace", "u32"), _type("seq", "u64"), _type("timestamp", "u64", "nanoseconds"),
           _type("time_s", "f64", "seconds"), _type("name", "text"), _type("short_name", "text"),
           _type("stage", "text"), _type("table_name", "text"), _type("session_id", "u32"),
           _type("raw", "bytes"), _type("error", "text")]


def _objects(values) -> np.ndarray:
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return array


def _window(times: np.ndarray, request: Request, trace_start: int) -> np.ndarray | None:
    """The rows within [start, end), compared as the database keeps the
    times (signed 64-bit); None for every row."""
    start = _bound_ns(request.start, trace_start, "start")
    end = _bound_ns(request.end, trace_start, "end")
    if start is None and end is None:
        return None
    keep = np.ones(len(times), dtype=bool)
    if start is not None:
        keep &= times >= start
    if end is not None:
        keep &= times < end
    return keep


def read(trace: str, name: str, request: Request, jobs: int | None) -> tuple["pd.DataFrame", str | None] | None:
    """The frame of table `name` ("events" or an event table) of `trace` (a
    path as qm-json would name it in messages) and the fault reading stopped
    at; None when the database must answer."""
    if not covers(request):
        return None
    got = _module().read(trace, "", name, 0 if jobs is None else int(jobs))
    if got["fallback"] is not None:
        return None
    trace_start = got["trace_start"] or 0
    if name == "events":
        plan, selection, values, null, sparse = _events(got, request)
    else:
        plan, selection, values, null, sparse = _event_table(got, name, request)
    keep = _window(values[selection.time], request, trace_start) if selection.time is not None else None
    if keep is not None:
        values = [v[keep] for v in values]
        null = {k: m[keep] for k, m in null.items()}
        sparse = {k: v[keep] for k, v in sparse.items()}
    return _assemble(plan, selection, values, null, sparse, trace_start), got["fault"]


def _events(got: dict, request: Request):
    name = "events"
    layout, _, kinds, _, _ = plan_columns(name, _EVENTS, request)
    names = got["names"]
    # By event number (from 1), the last entry for an id never announced.
    lookups = tuple(np.full(len(names) + 2, None, dtype=object) for _ in NAME_COLUMNS)
    for number, row in enumerate(names, start=1):
        for lookup, text in zip(lookups, row):
            lookup[number] = text
    seq, timestamp, event = got["seq"], got["timestamp"], got["event"]
    values = [seq, timestamp, event, got["session_id"]]
    none = np.zeros(len(seq), dtype=bool)
    null = {0: none, 1: none, 2: event < 0, 3: got["session_null"]}
    positions = {"seq": 0, "timestamp": 1, TIME_S: 1, "session_id": 3, **{c: 2 for c in NAME_COLUMNS}}
    wanted_columns = {producer[1].name for _, producer in layout if producer[0] == "column"}
    sparse = {}
    for column, at in (("raw", 1), ("error", 2)):
        if column in wanted_columns:
            array = np.full(len(seq), None, dtype=object)
            for row in got["undecoded"]:
                array[row[0]] = row[at]
            sparse[column] = array
    plan = _Plan(name, layout, kinds, False, "o.timestamp", lookups, 1, ["trace", "seq"])
    selection = _Selection(None, positions, list(sparse), 0, 1, None, [])
    return plan, selection, values, null, sparse


def _event_table(got: dict, name: str, request: Request):
    columns = got["columns"]
    types = [_type("trace", "u32"), _type("seq", "u64")] + [_type(c[0], c[1], c[2]) for c in columns]
    layout, _, kinds, _, _ = plan_columns(name, types, request)
    seq = got["seq"]
    none = np.zeros(len(seq), dtype=bool)
    values = [seq, got["timestamp"]]
    null = {0: none, 1: none}
    positions = {"seq": 0}
    for column, _, _, data, mask in columns:
        positions[column] = len(values)
        if isinstance(data, list):
            data = _objects(data)
        values.append(data)
        null[len(values) - 1] = mask if mask is not None else none
    plan = _Plan(name, layout, kinds, True, "o.timestamp", None, 1, ["trace", "seq"])
    selection = _Selection(None, positions, [], 0, 1, None, [])
    return plan, selection, values, null, {}
