#!/usr/bin/env python3
"""Writes the trace writer's payload encoders from the tracepoint table.

    generate_encoders.py <table> <output directory>

Produces <provider>_encoders.h and <provider>_encoders.cpp: one C++ struct per
payload record, its encoder into payload bytes, its reader from the JSON that
the converter writes, and the event catalogue (names, record per event, and
a compile-time map from event to record type).
"""

import codegen
from codegen import camel
from event_table import Scalar


def banner(table):
    return codegen.banner(table, __file__)


def cxx_type(field_type):
    if isinstance(field_type, Scalar):
        return field_type.c_type
    if field_type.is_bytes:
        return "std::vector<uint8_t>"
    return camel(field_type.stem)


def struct_records(table):
    """The records that become structs: all but byte strings."""
    return [r for r in table.records if not r.is_bytes]


def header(table):
    p = table.provider
    out = [
        f"// {banner(table)}",
        f"// The {p} payload records as plain structs, their payload encoders and",
        "// their readers from the converter's JSON objects.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <string_view>",
        "#include <vector>",
        "",
        "#include <nlohmann/json_fwd.hpp>",
        "",
        "#include \"castrelay-tracegen/payload_writer.h\"",
        "",
        f"namespace {p}::tracegen {{",
        "",
    ]
    for r in struct_records(table):
        out.append(f"struct {camel(r.stem)} {{")
        for f in r.fields:
            init = "" if not isinstance(f.type, Scalar) else " = 0"
            out.append(f"    {cxx_type(f.type)} {f.name}{init};")
        out.append("};")
        out.append("")
    for r in struct_records(table):
        out.append(f"void encode(PayloadWriter& w, const {camel(r.stem)}& r);")
    out.append("")
    out.append("// Each reader throws JsonFieldError naming the field that is missing, of")
    out.append("// the wrong type or out of the field's range.")
    for r in struct_records(table):
        out.append(f"void from_json(const nlohmann::json& j, {camel(r.stem)}& r);")
    out.append("")
    out.append("enum class Event : uint16_t {")
    for e in table.events:
        out.append(f"    {e.name},")
    out.append("};")
    out.append(f"inline constexpr size_t kEventCount = {len(table.events)};")
    out.append("")
    out.append("// The event's full name, such as \"/" + p + "/audio_flush\".")
    out.append("std::string_view event_name(Event e);")
    out.append("// The event with that full name; false when there is none.")
    out.append("bool find_event(std::string_view full_name, Event* out);")
    out.append("// Encodes the converter's \"data\" object for event e into payload bytes.")
    out.append("void encode_from_json(Event e, const nlohmann::json& data, PayloadWriter& w);")
    out.append("")
    out.append("template <Event E>")
    out.append("struct RecordOf;")
    for e in table.events:
        out.append("template <>")
        out.append(f"struct RecordOf<Event::{e.name}> {{")
        out.append(f"    using type = {camel(e.record.stem)};")
        out.append("};")
    out.append("")
    out.append(f"}}  // namespace {p}::tracegen")
    return out


def encode_body(r):
    lines = []
    for f in r.fields:
        if isinstance(f.type, Scalar):
            lines.append(f"    w.put<{f.type.c_type}>(r.{f.name});")
        elif f.type.is_bytes:
            lines.append(f"    w.put_bytes(r.{f.name});")
        else:
            lines.append(f"    encode(w, r.{f.name});")
    return lines


def from_json_body(r):
    lines = []
    for f in r.fields:
        if isinstance(f.type, Scalar):
            reader = "json_f32" if f.type.is_float else f"json_int<{f.type.c_type}>"
            lines.append(f"    r.{f.name} = {reader}(j, \"{f.name}\");")
        elif f.type.is_bytes:
            lines.append(f"    r.{f.name} = json_bytes(j, \"{f.name}\");")
        else:
            lines.append(f"    from_json(json_member(j, \"{f.name}\"), r.{f.name});")
    return lines


def source(table):
    p = table.provider
    out = [
        f"// {banner(table)}",
        f"#include \"{p}_encoders.h\"",
        "",
        "#include <nlohmann/json.hpp>",
        "",
        "#include \"castrelay-tracegen/json_fields.h\"",
        "",
        f"namespace {p}::tracegen {{",
        "",
    ]
    for r in struct_records(table):
        out.append(f"void encode(PayloadWriter& w, const {camel(r.stem)}& r) {{")
        out.extend(encode_body(r))
        out.append("}")
        out.append("")
    for r in struct_records(table):
        out.append(f"void from_json(const nlohmann::json& j, {camel(r.stem)}& r) {{")
        out.append(f"    json_require_object(j, {len(r.fields)});")
        out.extend(from_json_body(r))
        out.append("}")
        out.append("")
    out.append("namespace {")
    out.append("")
    out.append("constexpr std::string_view kEventNames[kEventCount] = {")
    for e in table.events:
        out.append(f"    \"{e.full_name}\",")
    out.append("};")
    out.append("")
    out.append("template <typename Record>")
    out.append("void encode_json_as(const nlohmann::json& data, PayloadWriter& w) {")
    out.append("    Record r;")
    out.append("    from_json(data, r);")
    out.append("    encode(w, r);")
    out.append("}")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("std::string_view event_name(Event e) { return kEventNames[static_cast<size_t>(e)]; }")
    out.append("")
    out.append("bool find_event(std::string_view full_name, Event* out) {")
    out.append("    for (size_t i = 0; i < kEventCount; ++i) {")
    out.append("        if (kEventNames[i] == full_name) {")
    out.append("            *out = static_cast<Event>(i);")
    out.append("            return true;")
    out.append("        }")
    out.append("    }")
    out.append("    return false;")
    out.append("}")
    out.append("")
    out.append("void encode_from_json(Event e, const nlohmann::json& data, PayloadWriter& w) {")
    out.append("    switch (e) {")
    for e in table.events:
        out.append(f"        case Event::{e.name}:")
        out.append(f"            return encode_json_as<{camel(e.record.stem)}>(data, w);")
    out.append("    }")
    out.append("}")
    out.append("")
    out.append(f"}}  // namespace {p}::tracegen")
    return out


def outputs(table):
    p = table.provider
    return {f"{p}_encoders.h": header(table), f"{p}_encoders.cpp": source(table)}


if __name__ == "__main__":
    codegen.run(outputs, __file__)
