#!/usr/bin/env python3
"""Prints the functions that one header declares, one name a line.

    cc -E -I<include dir> <header> | declared_functions.py <header>

Reads the preprocessed text and keeps only the lines that come from the header
itself (by the preprocessor's line markers), so that what the headers it
includes declare is not counted. Enough for plain C headers: top-level
declarations that are no typedef and whose declarator is a name followed by a
parameter list.
"""

import os
import re
import sys

_MARKER = re.compile(r'#\s*\d+\s+"([^"]*)"')
_NAME_BEFORE_PARAMS = re.compile(r"([A-Za-z_]\w*)\s*$")


def own_text(preprocessed, header):
    wanted = os.path.realpath(header)
    keep, lines = False, []
    for line in preprocessed.splitlines():
        marker = _MARKER.match(line)
        if marker:
            keep = os.path.realpath(marker.group(1)) == wanted
        elif keep:
            lines.append(line)
    return "\n".join(lines)


def without_attributes(text):
    """Drops every __attribute__((...)), parentheses balanced."""
    out, i = [], 0
    while True:
        start = text.find("__attribute__", i)
        if start < 0:
            return "".join(out) + text[i:]
        out.append(text[i:start])
        j = text.index("(", start)
        depth = 0
        while True:
            depth += {"(": 1, ")": -1}.get(text[j], 0)
            j += 1
            if depth == 0:
                break
        i = j


def top_level_statements(text):
    statements, current, depth = [], [], 0
    for c in text:
        if c in "({":
            depth += 1
        elif c in ")}":
            depth -= 1
        if c == ";" and depth == 0:
            statements.append("".join(current).strip())
            current = []
        else:
            current.append(c)
    return statements


def declared_functions(statements):
    names = []
    for s in statements:
        if s.startswith("typedef") or "(" not in s:
            continue
        head, _, rest = s.partition("(")
        name = _NAME_BEFORE_PARAMS.search(head)
        if name and not rest.lstrip().startswith("*"):
            names.append(name.group(1))
    return names


def main(argv):
    if len(argv) != 2:
        sys.exit(f"usage: {argv[0]} <header> < preprocessed text")
    text = without_attributes(own_text(sys.stdin.read(), argv[1]))
    for name in declared_functions(top_level_statements(text)):
        print(name)


if __name__ == "__main__":
    main(sys.argv)
