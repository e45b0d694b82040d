#!/usr/bin/env python3
"""Fails when an include in tools/ runs against the layering:

    qm-json: cli -> formats -> engine -> records -> output
    castrelay-tracegen, qm-json -> trace_file, common

A folder may include its own files and those of the layers after it; a
format's folder (formats/<name>/) may include formats/ itself but no other
format, which only the registry (formats/registry.cpp) brings together.
Includes name their folder from tools/ ("qm-json/engine/converter.h"), so a
bare include of a tools header is an error too.
"""
import os
import re
import sys

QM_LAYERS = ["cli", "formats", "engine", "records", "output"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def part_of(path):
    """The layer a path under tools/ belongs to, as a tuple."""
    parts = path.split("/")
    if parts[0] != "qm-json":
        return (parts[0],)
    if len(parts) < 3:
        return ("qm-json",)
    if parts[1] == "formats" and len(parts) > 3:
        return ("qm-json", "formats", parts[2])
    return ("qm-json", parts[1])


SHARED = ("trace_file", "common")


def allowed(src, dst):
    if src == dst:
        return True
    if dst[0] in SHARED:
        # the tools' shared libraries stand on nothing of the tools
        return src[0] not in SHARED
    if src[0] != "qm-json" or dst[0] != "qm-json" or len(src) < 2 or len(dst) < 2:
        return False
    s, d = QM_LAYERS.index(src[1]), QM_LAYERS.index(dst[1])
    if s != d:
        return s < d
    # within formats/: a format's folder may use formats/ itself, no other
    # format; formats/ itself uses no format
    return dst == ("qm-json", "formats")


def main(tools):
    headers = set()
    for root, dirs, files in os.walk(tools):
        dirs[:] = [d for d in dirs if d != "node_modules"]
        for f in files:
            if f.endswith(".h"):
                headers.add(os.path.relpath(os.path.join(root, f), tools))
    basenames = {os.path.basename(h) for h in headers}
    problems = []
    for root, dirs, files in os.walk(tools):
        dirs[:] = [d for d in dirs if d != "node_modules"]
        for f in files:
            if not f.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(root, f), tools)
            src = part_of(rel)
            with open(os.path.join(root, f), encoding="utf-8") as text:
                for n, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    inc = m.group(1)
                    if inc in headers:
                        dst = part_of(inc)
                        registry = rel == "qm-json/formats/registry.cpp" and dst[:2] == ("qm-json", "formats")
                        if not (allowed(src, dst) or registry):
                            problems.append(f"{rel}:{n}: {'/'.join(src)} may not include {inc}")
                    elif inc in basenames:
                        problems.append(f"{rel}:{n}: include {inc} by its folder from tools/")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../tools")))
