#!/usr/bin/env python3
"""Fails unless the shared library's dynamic symbol table defines exactly the
public functions, and nothing else but the version node."""
import subprocess
import sys

EXPECTED = {
    "quillmark_register_events",
    "qm_buffer_iterator_create",
    "qm_buffer_iterator_register_event",
    "qm_buffer_iterator_get_raw_data",
    "qm_id_map_init",
    "qm_id_map_cleanup",
    "qm_id_map_read",
    "qm_id_map_write",
    "qm_id_map_clear",
    "qm_do_log",
    "qm_get_logger",
    "qm_set_logger",
    "qm_log_severity_name",
    "qm_get_timestamp",
    "qm_sleep_ms",
}


def defined_dynamic_symbols(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            symbols[parts[2].split("@")[0]] = parts[1]
    return symbols


def main():
    symbols = defined_dynamic_symbols(sys.argv[1])
    # The version script's node shows up as an absolute symbol; it is no code.
    exported = {name for name, kind in symbols.items() if kind != "A"}
    functions = {name for name, kind in symbols.items() if kind in ("T", "t")}
    ok = True
    if exported - EXPECTED:
        print("exported but not public:", sorted(exported - EXPECTED))
        ok = False
    if EXPECTED - exported:
        print("public but not exported:", sorted(EXPECTED - exported))
        ok = False
    if not (EXPECTED & exported) <= functions:
        print("exported as something other than a function:", sorted((EXPECTED & exported) - functions))
        ok = False
    if ok:
        print(f"{len(exported)} symbols exported, as expected")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
