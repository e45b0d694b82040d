#!/usr/bin/env python3
"""The tracepoint table's parser: what it makes of a small table written for
the purpose, and the message for each kind of mistake.

    PYTHONPATH=tracepoints python3 tests/tracepoints/event_table_test.py
"""

import unittest

import event_table

SMALL_TABLE = """\
# A comment, then a blank line.

provider demo

bytes DemoBytes_t bytes

record DemoInner_t inner
    flag            u8
    ratio           f32

record DemoOuter_t outer
    inner           DemoInner_t
    blob            DemoBytes_t
    when            i64

event first DemoOuter_t stage=decode begin=packet_id
event second DemoInner_t
  # an indented comment is a comment, not a field
event third DemoOuter_t
"""


class SmallTable(unittest.TestCase):
    def setUp(self):
        self.table = event_table.parse(SMALL_TABLE, source="small")

    def test_records_in_declaration_order_with_their_fields(self):
        t = self.table
        self.assertEqual(t.provider, "demo")
        self.assertEqual(t.source, "small")
        self.assertEqual([(r.type_name, r.stem) for r in t.records],
                         [("DemoBytes_t", "bytes"), ("DemoInner_t", "inner"), ("DemoOuter_t", "outer")])
        blob, inner, outer = t.records
        self.assertEqual((blob.is_bytes, blob.fields), (True, ()))
        self.assertEqual([(f.name, f.type.name) for f in inner.fields], [("flag", "u8"), ("ratio", "f32")])
        self.assertEqual([f.name for f in outer.fields], ["inner", "blob", "when"])
        self.assertIs(outer.fields[0].type, inner)
        self.assertIs(outer.fields[1].type, blob)
        self.assertEqual(outer.fields[2].type, event_table.SCALARS["i64"])
        self.assertEqual([f.line for f in outer.fields], [12, 13, 14])

    def test_nesting_and_carriers(self):
        blob, inner, outer = self.table.records
        self.assertEqual([r.is_nested for r in (blob, inner, outer)], [True, True, False])
        self.assertEqual([e.name for e in outer.events], ["first", "third"])
        self.assertEqual([e.name for e in inner.events], ["second"])
        self.assertEqual(blob.events, ())

    def test_events_in_line_order_with_their_attributes(self):
        t = self.table
        self.assertEqual([(e.full_name, e.record.type_name, e.line) for e in t.events],
                         [("/demo/first", "DemoOuter_t", 16), ("/demo/second", "DemoInner_t", 17),
                          ("/demo/third", "DemoOuter_t", 19)])
        self.assertEqual(list(t.events[0].attributes.items()), [("stage", "decode"), ("begin", "packet_id")])
        self.assertEqual(t.events[1].attributes, {})

    def test_scalars_and_lookup(self):
        ratio = self.table.record("DemoInner_t").fields[1].type
        self.assertEqual((ratio.c_type, ratio.is_float), ("float", True))
        self.assertEqual((event_table.SCALARS["u64"].c_type, event_table.SCALARS["u64"].is_float),
                         ("uint64_t", False))
        with self.assertRaises(KeyError):
            self.table.record("DemoMissing_t")


# A valid start that the cases below go on from: its last record is still
# open, so an indented line adds a field to it.
HEAD = "provider demo\nrecord DemoA_t a\n    x u8\n"
EVENT = HEAD + "event e DemoA_t"

# (text, the whole message).
MISTAKES = [
    ("", "t:0: no 'provider'"),
    ("# only a comment\n", "t:1: no 'provider'"),
    ("record DemoA_t a\n    x u8\n", "t:1: 'provider' must come first"),
    ("provider demo\nprovider again\n", "t:2: second 'provider'"),
    ("provider Demo\n", "t:1: malformed provider 'Demo'"),
    ("provider\n", "t:1: 'provider' takes 1 argument(s)"),
    ("provider demo\nrecords DemoA_t a\n", "t:2: unknown directive 'records'"),
    ("provider demo\nrecord DemoA_t\n", "t:2: 'record' takes 2 argument(s)"),
    ("provider demo\nbytes DemoB_t b extra\n", "t:2: 'bytes' takes 2 argument(s)"),
    ("provider demo\nrecord demo_t a\n", "t:2: malformed type name 'demo_t'"),
    ("provider demo\nrecord DemoA a\n", "t:2: malformed type name 'DemoA'"),
    ("provider demo\nrecord DemoA_t A\n", "t:2: malformed stem 'A'"),
    (HEAD + "record DemoA_t b\n    y u8\n", "t:4: type 'DemoA_t' declared twice"),
    (HEAD + "bytes DemoB_t a\n", "t:4: stem 'a' used twice"),
    ("provider demo\n    x u8\n", "t:2: field outside a record"),
    ("provider demo\nbytes DemoB_t b\n    x u8\n", "t:3: field outside a record"),
    (HEAD + "    y\n", "t:4: a field is '<name> <type>'"),
    (HEAD + "    y u8 extra\n", "t:4: a field is '<name> <type>'"),
    (HEAD + "    Y u8\n", "t:4: malformed field name 'Y'"),
    (HEAD + "    x u16\n", "t:4: field 'x' appears twice"),
    (HEAD + "    y u128\n", "t:4: unknown type 'u128' (nested types are declared further up)"),
    (HEAD + "    y DemoA_t\n", "t:4: unknown type 'DemoA_t' (nested types are declared further up)"),
    (HEAD + "    y DemoLater_t\nrecord DemoLater_t later\n    z u8\n",
     "t:4: unknown type 'DemoLater_t' (nested types are declared further up)"),
    ("provider demo\nrecord DemoA_t a\n\nevent e DemoA_t\n", "t:2: record 'DemoA_t' has no fields"),
    (EVENT + "\nrecord DemoB_t b\n", "t:5: record types are declared before the events"),
    (HEAD + "event E DemoA_t\n", "t:4: malformed event name 'E'"),
    (EVENT + "\nevent e DemoA_t\n", "t:5: event 'e' appears twice"),
    (HEAD + "event e DemoB_t\n", "t:4: event 'e' carries 'DemoB_t', which is no declared record"),
    (HEAD + "bytes DemoB_t b\nevent e DemoB_t\n",
     "t:5: event 'e' carries 'DemoB_t', which is no declared record"),
    (HEAD + "event e\n", "t:4: 'event' takes 2 argument(s)"),
    (HEAD + "record DemoB_t b\n    y u8\nevent e DemoA_t\n",
     "t:4: 'DemoB_t' is neither carried by an event nor nested"),
    # Attributes: key=value words after the record type.
    (EVENT + " stage\n", "t:4: 'stage' is no key=value attribute"),
    (EVENT + " Stage=decode\n", "t:4: malformed attribute key 'Stage'"),
    (EVENT + " =decode\n", "t:4: malformed attribute key ''"),
    (EVENT + " stage=\n", "t:4: attribute 'stage' has no value"),
    (EVENT + " stage=a stage=b\n", "t:4: attribute 'stage' given twice"),
]


class Mistakes(unittest.TestCase):
    def test_each_mistake_is_named_with_its_line(self):
        for text, message in MISTAKES:
            with self.subTest(text=text):
                with self.assertRaises(event_table.TableError) as caught:
                    event_table.parse(text, source="t")
                self.assertEqual(str(caught.exception), message)

    def test_the_cases_start_from_valid_tables(self):
        event_table.parse(EVENT + "\n", source="t")
        event_table.parse(EVENT + " stage=a=b counter=x,y\n", source="t")


if __name__ == "__main__":
    unittest.main()
