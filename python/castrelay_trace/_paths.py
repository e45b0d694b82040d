"""The traces a caller names: one path, a glob pattern, a folder or a list."""

from __future__ import annotations

import glob
import os
from pathlib import Path
from typing import Iterable, Union

Traces = Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]]

# A folder's traces: what castrelay-tracegen and receivers write.
TRACE_SUFFIX = ".qmtb"


def trace_paths(traces: Traces, *, must_exist: bool = True) -> list[str]:
    """The traces named, as paths: an existing file as it is; a folder, its
    *.qmtb files; a glob pattern, its matches; an iterable, its items as they
    are (a missing one is reported when it is read). Folder and glob matches
    come sorted."""
    if isinstance(traces, (str, os.PathLike)):
        pattern = os.fspath(traces)
        if os.path.isdir(pattern):
            paths = sorted(str(p) for p in Path(pattern).glob("*" + TRACE_SUFFIX) if not p.is_dir())
            where = f"the folder {pattern}"
        elif os.path.lexists(pattern) or not glob.has_magic(pattern):
            return [pattern]
        else:
            paths = sorted(glob.glob(pattern))
            where = pattern
        if not paths and must_exist:
            raise FileNotFoundError(f"no trace matches {where}")
        return paths
    paths = [os.fspath(p) for p in traces]
    if not paths and must_exist:
        raise ValueError("no traces given")
    return paths
