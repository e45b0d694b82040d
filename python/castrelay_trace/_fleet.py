"""Fleet: many traces read as one, a Dask partition per trace (or one pandas
frame), with one policy for the traces that are missing, not traces, or cut
short."""

from __future__ import annotations

import concurrent.futures
import os
import warnings
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Optional, Sequence

from ._cache import CacheDir
from ._database import OpenDatabase, open_database
from ._errors import (IncompleteTraceError, NotATraceError, SkippedTracesWarning, TraceChangedError, TraceError,
                      TraceNotFoundError)
from ._paths import Traces, trace_paths
from ._schema import members_of
from ._trace import COMPLETE, FAULT, ON_ERROR, add_fault_columns, check_on_error, problem_of

if TYPE_CHECKING:
    import dask.dataframe
    import pandas as pd

    from ._frames import Bound

TRACE = "trace"

# What was wrong with a trace, by the kind of error that says so.
MISSING, NOT_A_TRACE, INCOMPLETE = "missing", "not a trace", "incomplete"
_ERRORS = {MISSING: TraceNotFoundError, NOT_A_TRACE: NotATraceError, INCOMPLETE: IncompleteTraceError}


@dataclass(frozen=True)
class Settings:
    """How every trace of a fleet is converted, as the workers need it."""

    data: bool = False
    cache_dir: Optional[str] = None
    qm_json: Optional[str] = None
    jobs: Optional[int] = 1


@dataclass(frozen=True)
class TraceStatus:
    """One trace of a fleet as first looked at: whole, or what is wrong."""

    trace: str  # as the caller named it; one of a database's several traces by its path there
    path: str  # absolute: the trace, or the database that holds it
    problem: Optional[str]  # None, "missing", "not a trace" or "incomplete"
    fault: Optional[str]
    occurrences: int
    number: int = 1  # the trace's number in the database at `path`

    @property
    def complete(self) -> bool:
        return self.problem is None

    def error(self) -> TraceError:
        assert self.problem is not None
        return _ERRORS[self.problem](self.trace, self.fault or self.problem)


def _status(db: OpenDatabase, label: str, path: str) -> TraceStatus:
    problem = problem_of(db)
    kind = None if problem is None else NOT_A_TRACE if isinstance(problem, NotATraceError) else INCOMPLETE
    return TraceStatus(label, path, kind, None if problem is None else problem.fault, db.member.occurrences,
                       db.number)


def _probe(path: str, label: str, settings: Settings) -> list[TraceStatus]:
    """Runs where the trace is converted (a worker): converts it, or finds
    its cache, and says what state it is in; a database of several traces
    (qm-json -o fleet.db A B ...) gives each of its traces, named by its path
    there. Never raises for the traces' own faults: the caller's policy
    decides."""
    try:
        # Numbers count from 1: every database holds trace 1.
        db = open_database(path, data=settings.data, cache_dir=settings.cache_dir, qm_json=settings.qm_json,
                           jobs=settings.jobs, trace=1)
    except TraceNotFoundError as e:
        return [TraceStatus(label, path, MISSING, e.fault, 0)]
    try:
        members = members_of(db.conn)
        if len(members) == 1:
            return [_status(db, label, path)]
        # Each trace's row of `traces` says what it is (the database cannot
        # tell a file that was no trace from one cut short).
        return [_status(db.of_trace(member.number), member.path, path) for member in members]
    finally:
        db.close()


def _partition(path: str, label: str, expected: TraceStatus, name: str, request, settings: Settings, keep: bool,
               categories, *, limit: Optional[int] = None):
    """Runs where the partition is computed: one trace's frame, with the
    `trace` column first (and `complete`, `fault` last when kept)."""
    import pandas as pd

    from ._frames import read_frame

    db = open_database(path, data=settings.data, cache_dir=settings.cache_dir, qm_json=settings.qm_json,
                       jobs=settings.jobs, trace=expected.number)
    try:
        problem = problem_of(db)
        if (problem is None) != expected.complete or (problem is not None and problem.fault != expected.fault):
            raise TraceChangedError(f"{label} changed since the fleet was opened: it was "
                                    f"{expected.fault or 'complete'}, it is {db.fault or 'complete'}")
        frame = read_frame(db, name, request, limit)
    finally:
        db.close()
    codes = [list(categories).index(label)] * len(frame)
    frame.insert(0, TRACE, pd.Categorical.from_codes(codes, categories=categories))
    if keep:
        add_fault_columns(frame, expected.complete, expected.fault)
    return frame


def _version(path):
    try:
        st = os.stat(path)
    except OSError:
        return None  # perhaps only the workers see it
    return st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_ino


class Fleet:
    """Many traces: a glob pattern, a folder (its *.qmtb), or a list of paths.
    A database of several traces (qm-json -o fleet.db A B ...) among them
    gives each of its traces, named by its path there (traces.path).

    Opening converts every trace (or finds its cache) at once: on the
    cluster of `client` when one is given, each worker converting with
    `jobs` threads (default 1: as many conversions run as the cluster has
    worker threads), else on this machine, one conversion per processor.

    `on_error` says what happens to a trace that is missing, not a trace, or
    cut short: "raise" (the default) raises the error of the first one met
    (TraceNotFoundError, NotATraceError, IncompleteTraceError, naming the
    trace and its fault) before any row is read; "skip" leaves those out;
    "keep" keeps the rows before the fault, with `complete` and `fault`
    columns in every frame (a missing trace has none to keep and is left
    out). What was left out is in `skipped`, and a SkippedTracesWarning says
    so; `status` has every trace's state."""

    def __init__(self, traces: Traces, client=None, *, on_error: str = "raise", data: bool = False,
                 cache_dir: CacheDir = None, qm_json: str | None = None, jobs: int | None = 1) -> None:
        self._on_error = check_on_error(on_error, several=True)
        self._client = client
        self._settings = Settings(data, None if cache_dir is None else os.fspath(cache_dir), qm_json, jobs)
        labels = trace_paths(traces)
        paths = [os.path.abspath(p) for p in labels]
        self._statuses = self._look(paths, labels)
        named = len(self._statuses)
        if on_error == "raise":
            kept = self._statuses
        elif on_error == "skip":
            kept = [s for s in self._statuses if s.complete]
        else:
            kept = [s for s in self._statuses if s.problem != MISSING]
        self._included = kept
        self.skipped: list[TraceStatus] = [s for s in self._statuses if s not in kept]
        if self.skipped:
            listed = "; ".join(f"{s.trace}: {s.fault}" for s in self.skipped)
            warnings.warn(SkippedTracesWarning(f"{len(self.skipped)} of {named} traces left out: {listed}"),
                          stacklevel=2)
        if not kept:
            raise ValueError(f"no trace left to read of the {named} named")

    def _look(self, paths: list[str], labels: list[str]) -> list[TraceStatus]:
        """Every trace's status in order; with on_error="raise", the first
        fault met stops the rest."""
        settings = self._settings
        statuses: list[Optional[list[TraceStatus]]] = [None] * len(paths)
        if self._client is not None:
            from distributed import as_completed

            futures = self._client.map(_probe, paths, labels, [settings] * len(paths), pure=False)
            where = {f.key: i for i, f in enumerate(futures)}
            done = as_completed(futures)
            next_status = ((where[f.key], f.result()) for f in done)
            cancel = lambda: self._client.cancel(futures)  # noqa: E731
        else:
            pool = concurrent.futures.ThreadPoolExecutor(max_workers=min(len(paths), os.cpu_count() or 1))
            futures = {pool.submit(_probe, p, label, settings): i for i, (p, label) in enumerate(zip(paths, labels))}
            next_status = ((futures[f], f.result()) for f in concurrent.futures.as_completed(futures))
            cancel = lambda: [f.cancel() for f in futures]  # noqa: E731
        try:
            for index, found in next_status:
                statuses[index] = found
                for status in found:
                    if status.problem is not None and self._on_error == "raise":
                        raise status.error()
        except BaseException:
            cancel()  # the other conversions are of no use now
            raise
        finally:
            if self._client is None:
                pool.shutdown(wait=True, cancel_futures=True)
        return [status for found in statuses for status in found]  # type: ignore[union-attr]

    @property
    def traces(self) -> list[str]:
        """The traces read, as named."""
        return [s.trace for s in self._included]

    @property
    def status(self) -> "pd.DataFrame":
        """Every trace named: trace, complete, problem, fault, occurrences,
        and whether it is read (included)."""
        import pandas as pd

        included = {id(s) for s in self._included}
        return pd.DataFrame({
            TRACE: [s.trace for s in self._statuses],
            "complete": [s.complete for s in self._statuses],
            "problem": [s.problem for s in self._statuses],
            "fault": [s.fault for s in self._statuses],
            "occurrences": pd.array([s.occurrences for s in self._statuses], dtype="Int64"),
            "included": [id(s) in included for s in self._statuses],
        })

    def _request(self, columns, start, end, where, params):
        from ._frames import Request

        if columns is not None and not isinstance(columns, str):  # those the fleet adds come anyway
            columns = [c for c in columns if c not in (TRACE, COMPLETE, FAULT)]
        return Request(columns, start, end, where, tuple(params), self._settings.data)

    def _args(self, name: str, request) -> tuple:
        import pandas as pd

        categories = pd.Index(list(dict.fromkeys(self.traces)))
        return (name, request, self._settings, self._on_error == "keep", categories)

    def table(self, name: str = "events", *, columns: Optional[Sequence[str]] = None, start: Bound | None = None,
              end: Bound | None = None, where: str | None = None,
              params: Sequence[Any] = ()) -> "dask.dataframe.DataFrame":
        """One table of every trace read as a lazy Dask DataFrame, a
        partition per trace, with a first column `trace` (categorical: the
        trace as named). The other columns, and `columns`, `start`, `end`,
        `where` and `params`, are those of Trace.table. A partition whose
        columns differ from the first trace's (another version of qm-json or
        of its plug-in) fails rather than mixing."""
        import dask
        import dask.dataframe as dd

        request = self._request(columns, start, end, where, params)
        args = self._args(name, request)
        first = self._included[0]
        if self._client is not None:
            meta = self._client.submit(_partition, first.path, first.trace, first, *args, limit=0,
                                       pure=False).result()
        else:
            meta = _partition(first.path, first.trace, first, *args, limit=0)
        # Keys change with the traces, so that a cluster holding results of an
        # earlier read of a since rewritten trace does not hand them out again.
        token = dask.base.tokenize([(s.path, s.number) for s in self._included], self.traces, name, repr(request),
                                   self._settings, self._on_error, [_version(s.path) for s in self._included])
        return dd.from_map(_partition, [s.path for s in self._included], self.traces, self._included, args=args,
                           meta=meta, label=f"read-traces-{name}", token=token, enforce_metadata=True)

    def events(self, **kwargs) -> "dask.dataframe.DataFrame":
        return self.table("events", **kwargs)

    def frame(self, name: str = "events", *, columns: Optional[Sequence[str]] = None, start: Bound | None = None,
              end: Bound | None = None, where: str | None = None, params: Sequence[Any] = ()) -> "pd.DataFrame":
        """The same as table(), as one pandas DataFrame read now (by the
        cluster's workers when the fleet has a client, else here), its index
        counting from 0."""
        import pandas as pd

        request = self._request(columns, start, end, where, params)
        args = self._args(name, request)
        included = self._included
        if self._client is not None:
            futures = self._client.map(_partition, [s.path for s in included], self.traces, included,
                                       *[[a] * len(included) for a in args], pure=False)
            frames = self._client.gather(futures)
        else:
            with concurrent.futures.ThreadPoolExecutor(max_workers=min(len(included), os.cpu_count() or 1)) as pool:
                frames = list(pool.map(lambda s: _partition(s.path, s.trace, s, *args), included))
        return pd.concat(frames, ignore_index=True)

    def __len__(self) -> int:
        return len(self._included)

    def __repr__(self) -> str:
        left_out = f", {len(self.skipped)} left out" if self.skipped else ""
        return f"<Fleet of {len(self._included)} traces{left_out}, on_error={self._on_error!r}>"


def read_traces(traces: Traces, client=None, *, table: str = "events", on_error: str = "raise",
                columns: Optional[Sequence[str]] = None, start: Bound | None = None, end: Bound | None = None,
                where: str | None = None, params: Sequence[Any] = (), data: bool = False,
                cache_dir: CacheDir = None, qm_json: str | None = None,
                jobs: int | None = 1) -> "dask.dataframe.DataFrame":
    """One table of many traces as a Dask DataFrame, a partition per trace:
    Fleet(traces, client, ...).table(table, ...). With on_error="skip", the
    traces left out are named in a SkippedTracesWarning; Fleet.skipped lists
    them for a program."""
    fleet = Fleet(traces, client, on_error=on_error, data=data, cache_dir=cache_dir, qm_json=qm_json, jobs=jobs)
    return fleet.table(table, columns=columns, start=start, end=end, where=where, params=params)


__all__ = ["Fleet", "TraceStatus", "read_traces", "ON_ERROR"]
