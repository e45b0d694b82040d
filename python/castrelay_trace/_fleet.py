"""read_traces: many traces as one Dask DataFrame, a partition per trace."""

import glob
import os

import dask
import dask.dataframe as dd

from ._frames import read
from ._schema import checked_table_name, connection

TRACE = "trace"


def trace_paths(paths_or_glob):
    """The traces named: a path or glob pattern (matches sorted), or an
    iterable of paths taken as they are."""
    if isinstance(paths_or_glob, (str, os.PathLike)):
        pattern = os.fspath(paths_or_glob)
        paths = [pattern] if os.path.exists(pattern) else sorted(glob.glob(pattern))
        if not paths:
            raise FileNotFoundError(f"no trace matches {pattern}")
        return paths
    paths = [os.fspath(p) for p in paths_or_glob]
    if not paths:
        raise ValueError("no traces given")
    return paths


def _partition(path, label, name, qm_json, limit=None):
    # Runs where the partition is computed: the trace is converted (or its
    # cached database found) on that worker.
    with connection(path, qm_json) as conn:
        frame = read(conn, checked_table_name(conn, name), limit)
    frame.insert(0, TRACE, label)
    return frame


def read_traces(paths_or_glob, client=None, *, table="events", qm_json=None):
    """A Dask DataFrame of one table of many traces, one partition per trace,
    with a first column `trace` that names the trace's file as given (or as
    the glob matched it). The columns are those of castrelay_trace.table().

    Each partition's trace is converted by the worker that reads it, so the
    workers need qm-json and its plug-in, and must see the traces at the same
    absolute paths as this process (a shared file system). The columns are
    learnt from the first trace by one task; with a `client` that task runs
    on its cluster, so that this machine needs no qm-json. The frame is lazy:
    compute it with the client (or the default scheduler)."""
    labels = trace_paths(paths_or_glob)
    paths = [os.path.abspath(p) for p in labels]
    probe = dask.delayed(_partition, pure=False)(paths[0], labels[0], table, qm_json, 0)
    meta = client.compute(probe).result() if client is not None else probe.compute()
    # Keys change with the traces, so that a cluster holding results of an
    # earlier read of a since rewritten trace does not hand them out again.
    token = dask.base.tokenize(paths, labels, table, qm_json, [_version(p) for p in paths])
    # Partitions whose columns differ from the first trace's (traces read
    # by other versions of qm-json or its plug-in) fail instead of mixing.
    return dd.from_map(_partition, paths, labels, args=(table, qm_json), meta=meta,
                       label=f"read-traces-{table}", token=token, enforce_metadata=True)


def _version(path):
    try:
        st = os.stat(path)
    except OSError:
        return None  # perhaps only the workers see it
    return st.st_size, st.st_mtime_ns
