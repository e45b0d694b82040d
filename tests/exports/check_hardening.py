#!/usr/bin/env python3
"""Reads the built library and tools with readelf and fails unless each carries
the hardening the build promises: full RELRO, a stack that cannot execute,
stack canaries, stack clash probes (seen in GCC's debug information, when
there is some), position-independent executables, the C library's checked
functions in optimised builds, and a library that neither keeps code nothing
calls nor depends on more than it uses.

usage: check_hardening.py --library SO [--tool EXE]... [--fortify]
                          [--needed NAME,...] [--max-glibc X.Y] [--ours DIR]...
"""
import argparse
import re
import subprocess
import sys

# Code of the tree that nothing in the library calls: gone with its sections.
UNUSED_FUNCTIONS = ("raxShow", "raxRecursiveShow", "raxDebugShowNode", "raxRandomWalk", "raxCompare",
                    "raxRemove", "raxStart", "raxSeek", "raxNext", "raxPrev")
# What that code alone needed from the C library.
UNUSED_IMPORTS = ("log", "printf", "putchar", "putc", "fflush", "rand")


def readelf(path, *flags):
    return subprocess.run(["readelf", "-W", *flags, path], check=True, capture_output=True, text=True).stdout


def imports(path):
    names = set()
    for line in readelf(path, "--dyn-syms").splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[6] == "UND":
            names.add(parts[7].split("@")[0])
    return names


def local_symbols(path):
    names = set()
    for line in readelf(path, "--syms").splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[1] != "Value":
            names.add(parts[7].split("@")[0])
    return names


class Checker:

    def expect(self, ok, path, what):
        if not ok:
            self.failures.append(f"{path}: {what}")

    def __init__(self, ours):
        self.failures = []
        self.ours = ours

    def compiled_with(self, path, flags):
        """GCC records each unit's options in its debug information, when there
        is any: there even flags that leave no other trace can be seen. Only
        the project's own units count (a sanitizer adds one of its own)."""
        info = readelf(path, "--debug-dump=info", "--dwarf-depth=1")
        producers = []
        for unit in info.split("Compilation Unit @")[1:]:
            producer = re.search(r"DW_AT_producer\s*:.*?: (GNU .*)$", unit, re.MULTILINE)
            name = re.search(r"DW_AT_name\s*:.*?: (\S+)$", unit, re.MULTILINE)
            if producer and name and any(name.group(1).startswith(root) for root in self.ours):
                producers.append(producer.group(1))
        for flag in flags:
            missing = [p for p in producers if flag not in p.split()]
            self.expect(not missing, path, f"{len(missing)} of {len(producers)} units built without {flag}")

    def common(self, path, fortify):
        segments = readelf(path, "--segments")
        dynamic = readelf(path, "--dynamic")
        self.expect("GNU_RELRO" in segments, path, "no GNU_RELRO segment")
        self.expect(re.search(r"\(FLAGS\).*BIND_NOW", dynamic) or re.search(r"\(FLAGS_1\).*\bNOW\b", dynamic),
                    path, "not linked with -z now")
        stack = [line for line in segments.splitlines() if "GNU_STACK" in line]
        self.expect(stack and not re.search(r"\bRWE\b|\bE\b", stack[0]), path, "stack missing or executable")
        used = imports(path)
        self.expect("__stack_chk_fail" in used, path, "no stack protector")
        self.compiled_with(path, ["-fstack-protector-strong", "-fstack-clash-protection"])
        if fortify:
            checked = sorted(n for n in used if n.endswith("_chk") and n != "__stack_chk_fail")
            self.expect(checked, path, "no _FORTIFY_SOURCE checked function imported")
        return dynamic, used

    def library(self, path, fortify, needed, max_glibc):
        dynamic, used = self.common(path, fortify)
        self.compiled_with(path, ["-ffunction-sections", "-fdata-sections"])
        kept = local_symbols(path).intersection(UNUSED_FUNCTIONS)
        self.expect(not kept, path, f"unused code kept: {sorted(kept)}")
        unused = used.intersection(UNUSED_IMPORTS)
        self.expect(not unused, path, f"imports only unused code needs: {sorted(unused)}")
        if needed is not None:
            found = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
            self.expect(sorted(found) == sorted(needed), path, f"NEEDED {found}, expected {needed}")
        if max_glibc is not None:
            versions = re.findall(r"Name: GLIBC_([0-9.]+)", readelf(path, "--version-info"))
            newest = max((tuple(int(x) for x in v.split(".")) for v in versions), default=())
            limit = tuple(int(x) for x in max_glibc.split("."))
            self.expect(newest <= limit, path, f"needs glibc {'.'.join(map(str, newest))}, above {max_glibc}")

    def tool(self, path, fortify):
        dynamic, _ = self.common(path, fortify)
        self.expect("DYN" in readelf(path, "--file-header"), path, "not position independent")
        self.expect(re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic), path, "not linked with -pie")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--tool", action="append", default=[])
    parser.add_argument("--fortify", action="store_true")
    parser.add_argument("--needed", type=lambda s: s.split(","))
    parser.add_argument("--max-glibc")
    parser.add_argument("--ours", action="append", default=[], help="a folder of the project's sources")
    args = parser.parse_args()

    checker = Checker(args.ours)
    checker.library(args.library, args.fortify, args.needed, args.max_glibc)
    for tool in args.tool:
        checker.tool(tool, args.fortify)
    for failure in checker.failures:
        print(failure)
    if not checker.failures:
        print(f"{1 + len(args.tool)} files hardened as expected")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
