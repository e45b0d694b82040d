"""Reads the tracepoint table (tracepoints/castrelay.table) into a model.

Every generator that needs to know the payload records or the events imports
this module (codegen.py holds what the generators share besides); the table's
format is described at the top of the table itself.

    import event_table
    table = event_table.load("tracepoints/castrelay.table")
    table = event_table.parse(text, source="<name used in errors>")

Table
    provider      "castrelay": event names are "/castrelay/<event>".
    records       tuple of Record, in declaration order (nested types too).
    events        tuple of Event, in registration order.
    record(name)  the Record with that type name (KeyError when unknown).
    source        the path (or source name) it was read from.

Record
    type_name     C type name, e.g. "CastrelayAudioPacket_t".
    stem          name used in function names, e.g. "audio_packet".
    is_bytes      True for a byte string: a u16 size, then that many bytes;
                  in C a struct { uint16_t size; uint8_t* data; }. A byte
                  string has no fields.
    fields        tuple of Field in payload order (empty for a byte string).
    events        tuple of Event carrying this record (empty: nested only).
    is_nested     True when a field of another record holds this type.

Field
    name          field name, also the JSON key.
    type          a Scalar, or a Record (stored in place in the payload).

Scalar
    name          "u8", "u16", "u32", "u64", "i16", "i32", "i64" or "f32".
    is_float      True for f32 (IEEE 754 single precision).
    c_type        "uint8_t" ... "int64_t", "float".

Event
    name          without the provider prefix, e.g. "audio_flush".
    full_name     "/castrelay/audio_flush".
    record        the Record it carries.
    attributes    dict of the line's optional key=value words, in their
                  order, for generators that describe more than the payload;
                  the parser checks only their form.

Records, fields and events also keep the table line they come from (line),
for generators' messages.

Problems in the table raise TableError("<source>:<line>: <message>").
"""

from __future__ import annotations

import dataclasses
import re
from typing import Optional, Union

__all__ = ["significant_lines", "Scalar", "Field", "Record", "Event", "Table", "TableError", "SCALARS", "load", "parse"]


@dataclasses.dataclass(frozen=True)
class Scalar:
    name: str
    is_float: bool
    c_type: str


SCALARS = {
    s.name: s
    for s in (
        Scalar("u8", False, "uint8_t"),
        Scalar("u16", False, "uint16_t"),
        Scalar("u32", False, "uint32_t"),
        Scalar("u64", False, "uint64_t"),
        Scalar("i16", False, "int16_t"),
        Scalar("i32", False, "int32_t"),
        Scalar("i64", False, "int64_t"),
        Scalar("f32", True, "float"),
    )
}


class TableError(Exception):
    pass


@dataclasses.dataclass(frozen=True, eq=False)
class Field:
    name: str
    type: Union[Scalar, "Record"]
    line: int


@dataclasses.dataclass(eq=False)
class Record:
    type_name: str
    stem: str
    is_bytes: bool
    line: int
    fields: tuple = ()
    events: tuple = ()
    is_nested: bool = False


@dataclasses.dataclass(frozen=True, eq=False)
class Event:
    name: str
    full_name: str
    record: Record
    line: int
    attributes: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass(frozen=True, eq=False)
class Table:
    provider: str
    records: tuple
    events: tuple
    source: str = "<table>"

    def record(self, type_name: str) -> Record:
        for r in self.records:
            if r.type_name == type_name:
                return r
        raise KeyError(type_name)


_LOWER_NAME = re.compile(r"[a-z][a-z0-9_]*\Z")
_TYPE_NAME = re.compile(r"[A-Z][A-Za-z0-9]*_t\Z")


class _Parser:
    def __init__(self, source: str):
        self.source = source
        self.line = 0
        self.provider: Optional[str] = None
        self.records: dict[str, Record] = {}
        self.stems: set[str] = set()
        self.events: list[Event] = []
        self.fields: Optional[list[Field]] = None  # of the record being read
        self.current: Optional[Record] = None

    def fail(self, message: str, line: Optional[int] = None):
        raise TableError(f"{self.source}:{self.line if line is None else line}: {message}")

    def check_name(self, pattern: re.Pattern, name: str, what: str):
        if not pattern.match(name):
            self.fail(f"malformed {what} '{name}'")

    def run(self, text: str) -> Table:
        for self.line, indented, words in significant_lines(text):
            if indented:
                self.field(words)
            else:
                self.close_record()
                self.directive(words)
        # Problems found at the end are reported at the last line.
        self.line = max(self.line, len(text.splitlines()))
        self.close_record()
        return self.finish()

    def directive(self, words: list[str]):
        keyword, args = words[0], words[1:]
        expected = {"provider": 1, "record": 2, "bytes": 2, "event": 2}
        if keyword not in expected:
            self.fail(f"unknown directive '{keyword}'")
        # Only an event takes attributes after its arguments.
        if len(args) != expected[keyword] and (keyword != "event" or len(args) < expected[keyword]):
            self.fail(f"'{keyword}' takes {expected[keyword]} argument(s)")
        if keyword == "provider":
            if self.provider is not None:
                self.fail("second 'provider'")
            self.check_name(_LOWER_NAME, args[0], "provider")
            self.provider = args[0]
            return
        if self.provider is None:
            self.fail("'provider' must come first")
        if keyword == "event":
            self.event(args[0], args[1], self.attributes(args[2:]))
        else:
            self.declare(*args, is_bytes=keyword == "bytes")

    def declare(self, type_name: str, stem: str, is_bytes: bool):
        if self.events:
            self.fail("record types are declared before the events")
        self.check_name(_TYPE_NAME, type_name, "type name")
        self.check_name(_LOWER_NAME, stem, "stem")
        if type_name in self.records:
            self.fail(f"type '{type_name}' declared twice")
        if stem in self.stems:
            self.fail(f"stem '{stem}' used twice")
        record = Record(type_name, stem, is_bytes, self.line)
        self.records[type_name] = record
        self.stems.add(stem)
        if not is_bytes:
            self.current, self.fields = record, []

    def field(self, words: list[str]):
        if self.fields is None:
            self.fail("field outside a record")
        if len(words) != 2:
            self.fail("a field is '<name> <type>'")
        name, type_name = words
        self.check_name(_LOWER_NAME, name, "field name")
        if any(f.name == name for f in self.fields):
            self.fail(f"field '{name}' appears twice")
        if type_name in SCALARS:
            field_type: Union[Scalar, Record] = SCALARS[type_name]
        elif type_name in self.records and type_name != self.current.type_name:
            field_type = self.records[type_name]
            field_type.is_nested = True
        else:
            self.fail(f"unknown type '{type_name}' (nested types are declared further up)")
        self.fields.append(Field(name, field_type, self.line))

    def close_record(self):
        if self.current is None:
            return
        if not self.fields:
            self.fail(f"record '{self.current.type_name}' has no fields", self.current.line)
        self.current.fields = tuple(self.fields)
        self.current, self.fields = None, None

    def attributes(self, words: list[str]) -> dict[str, str]:
        attributes: dict[str, str] = {}
        for word in words:
            key, equals, value = word.partition("=")
            if not equals:
                self.fail(f"'{word}' is no key=value attribute")
            self.check_name(_LOWER_NAME, key, "attribute key")
            if not value:
                self.fail(f"attribute '{key}' has no value")
            if key in attributes:
                self.fail(f"attribute '{key}' given twice")
            attributes[key] = value
        return attributes

    def event(self, name: str, type_name: str, attributes: dict[str, str]):
        self.check_name(_LOWER_NAME, name, "event name")
        if any(e.name == name for e in self.events):
            self.fail(f"event '{name}' appears twice")
        record = self.records.get(type_name)
        if record is None or record.is_bytes:
            self.fail(f"event '{name}' carries '{type_name}', which is no declared record")
        self.events.append(Event(name, f"/{self.provider}/{name}", record, self.line, attributes))

    def finish(self) -> Table:
        if self.provider is None:
            self.fail("no 'provider'")
        for record in self.records.values():
            record.events = tuple(e for e in self.events if e.record is record)
            if not record.events and not record.is_nested:
                self.fail(f"'{record.type_name}' is neither carried by an event nor nested", record.line)
        return Table(self.provider, tuple(self.records.values()), tuple(self.events), self.source)


def significant_lines(text: str):
    """(line number, indented, words) of each line that is neither blank nor a
    '#' comment: the line format the table and the timeline rules share."""
    for number, raw in enumerate(text.splitlines(), start=1):
        stripped = raw.strip()
        if stripped and not stripped.startswith("#"):
            yield number, raw[0].isspace(), stripped.split()


def parse(text: str, source: str = "<table>") -> Table:
    return _Parser(source).run(text)


def load(path) -> Table:
    with open(path, encoding="utf-8") as f:
        return parse(f.read(), str(path))
