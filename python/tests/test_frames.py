"""Frames of one trace: exact integers, signed times, NaN as NaN, time
columns, reading less (columns, windows, conditions), checked names."""

import json
import math
import shutil
import sqlite3
import subprocess
import unittest

import numpy as np
import pandas as pd

import castrelay_trace as ct
from castrelay_trace._schema import OWN_TABLES

from support import QM_JSON, SAMPLE_DEVICE_ID, copy_sample, database_file, encode, fleet_database, generate, scratch

INTEGER_TYPES = {"u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64"}


def flatten(record, prefix=""):
    """A record's fields under the event table's column names."""
    fields = {}
    for key, value in record.items():
        if isinstance(value, dict):
            fields.update(flatten(value, f"{prefix}{key}_"))
        else:
            fields[prefix + key] = value
    return fields


def missing(value):
    return value is None or value is pd.NA


class SampleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = scratch(cls)
        conn = ct.open_trace(copy_sample(cls.folder))
        cls.database = database_file(conn)
        conn.close()
        cls.conn = sqlite3.connect(cls.database)
        cls.addClassCleanup(cls.conn.close)
        cls.records = {seq: json.loads(data) for seq, data in cls.conn.execute("SELECT seq, data FROM events")}
        cls.types, cls.units = {}, {}
        for table, column, type_, unit in cls.conn.execute("SELECT table_name, column_name, type, unit FROM columns"):
            cls.types.setdefault(table, {})[column] = type_
            cls.units[table, column] = unit

    def test_integer_fields_are_exact_nullable_integers_equal_to_the_json_records(self):
        """Every event table's integer fields against the record qm-json
        renders as JSON text, which keeps every digit."""
        compared = 0
        for table in ct.table_names(self.database):
            if table in OWN_TABLES:
                continue
            frame = ct.table(self.database, table)
            # The key's trace is the frame's own; a NaN marker says what the
            # float column's NaN already says.
            markers = {c + "_nan" for c, t in self.types[table].items() if t in ("f32", "f64")}
            self.assertFalse(({"trace"} | markers) & set(frame.columns), table)
            for column, type_ in self.types[table].items():
                if type_ not in INTEGER_TYPES or column in ("seq", "trace") or column in markers:
                    continue
                with self.subTest(table=table, column=column):
                    # A u64 with a unit is a quantity, signed; without, an identifier.
                    identifier = type_ == "u64" and not self.units[table, column]
                    self.assertEqual(str(frame[column].dtype), "UInt64" if identifier else "Int64")
                    expected = [flatten(self.records[seq]).get(column) for seq in frame["seq"]]
                    got = [None if missing(v) else int(v) for v in frame[column]]
                    self.assertEqual(got, expected)
                    compared += len(got)
        self.assertGreater(compared, 1000)

    def test_u64_above_2_to_the_63_reads_exactly(self):
        sessions = ct.table(self.database, "network_session_created")
        self.assertEqual(sessions["device_id"].dtype, pd.UInt64Dtype())
        self.assertIn(SAMPLE_DEVICE_ID, [int(v) for v in sessions["device_id"]])
        self.assertEqual(int(sessions["device_id"].max()), SAMPLE_DEVICE_ID)

    def test_own_tables_integer_columns_keep_nulls_as_missing(self):
        cases = [("events", "session_id", "Int64"), ("events", "seq", "Int64"), ("events", "timestamp", "Int64"),
                 ("journeys", "since_previous", "Int64"), ("journeys", "journey_id", "Int64"),
                 ("slices", "end_seq", "Int64"), ("slices", "duration", "Int64"), ("counters", "timestamp", "Int64")]
        for table, column, dtype in cases:
            with self.subTest(table=table, column=column):
                frame = ct.table(self.database, table)
                order = {"events": "seq", "journeys": "journey_id, step", "counters": "seq, track"}.get(table, "rowid")
                stored = [row[0] for row in self.conn.execute(f"SELECT {column} FROM {table} ORDER BY {order}")]
                self.assertEqual(str(frame[column].dtype), dtype)
                self.assertEqual([None if missing(v) else int(v) for v in frame[column]], stored)
        # The sample does have NULLs there: the first step of every journey.
        self.assertTrue(ct.table(self.database, "journeys")["since_previous"].isna().any())

    def test_time_columns_beside_the_nanoseconds(self):
        events = ct.events(self.database)
        start = int(events["timestamp"][0])
        self.assertEqual(ct.meta(self.database)["trace_start"], start)
        self.assertEqual(events["elapsed"].dtype, np.dtype("timedelta64[ns]"))
        self.assertEqual(events["clock"].dtype, np.dtype("datetime64[ns]"))
        self.assertEqual([e.value for e in events["elapsed"]], [int(t) - start for t in events["timestamp"]])
        self.assertEqual([c.value for c in events["clock"]], [int(t) for t in events["timestamp"]])
        np.testing.assert_allclose(events["elapsed"].dt.total_seconds(), events["time_s"], rtol=1e-9)

        # Durations as timedelta64 beside their nanoseconds.
        for table, column in [("journeys", "since_previous"), ("slices", "duration")]:
            with self.subTest(table):
                frame = ct.table(self.database, table)
                delta = frame[column + "_td"]
                self.assertEqual(delta.dtype, np.dtype("timedelta64[ns]"))
                self.assertEqual(list(delta.isna()), list(frame[column].isna()))
                self.assertEqual([d.value for d in delta.dropna()], [int(v) for v in frame[column].dropna()])

        elapsed_at = dict(zip(events["seq"], events["elapsed"]))
        for table, key in [("audio_packet_received", "seq"), ("journeys", "seq"), ("counters", "seq"),
                           ("slices", "begin_seq")]:
            with self.subTest(table):
                frame = ct.table(self.database, table)
                rows = frame[frame[key].notna()]
                if table == "slices":
                    rows = rows[rows["status"] == "closed"]
                self.assertGreater(len(rows), 0)
                self.assertEqual(list(rows["elapsed"]), [elapsed_at[s] for s in rows[key]])

    def test_times_durations_and_sequence_numbers_compute_as_signed_integers(self):
        events = ct.events(self.database)
        # Once unsigned, seq - seq.shift(-1) wrapped to 18446744073709551615.
        self.assertEqual(set((events["seq"] - events["seq"].shift(-1)).dropna()), {-1})
        self.assertTrue((events["timestamp"].diff().dropna() >= 0).all())
        steps = ct.table(self.database, "journeys")
        steps = steps[steps["since_previous"].notna()]
        # Exact: the quantile of the integers equals the timedelta column's.
        self.assertEqual(steps["since_previous"].quantile(0.5), steps["since_previous_td"].quantile(0.5).value)
        by_stage = steps.groupby("stage")["since_previous"].quantile(0.9)
        self.assertEqual(by_stage.index.tolist(), sorted(set(steps["stage"])))
        self.assertEqual(float(steps["since_previous"].describe()["max"]), float(steps["since_previous"].max()))

    def test_trace_object(self):
        with ct.Trace(self.database) as trace:
            self.assertEqual(trace.occurrences, 1000)
            self.assertIn("network_session_created", trace.event_tables)
            self.assertNotIn("events", trace.event_tables)
            self.assertEqual(trace.sessions, sorted(set(ct.events(trace)["session_id"].dropna())))
            span = trace.span
            self.assertEqual((span.start, span.end), tuple(int(v) for v in ct.events(trace)["timestamp"].agg(["min", "max"])))
            self.assertIn("1,000", trace._repr_html_())
            self.assertIn("complete", repr(trace))
            counts = trace.sql("SELECT stage, count(*) AS n, min(timestamp) AS first, avg(time_s) AS mean_s "
                               "FROM events WHERE session_id = ? GROUP BY stage", (242,))
            self.assertEqual([str(t) for t in counts.dtypes], ["object", "Int64", "Int64", "float64"])
            self.assertEqual(int(counts["n"].sum()), int((ct.events(trace)["session_id"] == 242).sum()))

    def test_table_names_are_checked_against_the_database(self):
        for name, error, message in [
            ("audio_packet_recieved", ValueError, "did you mean audio_packet_received"),
            ("events; DROP TABLE events", ValueError, "no table"),
            ('"events"', ValueError, "no table"),
            ("", ValueError, "no table"),
            ("sqlite_stat1", ValueError, "no table"),  # SQLite's, not the trace's
            (5, TypeError, "a table name is a str"),
        ]:
            with self.subTest(name=name):
                with self.assertRaisesRegex(error, message):
                    ct.table(self.database, name)
        self.assertEqual(len(ct.events(self.database)), 1000)


class EncodedValuesTest(unittest.TestCase):
    """Values at the edges of their types, in a trace made for the test."""

    LINES = [
        '{"name": "/castrelay/network_session_created", "timestamp": 1000, '
        '"data": {"type": 1, "session_id": 7, "device_id": 18446744073709551615}}',
        '{"name": "/castrelay/audio_flush", "timestamp": 2000, "data": {"session_id": 7, "until_us": -9223372036854775808}}',
        '{"name": "/castrelay/audio_volume_changed", "timestamp": 3000, "data": {"session_id": 7, "volume": "NaN"}}',
        '{"name": "/castrelay/audio_volume_changed", "timestamp": 4000, "data": {"session_id": 7, "volume": "-Infinity"}}',
        '{"name": "/castrelay/audio_volume_changed", "timestamp": 4500, "data": {"session_id": 7, "volume": 0.25}}',
        '{"name": "/castrelay/media_channel_load_media", "timestamp": 5000, '
        '"data": {"session_id": 7, "url": {"size": 0, "data": []}}}',
        '{"name": "/castrelay/media_channel_load_media", "timestamp": 6000, '
        '"data": {"session_id": 7, "url": {"size": 3, "data": [255, 0, 1]}}}',
        '{"name": "/castrelay/x\\"y", "timestamp": 7000, "data": null, "raw": "01", '
        '"error": "no descriptor for this event name"}',
    ]

    @classmethod
    def setUpClass(cls):
        cls.trace = encode(cls.LINES, scratch(cls) / "edges.qmtb")

    def test_extreme_integers(self):
        self.assertEqual(int(ct.table(self.trace, "network_session_created")["device_id"][0]), 2**64 - 1)
        self.assertEqual(int(ct.table(self.trace, "audio_flush")["until_us"][0]), -(2**63))

    def test_floats_nan_and_infinity(self):
        with ct.Trace(self.trace) as trace:
            # The database keeps a NaN as NULL, its marker column saying so.
            stored = trace.connection.execute("SELECT volume, volume_nan FROM audio_volume_changed "
                                              "ORDER BY trace, seq").fetchall()
            self.assertEqual(stored, [(None, 1), (-math.inf, 0), (0.25, 0)])
            frame = trace.table("audio_volume_changed")
            self.assertNotIn("volume_nan", frame.columns)
            volume = frame["volume"]
            self.assertEqual(volume.dtype, np.float64)
            self.assertTrue(math.isnan(volume[0]))
            self.assertEqual(list(volume[1:]), [-math.inf, 0.25])
            self.assertTrue(math.isnan(trace.table("audio_volume_changed", columns=["volume"])["volume"][0]))
            queried = trace.sql("SELECT volume FROM audio_volume_changed ORDER BY seq")["volume"]
            self.assertEqual(queried.dtype, np.float64)
            self.assertTrue(math.isnan(queried[0]))

    def test_byte_strings(self):
        urls = ct.table(self.trace, "media_channel_load_media")
        data = [c for c in urls.columns if c.endswith("_bytes") and urls[c].notna().any()]
        self.assertEqual(len(data), 1, list(urls.columns))
        self.assertEqual(list(urls[data[0]]), [b"", b"\xff\x00\x01"])
        text = urls[data[0][: -len("_bytes")]]
        self.assertEqual(text[0], "")
        self.assertTrue(missing(text[1]))  # not UTF-8: no text form

    def test_undecoded_occurrence_keeps_its_raw_bytes(self):
        events = ct.events(self.trace)
        last = events.iloc[-1]
        self.assertEqual(last["name"], '/castrelay/x"y')
        self.assertEqual(last["raw"], b"\x01")
        self.assertEqual(last["error"], "no descriptor for this event name")
        self.assertTrue(missing(last["session_id"]))
        self.assertEqual(last["elapsed"], pd.Timedelta(6000, "ns"))


class EventTablesTest(unittest.TestCase):
    """Names that collide once made into table names: each event's table is
    the one event_names gives, and an event's name finds it."""

    EVENTS = {"/p/a": "a", "/q/a": "a", "/p/meta": "meta", "/p/x-y": "x-y", "/q/x-y": "x-y"}

    @classmethod
    def setUpClass(cls):
        folder = scratch(cls)
        description = {"format": 1, "provider": "p", "stages": ["s"],
                       "events": {name: {"short_name": short, "stage": "s", "fields": [["n", "u32"]]}
                                  for name, short in cls.EVENTS.items()}}
        (folder / "d.json").write_text(json.dumps(description))
        # Without the plug-in's descriptors, the occurrences do not decode.
        trace = encode([json.dumps({"name": name, "timestamp": 1000 * i, "data": None, "raw": "01",
                                    "error": "no descriptor for this event name"})
                        for i, name in enumerate(cls.EVENTS)], folder / "names.qmtb")
        cls.database = folder / "names.db"
        subprocess.run([QM_JSON, "-q", "-f", "sqlite", "--timeline", str(folder / "d.json"), "-o",
                        str(cls.database), str(trace)], check=True)

    def test_each_event_by_its_table(self):
        with ct.Trace(self.database) as trace:
            events = trace.events()
            self.assertEqual(list(events["table_name"]), ["a", "a_2", "meta_2", "x_y", "x_y_2"])
            self.assertEqual(list(events["raw"]), [b"\x01"] * 5)
            self.assertIn("meta_2", trace.event_tables)
            # An event's name or short name finds its table; a table's name wins.
            for name, table in [("/q/a", "a_2"), ("/p/meta", "meta_2"), ("meta_2", "meta_2"), ("a", "a")]:
                with self.subTest(name):
                    frame = trace.table(name)
                    self.assertEqual(list(frame.columns), ["seq", "elapsed", "clock", "n"])
                    pd.testing.assert_frame_equal(frame, trace.table(table))
            self.assertIn("source", trace.table("meta")["key"].tolist())  # the database's own
            with self.assertRaisesRegex(ValueError, "'x-y' are in the tables x_y, x_y_2"):
                trace.table("x-y")


class ReadLessTest(unittest.TestCase):
    """columns, start and end, where: the same rows as reading everything
    and selecting in pandas."""

    @classmethod
    def setUpClass(cls):
        cls.trace = ct.Trace(copy_sample(scratch(cls)))
        cls.addClassCleanup(cls.trace.close)
        cls.events = cls.trace.events()

    def test_columns_pick_and_order(self):
        for table, columns in [("events", ["stage", "seq"]), ("events", ["clock"]),
                               ("audio_packet_received", ["elapsed", "packet_id"]),
                               ("journeys", ["since_previous_td", "journey_id"])]:
            with self.subTest(table=table, columns=columns):
                picked = self.trace.table(table, columns=columns)
                pd.testing.assert_frame_equal(picked, self.trace.table(table)[columns])
        with self.assertRaisesRegex(ValueError, "no column 'sesion_id'; did you mean session_id"):
            self.trace.events(columns=["sesion_id"])

    def test_a_time_window_in_seconds_timedelta_or_clock(self):
        start = self.events["timestamp"][0]
        elapsed = self.events["elapsed"]
        cases = [
            ("seconds", 0.1, 0.2, (elapsed >= pd.Timedelta(0.1, "s")) & (elapsed < pd.Timedelta(0.2, "s"))),
            ("whole seconds", 0, 1, elapsed < pd.Timedelta(1, "s")),
            ("timedelta", pd.Timedelta(45892, "ns"), pd.Timedelta(91068, "ns"),
             (elapsed >= pd.Timedelta(45892, "ns")) & (elapsed < pd.Timedelta(91068, "ns"))),
            ("clock reading", pd.Timestamp(int(start) + 76336, unit="ns"), None,
             self.events["timestamp"] >= int(start) + 76336),
            ("open start", None, 0.05, elapsed < pd.Timedelta(0.05, "s")),
        ]
        for label, begin, end, expected in cases:
            with self.subTest(label):
                window = self.trace.events(start=begin, end=end)
                self.assertEqual(list(window["seq"]), list(self.events["seq"][expected]))
                self.assertGreater(len(window), 0)
        # Event tables take the window on their occurrences' time.
        sinks = self.trace.table("audio_sink_info", start=0.1, end=0.3)
        self.assertTrue(((sinks["elapsed"] >= pd.Timedelta(0.1, "s")) & (sinks["elapsed"] < pd.Timedelta(0.3, "s"))).all())
        whole = self.trace.table("audio_sink_info")
        self.assertEqual(len(sinks), int(((whole["elapsed"] >= pd.Timedelta(0.1, "s"))
                                           & (whole["elapsed"] < pd.Timedelta(0.3, "s"))).sum()))
        with self.assertRaisesRegex(ValueError, "no time"):
            self.trace.table("labels", start=1)
        with self.assertRaises(TypeError):
            self.trace.events(start="1s")

    def test_where_on_the_tables_own_columns_with_bound_values(self):
        cases = [("events", "stage = ? AND session_id = ?", ("audio_queue", 242),
                  lambda f: (f["stage"] == "audio_queue") & (f["session_id"] == 242)),
                 ("media_demuxer_get_frame_end", "timestamp > ?", (0,), lambda f: f["timestamp"] > 0),
                 ("slices", "status = 'closed' AND duration > 100000", (), lambda f: (f["status"] == "closed")
                  & (f["duration"] > 100000))]
        for table, where, params, select in cases:
            with self.subTest(table):
                whole = self.trace.table(table)
                picked = self.trace.table(table, where=where, params=params)
                self.assertGreater(len(picked), 0)
                pd.testing.assert_frame_equal(picked, whole[select(whole).fillna(False)].reset_index(drop=True))
        # The record's own `timestamp` field, not the occurrence's, with the window beside it.
        both = self.trace.table("media_demuxer_get_frame_end", where="timestamp > ?", params=(0,), start=0.2)
        self.assertTrue((both["elapsed"] >= pd.Timedelta(0.2, "s")).all())

    def test_no_query_computes_the_events_view_whole(self):
        """SQLite materialises a view joined to a table: every occurrence,
        for a table of a few rows."""
        statements = []
        self.trace.connection.set_trace_callback(statements.append)
        self.addCleanup(self.trace.connection.set_trace_callback, None)
        self.trace.table("audio_sink_info")
        self.trace.table("audio_sink_info", where="alsa_delay > ?", params=(0,), start=0.1)
        self.trace.events(start=0.1, end=0.2)
        self.trace.table("counters")
        self.trace.connection.set_trace_callback(None)
        selects = [s for s in statements if s.lstrip().upper().startswith("SELECT") and "FROM" in s]
        self.assertGreaterEqual(len(selects), 4)
        for statement in selects:
            with self.subTest(statement=statement[:120]):
                plan = [row[3] for row in self.trace.connection.execute("EXPLAIN QUERY PLAN " + statement)]
                self.assertFalse([step for step in plan if "MATERIALIZE" in step and "events" in step], plan)

    def test_the_json_text_only_when_asked(self):
        self.assertNotIn("data", self.events.columns)
        with self.assertRaisesRegex(ValueError, "no events.data"):
            ct.events(self.trace.database, data=True)  # the database as it is, made without the text
        with_data = ct.events(self.trace.path, data=True)
        self.assertEqual(json.loads(with_data["data"][0])["session_id"], 242)
        self.assertEqual(list(with_data.drop(columns="data").columns), list(self.events.columns))

    def test_keep_adds_complete_and_fault_to_every_frame(self):
        folder = scratch(self)
        cut = folder / "cut.qmtb"
        cut.write_bytes(copy_sample(folder).read_bytes()[:20000])
        with ct.Trace(cut, on_error="keep") as trace:
            for frame in (trace.events(), trace.table("journeys", columns=["seq"])):
                self.assertEqual(list(frame.columns[-2:]), ["complete", "fault"])
                self.assertEqual(set(frame["complete"]), {False})
                self.assertEqual(set(frame["fault"]), {trace.fault})
            self.assertEqual(len(trace.events()), trace.occurrences)
        with ct.Trace(self.trace.database, on_error="keep") as whole:
            self.assertEqual(set(whole.events()["complete"]), {True})
            self.assertEqual(set(whole.events()["fault"]), {None})
        with self.assertRaisesRegex(ValueError, "skip"):
            ct.Trace(cut, on_error="skip")


class FleetDatabaseTest(unittest.TestCase):
    """One trace of a database of several reads as the database of that
    trace alone."""

    TABLES = ("events", "journeys", "counters", "slices", "event_names", "audio_packet_received",
              "media_audio_queue_push_silence")

    @classmethod
    def setUpClass(cls):
        folder = scratch(cls)
        whole = generate(folder / "a.qmtb", 3000, 1)
        cut = folder / "cut.qmtb"
        cut.write_bytes(whole.read_bytes()[: whole.stat().st_size // 2])
        cls.traces = [whole, generate(folder / "b.qmtb", 2000, 2), cut]
        cls.fleet = fleet_database(folder / "fleet.db", cls.traces)

    def test_a_trace_must_be_named_and_exist(self):
        cases = [(None, "holds 3 traces \\(1 .*a.qmtb, 2 .*b.qmtb, 3 .*cut.qmtb\\): name one"),
                 (4, "holds no trace 4"), ("elsewhere/a.qmtb", "holds no trace elsewhere/a.qmtb")]
        for selector, message in cases:
            with self.subTest(trace=selector):
                with self.assertRaisesRegex(ValueError, message):
                    ct.Trace(self.fleet, trace=selector)
        with self.assertRaisesRegex(ValueError, "holds 3 traces"):
            ct.events(self.fleet)
        with self.assertRaises(ct.IncompleteTraceError) as raised:
            ct.Trace(self.fleet, trace=3)
        self.assertEqual(raised.exception.trace, str(self.traces[2]))

    def test_each_trace_reads_as_its_own_database(self):
        for number, path in enumerate(self.traces, 1):
            # By its number, or by its path as qm-json was given it.
            for selector in (number, str(path)):
                with self.subTest(trace=selector), ct.Trace(self.fleet, trace=selector, on_error="keep") as member, \
                        ct.Trace(path, on_error="keep") as alone:
                    self.assertEqual((member.number, member.path, member.database), (number, str(path), self.fleet))
                    self.assertEqual((member.occurrences, member.span, member.sessions, member.complete, member.fault),
                                     (alone.occurrences, alone.span, alone.sessions, alone.complete, alone.fault))
                    self.assertGreater(member.occurrences, 0)
                    for table in self.TABLES:
                        pd.testing.assert_frame_equal(member.table(table), alone.table(table), obj=table)
                    window = dict(start=0.01, end=0.05, where="session_id = ?", params=(242,))
                    pd.testing.assert_frame_equal(member.events(**window), alone.events(**window))
                    pd.testing.assert_frame_equal(member.table("audio_sink_info", start=0.02),
                                                  alone.table("audio_sink_info", start=0.02))


class StoredValuesTest(unittest.TestCase):
    """Databases changed by hand, to show what the reader makes of values
    that a faulty writer could leave."""

    def setUp(self):
        folder = scratch(self)
        conn = ct.open_trace(copy_sample(folder))
        self.database = folder / "edited.db"
        shutil.copyfile(database_file(conn), self.database)
        conn.close()
        self.edit = sqlite3.connect(self.database)
        self.addCleanup(self.edit.close)

    def test_a_value_of_another_kind_in_a_number_column_is_refused(self):
        # SQLite keeps a REAL in an INTEGER column, a text in a REAL one.
        cases = [("network_session_created", "device_id", "1.5"), ("audio_volume_changed", "volume", "'NaN'")]
        for table, column, value in cases:
            with self.subTest(column):
                with self.edit:
                    self.edit.execute(f"UPDATE {table} SET {column} = {value}")
                with self.assertRaisesRegex(TypeError, column):
                    ct.table(self.database, table)

    def test_a_time_or_duration_beyond_int64_is_refused_loudly(self):
        # Kept as the same 64 bits, 2^64 - 5 reads -5.
        cases = [("UPDATE occurrences SET timestamp = -5 WHERE seq = 3", "events", "events.timestamp"),
                 ("UPDATE journey_steps SET since_previous = -5 WHERE (trace, journey_id, step) = "
                  "(SELECT trace, journey_id, step FROM journey_steps WHERE since_previous IS NOT NULL LIMIT 1)",
                  "journeys", "journeys.since_previous")]
        for update, table, column in cases:
            with self.subTest(column):
                with self.edit:
                    self.edit.execute(update)
                with self.assertRaisesRegex(OverflowError, f"{column} holds 18446744073709551611"):
                    ct.table(self.database, table)
                self.edit.rollback()

    def test_counter_of_a_u64_field_reads_back_its_bits(self):
        # Counters are a view over the event tables: make one's field u64.
        with self.edit:
            track, field, table = self.edit.execute(
                "SELECT c.track, c.field, e.table_name FROM counters c JOIN events e USING (trace, seq) LIMIT 1"
            ).fetchone()
            column = field.replace(".", "_")
            self.edit.execute("UPDATE columns SET type = 'u64' WHERE table_name = ? AND column_name = ?",
                              (table, column))
            self.edit.execute(f'UPDATE "{table}" SET "{column}" = -2')
        counters = ct.table(self.database, "counters")
        self.assertEqual(set(counters[counters["track"] == track]["value"]), {float(2**64 - 2)})
        self.assertTrue((counters[counters["track"] != track]["value"] >= 0).any())

    def test_any_table_name_of_the_database_is_quoted(self):
        with self.edit:
            self.edit.execute('CREATE TABLE "we""ird; name" (trace INTEGER NOT NULL, seq INTEGER NOT NULL, '
                              '"v""" INTEGER, PRIMARY KEY (trace, seq)) WITHOUT ROWID')
            self.edit.execute('INSERT INTO "we""ird; name" VALUES (1, 0, 42)')
        frame = ct.table(self.database, 'we"ird; name')
        self.assertEqual(list(frame.columns[:3]), ["seq", "elapsed", "clock"])
        self.assertEqual(int(frame['v"'][0]), 42)


if __name__ == "__main__":
    unittest.main()
