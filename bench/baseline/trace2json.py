#!/usr/bin/env python3
"""The straightforward converter: a trace file to the JSON Lines that
`qm-json TRACE` writes, in plain Python 3 with struct and json, reading the
event layouts from the tracepoint table. The benchmark report measures it
beside qm-json and checks that both write the same bytes.

    trace2json.py TRACE [--table tracepoints/castrelay.table] > out.jsonl
"""

import argparse
import json
import math
import os
import struct
import sys

SCALARS = {"u8": "B", "u16": "H", "u32": "I", "u64": "Q", "i16": "h", "i32": "i", "i64": "q", "f32": "f"}
DEFAULT_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tracepoints", "castrelay.table")


class Short(Exception):
    """The payload ends before the record does."""


def read_table(path):
    """Record layouts by type name ("bytes" for a byte string) and the
    record type of each full event name."""
    provider, layouts, events, current = None, {}, {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = line.split()
            if line[0].isspace():
                layouts[current].append((words[0], words[1]))
                continue
            if words[0] == "provider":
                provider = words[1]
            elif words[0] == "record":
                current = words[1]
                layouts[current] = []
            elif words[0] == "bytes":
                layouts[words[1]] = "bytes"
            elif words[0] == "event":
                events[f"/{provider}/{words[1]}"] = words[2]
    return layouts, events


def number(value):
    if isinstance(value, float):
        if math.isnan(value):
            return '"NaN"'
        if math.isinf(value):
            return '"Infinity"' if value > 0 else '"-Infinity"'
        return "%g" % value
    return str(value)


def decode(layouts, type_name, payload, at):
    """The record's JSON text and the position after it."""
    layout = layouts[type_name]
    if layout == "bytes":
        if at + 2 > len(payload):
            raise Short()
        (size,) = struct.unpack_from("<H", payload, at)
        at += 2
        if at + size > len(payload):
            raise Short()
        data = ", ".join(str(b) for b in payload[at : at + size])
        return '{"size": %d, "data": [%s]}' % (size, data), at + size
    parts = []
    for name, field_type in layout:
        code = SCALARS.get(field_type)
        if code is None:
            text, at = decode(layouts, field_type, payload, at)
        else:
            width = struct.calcsize("<" + code)
            if at + width > len(payload):
                raise Short()
            (value,) = struct.unpack_from("<" + code, payload, at)
            text, at = number(value), at + width
        parts.append("%s: %s" % (json.dumps(name), text))
    return "{" + ", ".join(parts) + "}", at


def event_name(raw):
    return json.dumps(raw.decode("utf-8", errors="replace"), ensure_ascii=False)


def convert(trace, layouts, events, out):
    data = trace.read()
    if data[:4] != b"QMTB" or len(data) < 8:
        sys.exit("trace2json.py: not a QMTB trace file")
    names = {}
    at = 8
    while at < len(data):
        kind = data[at]
        if kind == 1:
            ident, size = struct.unpack_from("<IH", data, at + 1)
            names[ident] = data[at + 7 : at + 7 + size]
            at += 7 + size
        elif kind == 2:
            ident, timestamp, size = struct.unpack_from("<IQI", data, at + 1)
            payload = data[at + 17 : at + 17 + size]
            at += 17 + size
            name = names.get(ident)
            type_name = events.get(name.decode("utf-8", errors="replace")) if name is not None else None
            reason = None
            if name is None:
                reason = "id never announced"
            elif type_name is None:
                reason = "no descriptor for this event name"
            else:
                try:
                    if not payload:
                        raise Short()
                    text, _ = decode(layouts, type_name, payload, 0)
                except Short:
                    reason = "payload does not decode"
            if reason is None:
                line = '{"name": %s, "timestamp": %d, "data": %s}\n' % (event_name(name), timestamp, text)
            else:
                head = '{"name": %s, "timestamp": %d, "data": null, ' % (
                    event_name(name) if name is not None else "null",
                    timestamp,
                )
                if name is None:
                    head += '"id": %d, ' % ident
                line = head + '"raw": "%s", "error": %s}\n' % (payload.hex(), json.dumps(reason))
            out.write(line.encode("utf-8"))
        else:
            sys.exit("trace2json.py: unknown record kind %d at offset %d" % (kind, at))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("trace")
    parser.add_argument("--table", default=DEFAULT_TABLE)
    args = parser.parse_args()
    layouts, events = read_table(args.table)
    with open(args.trace, "rb") as trace:
        out = open(sys.stdout.fileno(), "wb", buffering=1 << 20, closefd=False)
        convert(trace, layouts, events, out)
        out.flush()


if __name__ == "__main__":
    main()
