"""A castrelay receiver trace as an SQLite database, pandas DataFrames or,
for many traces, a Dask DataFrame.

    trace = castrelay_trace.Trace("device.qmtb")      # converted once, cached
    trace.events(start=10, end=20)                      # a pandas DataFrame
    castrelay_trace.Fleet("fleet/").table("journeys")   # Dask, a partition per trace

Importing the package needs only the standard library; frames need pandas,
Dask frames Dask and distributed, each loaded when first used.
"""

from ._cache import BESIDE, clear_cache, default_cache_dir
from ._database import open_trace
from ._errors import (CacheError, IncompleteTraceError, IncompleteTraceWarning, NotATraceError,
                      SkippedTracesWarning, TraceChangedError, TraceError, TraceNotFoundError)
from ._fleet import Fleet, TraceStatus, read_traces
from ._qm_json import ConversionError, QmJsonNotFound, find_qm_json
from ._trace import Span, Trace, events, meta, table, table_names

__version__ = "0.1.0"

__all__ = ["Trace", "Fleet", "TraceStatus", "Span", "events", "table", "table_names", "meta", "read_traces",
           "open_trace", "clear_cache", "default_cache_dir", "find_qm_json", "BESIDE",
           "TraceError", "TraceNotFoundError", "NotATraceError", "IncompleteTraceError", "TraceChangedError",
           "CacheError", "ConversionError", "QmJsonNotFound", "IncompleteTraceWarning", "SkippedTracesWarning"]
