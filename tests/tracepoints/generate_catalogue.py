#!/usr/bin/env python3
"""Writes the tests' view of the tracepoint table: every record type with its
fields' kinds and places in the C struct, and every event with its record and
its three renderers, so that the tests can walk all records and events.

    generate_catalogue.py <table> <output directory>
"""

import codegen
from codegen import camel, wrap
from event_table import Scalar


def banner(table):
    return "// " + codegen.banner(table, __file__)


def record_constant(record):
    return f"k{camel(record.stem)}"


def kind(field_type):
    if isinstance(field_type, Scalar):
        return "k" + field_type.name.upper()
    return "kBytes" if field_type.is_bytes else "kRecord"


def header(table):
    return [
        banner(table),
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <span>",
        "",
        '#include "catalogue_types.h"',
        "",
        "namespace catalogue {",
        "",
        "// How many events the table holds: the one count the tests compare with.",
        f"inline constexpr size_t kEventCount = {len(table.events)};",
        "",
        "// Every record type, in declaration order.",
        "extern const std::span<const Record* const> kRecords;",
        "// Every event, in registration order (kEventCount of them).",
        "extern const std::span<const Event> kEvents;",
        "",
        "}  // namespace catalogue",
    ]


def source(table):
    p = table.provider
    out = [
        banner(table),
        '#include "castrelay_catalogue.h"',
        "",
        "#include <cstddef>",
        "",
        f'#include "{p}.to_json.h"',
        f'#include "{p}.types.h"',
        "",
        "namespace catalogue {",
        "namespace {",
    ]
    out += [
        "",
        "#define FIELD(type, name, kind, nested) {#name, Kind::kind, offsetof(type, name), nested}",
        "#define RECORD(type, stem, fields) {#type, #stem, sizeof(type), fields}",
    ]
    for r in table.records:
        name = record_constant(r)
        out.append("")
        if r.is_bytes:
            out.append(f"constexpr Record {name} = RECORD({r.type_name}, {r.stem}, {{}});")
            continue
        out.append(f"constexpr Field {name}Fields[] = {{")
        for f in r.fields:
            nested = "nullptr" if isinstance(f.type, Scalar) else f"&{record_constant(f.type)}"
            out += wrap("FIELD", [r.type_name, f.name, kind(f.type), nested], ",", "    ")
        out.append("};")
        out += wrap(f"constexpr Record {name} = RECORD", [r.type_name, r.stem, f"{name}Fields"], ";")
    out += ["", "#undef FIELD", "#undef RECORD"]

    for e in table.events:
        r = e.record
        args = ["d->size", "d->data"] if r.is_bytes else [
            f"d->{f.name}" if isinstance(f.type, Scalar) else f"&d->{f.name}" for f in r.fields]
        out += [
            "",
            f"void {e.name}_struct(const void* data, const OutputStream_t* out) {{",
            *wrap(f"ev_{p}_{e.name}_to_json_struct", [f"static_cast<const {r.type_name}*>(data)", "out"], ";", "    "),
            "}",
            f"void {e.name}_flat(const void* data, const OutputStream_t* out) {{",
            f"    const auto* d = static_cast<const {r.type_name}*>(data);",
            *wrap(f"ev_{p}_{e.name}_to_json_flat", args + ["out"], ";", "    "),
            "}",
        ]

    out += ["", "constexpr const Record* kRecordList[] = {"]
    out += [f"    &{record_constant(r)}," for r in table.records]
    out += [
        "};",
        "",
        "#define EVENT(event, record) \\",
        f'    {{"/{p}/" #event, &k##record, ev_{p}_##event##_to_json, event##_struct, event##_flat}}',
        "",
        "constexpr Event kEventList[] = {",
    ]
    for e in table.events:
        out.append(f"    EVENT({e.name}, {camel(e.record.stem)}),")
    out += [
        "};",
        "",
        "#undef EVENT",
        "",
        "}  // namespace",
        "",
        "const std::span<const Record* const> kRecords = kRecordList;",
        "const std::span<const Event> kEvents = kEventList;",
        "",
        "}  // namespace catalogue",
    ]
    return out


def outputs(table):
    return {"castrelay_catalogue.h": header(table), "castrelay_catalogue.cpp": source(table)}


if __name__ == "__main__":
    codegen.run(outputs, __file__)
