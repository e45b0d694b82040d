"""What every generator of sources from the tracepoint table shares: the
banner, the line layout, writing only what changed, and the command line.

A generator defines the files it makes and hands them to run():

    import codegen

    def outputs(table):
        return {"castrelay.thing.h": thing_header(table)}  # name -> lines

    if __name__ == "__main__":
        codegen.run(outputs, __file__)

and is run as

    PYTHONPATH=tracepoints python3 <generator> <table> <output directory>

(the build does this through qm_generate_from_table in
tracepoints/CMakeLists.txt).
"""

from __future__ import annotations

import os
import sys
from typing import Callable, Mapping, Optional, Sequence

import event_table

__all__ = ["COLUMNS", "INDENT", "banner", "camel", "wrap", "write_if_changed", "run"]

COLUMNS = 110
INDENT = "    "

# The repository root: generated files name the table and their generator by
# their paths below it.
_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _repo_path(path: str) -> str:
    full = os.path.abspath(path)
    if os.path.commonpath([full, _ROOT]) == _ROOT:
        return os.path.relpath(full, _ROOT).replace(os.sep, "/")
    return os.path.basename(full)


def banner(table: event_table.Table, generator: str) -> str:
    """The one line that opens every generated file, without comment marks."""
    return f"Generated from {_repo_path(table.source)} by {_repo_path(generator)}; do not edit."


def camel(stem: str) -> str:
    """audio_packet -> AudioPacket."""
    return "".join(part.capitalize() for part in stem.split("_"))


def wrap(head: str, items: Sequence[str], tail: str, indent: str = "") -> list[str]:
    """Lays out head(items...)tail within the line limit: on one line, else the
    items packed under the open paren or, when that takes more lines, packed
    on lines of their own."""
    line = f"{indent}{head}({', '.join(items)}){tail}"
    if len(line) <= COLUMNS:
        return [line]
    aligned = _pack([], f"{indent}{head}(", len(indent) + len(head) + 1, items, tail)
    broken = _pack([f"{indent}{head}("], "", len(indent) + len(INDENT), items, tail)
    if aligned is not None and len(aligned) <= len(broken):
        return aligned
    return broken


def _pack(lines, current, column, items, tail):
    current = current or " " * column
    for i, item in enumerate(items):
        piece = item + (", " if i + 1 < len(items) else f"){tail}")
        if current.strip() and not current.endswith("(") and len(current) + len(piece.rstrip()) > COLUMNS:
            lines.append(current.rstrip())
            current = " " * column
        current += piece
    lines.append(current.rstrip())
    if any(len(line) > COLUMNS for line in lines):
        return None
    return lines


def write_if_changed(path: str, text: str) -> bool:
    """Writes text to path unless the file holds it already, so that an
    unchanged output keeps its time and what depends on it is not rebuilt.
    True when it wrote."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return False
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return True


Outputs = Callable[[event_table.Table], Mapping[str, Sequence[str]]]


def run(outputs: Outputs, generator: str, argv: Optional[Sequence[str]] = None) -> None:
    """The generators' command line: <table> <output directory>. outputs(table)
    gives each file's name and lines. Exits with 2 on a wrong command line and
    with 1, the message on standard error, when the table is wrong."""
    argv = sys.argv if argv is None else argv
    if len(argv) != 3:
        sys.stderr.write(f"usage: {_repo_path(generator)} <table> <output directory>\n")
        sys.exit(2)
    try:
        table = event_table.load(argv[1])
    except event_table.TableError as error:
        sys.stderr.write(f"{error}\n")
        sys.exit(1)
    os.makedirs(argv[2], exist_ok=True)
    for name, lines in outputs(table).items():
        write_if_changed(os.path.join(argv[2], name), "\n".join(lines) + "\n")
