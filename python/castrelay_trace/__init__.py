"""A castrelay receiver trace as an SQLite database, pandas DataFrames or,
for many traces, a Dask DataFrame.

open_trace() needs only the standard library; events() and table() need
pandas, read_traces() Dask as well. Those are loaded when first used.
"""

import importlib

from ._database import IncompleteTraceWarning, open_trace
from ._qm_json import ConversionError, QmJsonNotFound, find_qm_json
from ._schema import meta, table_names

__version__ = "0.1.0"

_NEEDS_PANDAS = {"events": "._frames", "table": "._frames", "read_traces": "._fleet"}

__all__ = ["open_trace", "events", "table", "read_traces", "table_names", "meta", "find_qm_json",
           "ConversionError", "QmJsonNotFound", "IncompleteTraceWarning"]


def __getattr__(name):
    if name in _NEEDS_PANDAS:
        return getattr(importlib.import_module(_NEEDS_PANDAS[name], __name__), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))
