#!/usr/bin/env python3
"""The timeline rules: what the generator makes of small rules written for the
purpose over a small table, and the message for each kind of mistake.

    PYTHONPATH=tracepoints python3 tests/tracepoints/generate_timeline_test.py
"""

import unittest

import event_table
import generate_timeline

TABLE = event_table.parse(
    """\
provider demo

record DemoPacket_t packet
    session_id      u32
    id              i64
    level           f32

record DemoReceived_t received
    packet          DemoPacket_t
    at_us           i64

record DemoName_t name_only
    session_id      u32

event net_received  DemoReceived_t
event dec_begin     DemoName_t
event dec_end       DemoPacket_t
event dec_done      DemoPacket_t
event odd_one       DemoName_t
""",
    source="demo.table",
)

RULES = """\
provider demo
session session_id
stages net dec
stage net odd_one
slice work dec_begin dec_end
counter dec_end level
journey packet session id
    net_received   packet.session_id packet.id
    dec_done       session_id id  end
"""


class SmallRules(unittest.TestCase):
    def setUp(self):
        self.d = generate_timeline.build(TABLE, RULES, "demo.timeline")

    def test_stages_come_from_names_unless_placed(self):
        stages = {name: e["stage"] for name, e in self.d["events"].items()}
        self.assertEqual(
            stages,
            {
                "/demo/net_received": "net",
                "/demo/dec_begin": "dec",
                "/demo/dec_end": "dec",
                "/demo/dec_done": "dec",
                "/demo/odd_one": "net",
            },
        )
        self.assertEqual(self.d["stages"], ["net", "dec"])

    def test_roles_fields_and_journeys(self):
        e = self.d["events"]
        self.assertEqual(e["/demo/dec_begin"]["slice"], {"name": "work", "role": "begin"})
        self.assertEqual(e["/demo/dec_end"]["counters"], ["level"])
        self.assertEqual(
            e["/demo/net_received"]["fields"],
            [["packet.session_id", "u32"], ["packet.id", "i64"], ["packet.level", "f32"], ["at_us", "i64"]],
        )
        self.assertEqual(
            e["/demo/net_received"]["journey"],
            {"name": "packet", "key": ["packet.session_id", "packet.id"], "end": False},
        )
        self.assertTrue(e["/demo/dec_done"]["journey"]["end"])
        self.assertEqual(self.d["journeys"], [{"name": "packet", "key": ["session", "id"]}])


# Each mistake: the rules after "provider demo" (or in place of RULES), and
# the whole message.
MISTAKES = [
    ("session session_id\nstages net dec\nfrobnicate x", "t:4: unknown directive 'frobnicate'"),
    ("session session_id\nstages net", "t:3: event 'dec_begin' has no stage: name it in a 'stage' line"),
    ("session session_id\nstages net dec\nstage nope odd_one", "t:4: unknown stage 'nope'"),
    ("session session_id\nstages net dec\nstage net missing", "t:4: no event 'missing' in demo.table"),
    ("session session_id\nstages net dec\nstage net odd_one\nstage net odd_one", "t:5: event 'odd_one' placed twice"),
    ("session session_id\nstages net dec\nstage net odd_one dec_done", "t:4: event 'dec_done' is placed by its name already"),
    ("session session_id\nstages net dec net", "t:3: stage 'net' listed twice"),
    ("session session_id\nstages net dec\nstage net odd_one\nslice s net_received dec_end",
     "t:5: slice 's' begins and ends in different stages"),
    ("session session_id\nstages net dec\nstage net odd_one\nslice s dec_begin dec_end\nslice t dec_end dec_done",
     "t:6: event 'dec_end' is already part of a slice"),
    ("session session_id\nstages net dec\nstage net odd_one\ncounter dec_end nothing",
     "t:5: event 'dec_end' has no field 'nothing'"),
    ("session session_id\nstages net dec\nstage net odd_one\njourney j k\n    dec_done level",
     "t:6: key field 'level' of 'dec_done' is no integer"),
    ("session session_id\nstages net dec\nstage net odd_one\njourney j a b\n    dec_done id",
     "t:6: a step of 'j' names 2 key fields"),
    ("session session_id\nstages net dec\nstage net odd_one\n    dec_done id", "t:5: a step outside a journey"),
    ("session session_id\nstages net dec\nstage net odd_one\nslice s dec_begin dec_end\njourney j k\n    dec_end id",
     "t:7: event 'dec_end' is part of a slice and a journey step"),
    ("stages net dec\nstage net odd_one", "t:3: no 'session' line"),
]


class Mistakes(unittest.TestCase):
    def test_each_mistake_names_its_line(self):
        for rules, message in MISTAKES:
            with self.subTest(message=message):
                with self.assertRaises(generate_timeline.TimelineError) as caught:
                    generate_timeline.build(TABLE, "provider demo\n" + rules, "t")
                self.assertEqual(str(caught.exception), message)

    def test_provider_comes_first_and_matches_the_table(self):
        for rules, message in [
            ("stages net", "t:1: 'provider' must come first"),
            ("provider other", "t:1: provider 'other' is not the table's 'demo'"),
        ]:
            with self.subTest(message=message):
                with self.assertRaises(generate_timeline.TimelineError) as caught:
                    generate_timeline.build(TABLE, rules, "t")
                self.assertEqual(str(caught.exception), message)


if __name__ == "__main__":
    unittest.main()
