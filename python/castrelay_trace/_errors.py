"""What can go wrong with a trace, as exceptions the caller can tell apart.

Every error about one trace names it (`trace`) and says what is wrong with it
(`fault`), so that a fleet's caller knows which file to look at."""

from __future__ import annotations

import os


class TraceError(Exception):
    """A trace could not be read whole: missing, not a trace, or cut short."""

    def __init__(self, trace: str, fault: str) -> None:
        # qm-json's fault names the trace by the absolute path it was given.
        said = fault
        for prefix in (os.path.abspath(trace) + ": ", trace + ": "):
            if said.startswith(prefix):
                said = said[len(prefix):]
        super().__init__(f"{trace}: {said}")
        self.trace = trace
        self.fault = fault

    def __reduce__(self):  # keeps both fields through pickling (Dask workers)
        return (type(self), (self.trace, self.fault))


class TraceNotFoundError(TraceError, FileNotFoundError):
    """No trace at that path (a dangling link counts), or it cannot be opened."""


class NotATraceError(TraceError):
    """The file is not a trace: it does not start with a trace header."""


class IncompleteTraceError(TraceError):
    """The trace ends in a fault (truncated, say): only what came before it
    could be read."""


class IncompleteTraceWarning(UserWarning):
    """The trace ended in a fault: its database holds what came before it."""


class SkippedTracesWarning(UserWarning):
    """Traces were left out of a fleet (on_error="skip"); Fleet.skipped lists them."""


class CacheError(PermissionError):
    """A cache folder or file that cannot be trusted or written."""


class TraceChangedError(RuntimeError):
    """A trace changed between the first look at it and the read of its rows."""
