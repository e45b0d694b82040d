#!/usr/bin/env python3
"""Writes the receiver's consumer sources from the tracepoint table.

    generate_consumer.py <table> <output directory>

Produces, for provider P (the table's "provider"):
    P.types.h                         the record types as C structs
    P.to_json.h, P.to_json.cpp        the JSON renderers
    P.consume.buffer.h/.cpp           decoders, releasers, descriptors and
                                      ev_setup_P_trace_events
    P_receiver_trace_consume_register.buffer.cpp
                                      the plug-in entry point
"""

import codegen
from codegen import INDENT, wrap
from event_table import Scalar

# The printf conversion for each scalar, and how its value is widened for it.
CONVERSIONS = {
    "u8": ("%u", "static_cast<uint32_t>({})"),
    "u16": ("%u", "static_cast<uint32_t>({})"),
    "u32": ("%u", "{}"),
    "u64": ("%lu", "{}"),
    "i16": ("%i", "static_cast<int32_t>({})"),
    "i32": ("%i", "{}"),
    "i64": ("%li", "{}"),
    "f32": ("%g", "static_cast<double>({})"),
}


class Names:
    """The identifiers of one provider's generated code."""

    def __init__(self, provider):
        self.p = provider

    def load_data(self, r):
        return f"{self.p}_{r.stem}_load_data"

    def free_fields(self, r):
        return f"{self.p}_{r.stem}_free_fields"

    def get_data(self, r):
        return f"{self.p}_{r.stem}_get_data"

    def free_data(self, r):
        return f"{self.p}_{r.stem}_free_data"

    def gen_to_json(self, r):
        return f"qm_gen_{self.p}_{r.stem}_to_json"

    def gen_to_json_flat(self, r):
        return f"qm_gen_{self.p}_{r.stem}_to_json_flat"

    def descriptor(self, e):
        return f"s_{self.p}_{e.name}_consumer_data"

    def ev_to_json(self, e, form=""):
        return f"ev_{self.p}_{e.name}_to_json{form}"

    def setup(self):
        return f"ev_setup_{self.p}_trace_events"


def flat_params(record):
    """The flat renderer's parameters: scalars by value, nested by pointer."""
    if record.is_bytes:
        return ["uint16_t size", "const uint8_t* data"]
    params = []
    for f in record.fields:
        if isinstance(f.type, Scalar):
            params.append(f"{f.type.c_type} {f.name}")
        else:
            params.append(f"const {f.type.type_name}* {f.name}")
    return params


def flat_args(record, source):
    """The arguments that pass the record at source to its flat renderer."""
    if record.is_bytes:
        return [f"{source}->size", f"{source}->data"]
    return [f"{source}->{f.name}" if isinstance(f.type, Scalar) else f"&{source}->{f.name}" for f in record.fields]


def flat_names(record):
    if record.is_bytes:
        return ["size", "data"]
    return [f.name for f in record.fields]


# --- castrelay.types.h ---------------------------------------------------------------------------


def types_header(table):
    guard = f"{table.provider.upper()}_TYPES_H"
    out = [
        f"/* {banner(table)} */",
        "/* The payload record types of the receiver's events. Records hold copies of",
        " * the payload's values; only a byte string owns memory (its data, from the",
        " * allocator that made the record). */",
        f"#ifndef {guard}",
        f"#define {guard}",
        "",
        "#include <stdint.h>",
    ]
    for r in table.records:
        out.append("")
        out.append(f"typedef struct {r.type_name} {{")
        if r.is_bytes:
            out.append(f"{INDENT}uint16_t size;")
            out.append(f"{INDENT}/* size bytes, not NUL-terminated. */")
            out.append(f"{INDENT}uint8_t* data;")
        for f in r.fields:
            c_type = f.type.c_type if isinstance(f.type, Scalar) else f.type.type_name
            out.append(f"{INDENT}{c_type} {f.name};")
        out.append(f"}} {r.type_name};")
    out += ["", "#endif"]
    return out


# --- castrelay.to_json.h / .cpp ------------------------------------------------------------------


def to_json_header(table):
    n = Names(table.provider)
    out = [
        f"// {banner(table)}",
        "// Per-event JSON renderers: each writes its event's record as one object",
        "// through out->write. The three forms of one event make the same calls.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        f'#include "{table.provider}.types.h"',
        '#include "quillmark/output_stream.h"',
    ]
    for e in table.events:
        r = e.record
        out.append("")
        out.append(f"// {e.full_name}")
        out += wrap(f"void {n.ev_to_json(e)}", ["const void* data", "const OutputStream_t* out"], ";")
        out += wrap(f"void {n.ev_to_json(e, '_struct')}", [f"const {r.type_name}* data", "const OutputStream_t* out"], ";")
        out += wrap(f"void {n.ev_to_json(e, '_flat')}", flat_params(r) + ["const OutputStream_t* out"], ";")
    return out


def write_literal(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return f'{INDENT}out->write(out->self, "{escaped}");'


def write_key(name):
    return write_literal(f'"{name}": ')


def record_renderers(n, r):
    out = []
    out += wrap(f"void {n.gen_to_json_flat(r)}", flat_params(r) + ["const OutputStream_t* out"], " {")
    out.append(write_literal("{"))
    if r.is_bytes:
        conversion, widen = CONVERSIONS["u16"]
        out += [
            write_key("size"),
            f'{INDENT}out->write(out->self, "{conversion}", {widen.format("size")});',
            f"{INDENT}write_sep(out);",
            write_key("data"),
            write_literal("["),
            f"{INDENT}// data is followed only when there is a byte to write.",
            f"{INDENT}for (uint16_t i = 0; i < size; ++i) {{",
            f"{INDENT * 2}if (i > 0) write_sep(out);",
            f"{INDENT * 2}// The byte reaches write promoted to int, 0 to 255, as %hhu takes it.",
            f'{INDENT * 2}out->write(out->self, "%hhu", data[i]);',
            f"{INDENT}}}",
            write_literal("]"),
        ]
    for i, f in enumerate(r.fields):
        if i > 0:
            out.append(f"{INDENT}write_sep(out);")
        out.append(write_key(f.name))
        if isinstance(f.type, Scalar):
            conversion, widen = CONVERSIONS[f.type.name]
            out.append(f'{INDENT}out->write(out->self, "{conversion}", {widen.format(f.name)});')
        else:
            out.append(f"{INDENT}{n.gen_to_json(f.type)}({f.name}, out);")
    out.append(write_literal("}"))
    out.append("}")
    out.append("")
    out += wrap(f"void {n.gen_to_json(r)}", [f"const {r.type_name}* data", "const OutputStream_t* out"], " {")
    out += wrap(n.gen_to_json_flat(r), flat_args(r, "data") + ["out"], ";", INDENT)
    out.append("}")
    return out


def event_renderers(n, e):
    r = e.record
    out = [f"// {e.full_name}", ""]
    out += wrap(f"void {n.ev_to_json(e)}", ["const void* data", "const OutputStream_t* out"], " {")
    out.append(f"{INDENT}{n.gen_to_json(r)}(static_cast<const {r.type_name}*>(data), out);")
    out += ["}", ""]
    out += wrap(f"void {n.ev_to_json(e, '_struct')}", [f"const {r.type_name}* data", "const OutputStream_t* out"], " {")
    out.append(f"{INDENT}{n.gen_to_json(r)}(data, out);")
    out += ["}", ""]
    out += wrap(f"void {n.ev_to_json(e, '_flat')}", flat_params(r) + ["const OutputStream_t* out"], " {")
    out += wrap(n.gen_to_json_flat(r), flat_names(r) + ["out"], ";", INDENT)
    out.append("}")
    return out


def to_json_source(table):
    n = Names(table.provider)
    out = [
        f"// {banner(table)}",
        "// Every constant piece and every value goes to the stream in a call of its",
        "// own; self and write are read from the stream for each call, so a stream",
        "// may change them between calls.",
        f'#include "{table.provider}.to_json.h"',
        "",
        "// u64 and i64 fields go to %lu and %li as they are.",
        'static_assert(sizeof(long) == 8, "%lu and %li must take 64-bit values");',
        "",
        "namespace {",
        "",
        "void write_sep(const OutputStream_t* out) { out->write(out->self, \", \"); }",
    ]
    for r in table.records:
        out += ["", f"// {r.type_name}", ""]
        out += record_renderers(n, r)
    out += ["", "}  // namespace"]
    for e in table.events:
        out.append("")
        out += event_renderers(n, e)
    return out


# --- castrelay.consume.buffer.h / .cpp -----------------------------------------------------------


def consume_header(table):
    n = Names(table.provider)
    return [
        f"// {banner(table)}",
        "// Registration of the receiver's event descriptors with a buffer iterator.",
        "#pragma once",
        "",
        f'// Registers all {len(table.events)} descriptors with the iterator, in catalogue order, when',
        '// iterator_type is exactly "buffer"; does nothing for any other type.',
        f"void {n.setup()}(void* iterator, const char* iterator_type);",
    ]


def load_data(n, r):
    allocator = "const Allocator_t* allocator" if r.is_bytes or any(
        not isinstance(f.type, Scalar) for f in r.fields) else "const Allocator_t* /*allocator*/"
    out = wrap(f"bool {n.load_data(r)}", ["BufferReader_t* reader", allocator, f"{r.type_name}* output"], " {")
    out.append(f"{INDENT}std::memset(output, 0, sizeof *output);")
    if r.is_bytes:
        out += [
            f"{INDENT}if (!read_field(reader, &output->size)) return false;",
            f"{INDENT}// Also for an empty string, whose data is then what allocate(0) gave.",
            f"{INDENT}output->data = static_cast<uint8_t*>(allocator->allocate(allocator->self, output->size));",
            f"{INDENT}return output->data != nullptr && qm_do_buffer_read(reader, output->data, output->size);",
            "}",
        ]
        return out
    steps = []
    for f in r.fields:
        if isinstance(f.type, Scalar):
            steps.append(f"read_field(reader, &output->{f.name})")
        else:
            steps.append(f"{n.load_data(f.type)}(reader, allocator, &output->{f.name})")
    for i, step in enumerate(steps):
        lead = f"{INDENT}return " if i == 0 else f"{INDENT}       "
        out.append(lead + step + (";" if i + 1 == len(steps) else " &&"))
    out.append("}")
    return out


def free_fields(n, r):
    owned = [f for f in r.fields if not isinstance(f.type, Scalar)]
    if r.is_bytes:
        out = wrap(f"void {n.free_fields(r)}", [f"{r.type_name}* data", "const Allocator_t* allocator"], " {")
        out.append(f"{INDENT}if (data->data != nullptr) allocator->deallocate(allocator->self, data->data);")
        out.append("}")
        return out
    if not owned:
        return wrap(f"void {n.free_fields(r)}", [f"{r.type_name}* /*data*/", "const Allocator_t* /*allocator*/"],
                    " {}")
    out = wrap(f"void {n.free_fields(r)}", [f"{r.type_name}* data", "const Allocator_t* allocator"], " {")
    for f in owned:
        out.append(f"{INDENT}{n.free_fields(f.type)}(&data->{f.name}, allocator);")
    out.append("}")
    return out


def record_codec(n, r):
    out = load_data(n, r) + [""] + free_fields(n, r)
    if r.events:
        out.append("")
        out += wrap(f"void {n.free_data(r)}", ["void* data", "const Allocator_t* allocator"], " {")
        out.append(f"{INDENT}release_record(data, allocator, {n.free_fields(r)});")
        out += ["}", ""]
        out += wrap(f"void* {n.get_data(r)}", ["void* iterator", "const Allocator_t* allocator"], " {")
        out += wrap("return decode_record", ["iterator", "allocator", n.load_data(r), n.free_data(r)], ";", INDENT)
        out.append("}")
    return out


def descriptor(n, e):
    return [
        f"constexpr ConsumerTraceEvent_t {n.descriptor(e)} = {{",
        f'{INDENT}.name = "{e.full_name}",',
        f"{INDENT}.get_data = {n.get_data(e.record)},",
        f"{INDENT}.free_data = {n.free_data(e.record)},",
        f"{INDENT}.to_json = {n.ev_to_json(e)},",
        "};",
    ]


def consume_source(table):
    n = Names(table.provider)
    p = table.provider
    out = [
        f"// {banner(table)}",
        "// Decoders and releasers of the receiver's records, one descriptor per event,",
        "// and their registration.",
        f'#include "{p}.consume.buffer.h"',
        "",
        "#include <cstdint>",
        "#include <cstring>",
        "",
        f'#include "{p}.to_json.h"',
        f'#include "{p}.types.h"',
        '#include "decoding.h"',
        '#include "quillmark/buffer/buffer_reader.h"',
        '#include "quillmark/buffer/iterator.h"',
        '#include "quillmark/consumer_trace_event.h"',
        "",
        "namespace {",
        "",
        "using qm::tracepoints::decode_record;",
        "using qm::tracepoints::read_field;",
        "using qm::tracepoints::release_record;",
    ]
    for r in table.records:
        out += ["", f"// {r.type_name}", ""]
        out += record_codec(n, r)
    out += ["", "// The catalogue, one descriptor per event."]
    for e in table.events:
        out.append("")
        out += descriptor(n, e)
    out += ["", "// In registration order.", "constexpr const ConsumerTraceEvent_t* kEvents[] = {"]
    out += [f"{INDENT}&{n.descriptor(e)}," for e in table.events]
    out += [
        "};",
        "",
        '// Equal to "buffer" up to and including its NUL; reads at most seven bytes, as',
        "// the comparison stops at the first byte that differs. Not strcmp: that may",
        "// read on to the argument's end (the address sanitizer's strcmp does).",
        "bool is_buffer_iterator_type(const char* iterator_type) {",
        f"{INDENT}// A host's null is no iterator type: nothing to register with.",
        f"{INDENT}if (iterator_type == nullptr) return false;",
        f'{INDENT}static constexpr char kBuffer[] = "buffer";',
        f"{INDENT}for (size_t i = 0; i < sizeof kBuffer; ++i) {{",
        f"{INDENT * 2}if (iterator_type[i] != kBuffer[i]) return false;",
        f"{INDENT}}}",
        f"{INDENT}return true;",
        "}",
        "",
        "}  // namespace",
        "",
        f"void {n.setup()}(void* iterator, const char* iterator_type) {{",
        f"{INDENT}if (!is_buffer_iterator_type(iterator_type)) return;",
        f"{INDENT}for (const ConsumerTraceEvent_t* event : kEvents) {{",
        f"{INDENT * 2}qm_buffer_iterator_register_event(iterator, event);",
        f"{INDENT}}}",
        "}",
    ]
    return out


# --- castrelay_receiver_trace_consume_register.buffer.cpp ----------------------------------------


def register_source(table):
    n = Names(table.provider)
    return [
        f"// {banner(table)}",
        "// The plug-in entry point: a host calls it with an iterator's self and the",
        "// string that the iterator's iterator_type returns.",
        f'#include "{table.provider}.consume.buffer.h"',
        '#include "quillmark/plugin.h"',
        "",
        'extern "C" void quillmark_register_events(void* iter, const char* iter_type) {',
        f"{INDENT}{n.setup()}(iter, iter_type);",
        "}",
    ]


def banner(table):
    return codegen.banner(table, __file__)


def outputs(table):
    p = table.provider
    return {
        f"{p}.types.h": types_header(table),
        f"{p}.to_json.h": to_json_header(table),
        f"{p}.to_json.cpp": to_json_source(table),
        f"{p}.consume.buffer.h": consume_header(table),
        f"{p}.consume.buffer.cpp": consume_source(table),
        f"{p}_receiver_trace_consume_register.buffer.cpp": register_source(table),
    }


if __name__ == "__main__":
    codegen.run(outputs, __file__)
