#!/usr/bin/env python3
"""Writes the timeline description that qm-json reads, from the timeline rules
and the tracepoint table.

    generate_timeline.py <table> <timeline rules> <output .json>

The rules (castrelay.timeline) say which stage each event belongs to, which
events pair into durations, which fields are counters and which keys follow a
packet through the pipeline, and for the html report which events set a
session's state, which are marked on its time axis, which count into rates,
which fields describe a session and which slices' durations are shown; the
table adds every event's fields and their types. The rules' format is described at the top of the rules file, the JSON
in docs/timeline.md. Problems raise TimelineError("<source>:<line>: ...").
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import event_table  # noqa: E402
from event_table import Scalar  # noqa: E402

FORMAT_VERSION = 1
INTEGER_TYPES = ("u8", "u16", "u32", "u64", "i16", "i32", "i64")


class TimelineError(Exception):
    pass


def flat_fields(record, prefix=""):
    """(path, type name) for every leaf field; nested records as "a.b"."""
    out = []
    for f in record.fields:
        path = prefix + f.name
        if isinstance(f.type, Scalar):
            out.append((path, f.type.name))
        elif f.type.is_bytes:
            out.append((path, "bytes"))
        else:
            out.extend(flat_fields(f.type, path + "."))
    return out


class _Rules:
    def __init__(self, table, source):
        self.table = table
        self.source = source
        self.line = 0
        self.events = {e.name: e for e in table.events}
        self.provider = None
        self.session = None
        self.stages = []
        self.placed = {}  # event -> stage named by a 'stage' line
        self.slices = {}  # event -> {"name", "role"}
        self.slice_lines = []  # (name, begin, end, line)
        self.counters = {}  # event -> [field]
        self.journeys = []  # {"name", "key"}
        self.steps = {}  # event -> {"name", "key", "end"}
        self.journey = None  # the journey whose steps are being read
        self.states = []  # in the order of first mention
        self.state_rules = {}  # event -> [{"state", "when"}]
        self.marker_kinds = []
        self.marker_rules = {}  # event -> [{"kind", "when"}]
        self.rates = []
        self.rate_rules = {}  # event -> [{"name", "field"}]
        self.facts = {}  # event -> [field]
        self.durations = []  # slice names
        self.durations_line = 0

    def fail(self, message):
        raise TimelineError(f"{self.source}:{self.line}: {message}")

    def event(self, name):
        if name not in self.events:
            self.fail(f"no event '{name}' in {os.path.basename(self.table.source)}")
        return self.events[name]

    def field_type(self, event, path):
        for p, t in flat_fields(event.record):
            if p == path:
                return t
        self.fail(f"event '{event.name}' has no field '{path}'")

    def run(self, text):
        for self.line, indented, words in event_table.significant_lines(text):
            if indented:
                self.step(words)
            else:
                self.journey = None
                self.directive(words[0], words[1:])
        self.line = max(self.line, len(text.splitlines()))
        return self.finish()

    def directive(self, keyword, args):
        handlers = {
            "provider": self.on_provider,
            "session": self.on_session,
            "stages": self.on_stages,
            "stage": self.on_stage,
            "slice": self.on_slice,
            "counter": self.on_counter,
            "journey": self.on_journey,
            "state": self.on_state,
            "marker": self.on_marker,
            "rate": self.on_rate,
            "facts": self.on_facts,
            "durations": self.on_durations,
        }
        if keyword not in handlers:
            self.fail(f"unknown directive '{keyword}'")
        if keyword != "provider" and self.provider is None:
            self.fail("'provider' must come first")
        handlers[keyword](args)

    def on_provider(self, args):
        if len(args) != 1:
            self.fail("'provider' takes 1 argument")
        if self.provider is not None:
            self.fail("second 'provider'")
        if args[0] != self.table.provider:
            self.fail(f"provider '{args[0]}' is not the table's '{self.table.provider}'")
        self.provider = args[0]

    def on_session(self, args):
        if len(args) != 1 or self.session is not None:
            self.fail("one 'session' line with one field name")
        self.session = args[0]

    def on_stages(self, args):
        if not args:
            self.fail("'stages' names at least one stage")
        for stage in args:
            if stage in self.stages:
                self.fail(f"stage '{stage}' listed twice")
            self.stages.append(stage)

    def on_stage(self, args):
        if len(args) < 2:
            self.fail("'stage' takes a stage and at least one event")
        stage, names = args[0], args[1:]
        if stage not in self.stages:
            self.fail(f"unknown stage '{stage}'")
        for name in names:
            self.event(name)
            if name in self.placed:
                self.fail(f"event '{name}' placed twice")
            self.placed[name] = stage

    def on_slice(self, args):
        if len(args) != 3:
            self.fail("'slice' takes a name, a begin event and an end event")
        name, begin, end = args
        for event, role in ((begin, "begin"), (end, "end")):
            self.event(event)
            if event in self.slices:
                self.fail(f"event '{event}' is already part of a slice")
            self.slices[event] = {"name": name, "role": role}
        self.slice_lines.append((name, begin, end, self.line))

    def on_counter(self, args):
        if len(args) < 2:
            self.fail("'counter' takes an event and at least one field")
        event = self.event(args[0])
        fields = self.counters.setdefault(event.name, [])
        for path in args[1:]:
            if self.field_type(event, path) == "bytes":
                self.fail(f"field '{path}' of '{event.name}' is no number")
            if path in fields:
                self.fail(f"counter '{path}' of '{event.name}' named twice")
            fields.append(path)

    def on_journey(self, args):
        if len(args) < 2:
            self.fail("'journey' takes a name and at least one key name")
        if any(j["name"] == args[0] for j in self.journeys):
            self.fail(f"journey '{args[0]}' declared twice")
        self.journey = {"name": args[0], "key": args[1:]}
        self.journeys.append(self.journey)

    def match(self, text):
        """(event, condition or None) of "<event>[:<field>=<value>|<field>!=<value>]"."""
        name, sep, condition = text.partition(":")
        event = self.event(name)
        if not sep:
            return event, None
        op = "!=" if "!=" in condition else "="
        path, _, value = condition.partition(op)
        if self.field_type(event, path) not in INTEGER_TYPES:
            self.fail(f"field '{path}' of '{event.name}' is no integer")
        try:
            number = int(value, 10)
        except ValueError:
            self.fail(f"'{value}' in '{text}' is no integer")
        return event, {"field": path, "op": op, "value": number}

    def on_state(self, args):
        if len(args) < 2:
            self.fail("'state' takes a state and at least one event")
        state = args[0]
        if state not in self.states:
            self.states.append(state)
        for text in args[1:]:
            event, when = self.match(text)
            rules = self.state_rules.setdefault(event.name, [])
            # One occurrence must say one state: either one rule for every
            # occurrence, or rules that each look at a value.
            if when is None and rules or any(r["when"] is None or r["when"] == when for r in rules):
                self.fail(f"event '{event.name}' already starts a state")
            rules.append({"state": state, "when": when})

    def on_marker(self, args):
        if len(args) < 2:
            self.fail("'marker' takes a kind and at least one event")
        kind = args[0]
        if kind not in self.marker_kinds:
            self.marker_kinds.append(kind)
        for text in args[1:]:
            event, when = self.match(text)
            rules = self.marker_rules.setdefault(event.name, [])
            if any(r["kind"] == kind for r in rules):
                self.fail(f"event '{event.name}' is a '{kind}' marker twice")
            rules.append({"kind": kind, "when": when})

    def on_rate(self, args):
        if len(args) not in (2, 3):
            self.fail("'rate' takes a name, an event and at most one field")
        name = args[0]
        event = self.event(args[1])
        field = args[2] if len(args) == 3 else None
        if field is not None and self.field_type(event, field) == "bytes":
            self.fail(f"field '{field}' of '{event.name}' is no number")
        rules = self.rate_rules.setdefault(event.name, [])
        if any(r["name"] == name for r in rules):
            self.fail(f"event '{event.name}' adds to rate '{name}' twice")
        if name not in self.rates:
            self.rates.append(name)
        rules.append({"name": name, "field": field})

    def on_facts(self, args):
        if len(args) < 2:
            self.fail("'facts' takes an event and at least one field")
        event = self.event(args[0])
        fields = self.facts.setdefault(event.name, [])
        for path in args[1:]:
            self.field_type(event, path)
            if path in fields:
                self.fail(f"fact '{path}' of '{event.name}' named twice")
            fields.append(path)

    def on_durations(self, args):
        if not args:
            self.fail("'durations' names at least one slice")
        for name in args:
            if name in self.durations:
                self.fail(f"slice '{name}' listed twice")
            self.durations.append(name)
        self.durations_line = self.line

    def step(self, words):
        if self.journey is None:
            self.fail("a step outside a journey")
        end = words[-1] == "end"
        if end:
            words = words[:-1]
        event = self.event(words[0])
        key = words[1:]
        if len(key) != len(self.journey["key"]):
            self.fail(f"a step of '{self.journey['name']}' names {len(self.journey['key'])} key fields")
        for path in key:
            if self.field_type(event, path) not in INTEGER_TYPES:
                self.fail(f"key field '{path}' of '{event.name}' is no integer")
        if event.name in self.steps:
            self.fail(f"event '{event.name}' is a step of two journeys")
        if event.name in self.slices:
            self.fail(f"event '{event.name}' is part of a slice and a journey step")
        self.steps[event.name] = {"name": self.journey["name"], "key": key, "end": end}

    def stage_of(self, name):
        if name in self.placed:
            return self.placed[name]
        starts = [s for s in self.stages if name.startswith(s + "_")]
        if not starts:
            self.fail(f"event '{name}' has no stage: name it in a 'stage' line")
        return max(starts, key=len)

    def finish(self):
        if self.provider is None:
            self.fail("no 'provider'")
        if self.session is None:
            self.fail("no 'session' line")
        for name, begin, end, line in self.slice_lines:
            self.line = line
            if self.stage_of(begin) != self.stage_of(end):
                self.fail(f"slice '{name}' begins and ends in different stages")
        for name in self.placed:
            starts = [s for s in self.stages if name.startswith(s + "_")]
            if starts:
                self.fail(f"event '{name}' is placed by its name already")
        slice_names = {name for name, _, _, _ in self.slice_lines}
        for name in self.durations:
            if name not in slice_names:
                self.line = self.durations_line
                self.fail(f"'durations' names the unknown slice '{name}'")
        events = {}
        for e in self.table.events:
            events[e.full_name] = {
                "short_name": e.name,
                "stage": self.stage_of(e.name),
                "fields": [[p, t] for p, t in flat_fields(e.record)],
                "slice": self.slices.get(e.name),
                "counters": self.counters.get(e.name, []),
                "journey": self.steps.get(e.name),
            }
            # The report's parts, only where an event has them.
            for key, rules in (("states", self.state_rules), ("markers", self.marker_rules),
                               ("rates", self.rate_rules), ("facts", self.facts)):
                if e.name in rules:
                    events[e.full_name][key] = rules[e.name]
        return {
            "format": FORMAT_VERSION,
            "provider": self.provider,
            "session_field": self.session,
            "stages": self.stages,
            "journeys": self.journeys,
            "states": self.states,
            "markers": self.marker_kinds,
            "rates": self.rates,
            "durations": self.durations,
            "events": events,
        }


def build(table, text, source="<timeline>"):
    return _Rules(table, source).run(text)


def main(argv):
    if len(argv) != 4:
        sys.exit(f"usage: {argv[0]} <table> <timeline rules> <output .json>")
    try:
        table = event_table.load(argv[1])
        with open(argv[2], encoding="utf-8") as f:
            description = build(table, f.read(), argv[2])
    except (event_table.TableError, TimelineError) as e:
        sys.exit(str(e))
    # Written every time: nothing is compiled from it, and a file left
    # unchanged would look out of date to the build for ever.
    with open(argv[3], "w", encoding="utf-8") as f:
        f.write(json.dumps(description, indent=1) + "\n")


if __name__ == "__main__":
    main(sys.argv)
