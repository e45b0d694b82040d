"""events() and table(): exact integers, time columns, checked table names."""

import json
import math
import shutil
import sqlite3
import unittest

import numpy as np
import pandas as pd

import castrelay_trace as ct
from castrelay_trace._schema import OWN_TABLES

from support import SAMPLE_DEVICE_ID, copy_sample, database_file, encode, scratch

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
        cls.types = {}
        for table, column, type_ in cls.conn.execute("SELECT table_name, column_name, type FROM columns"):
            cls.types.setdefault(table, {})[column] = type_

    def test_integer_fields_are_exact_nullable_integers_equal_to_the_json_records(self):
        """Every event table's integer fields against the record qm-json
        renders as JSON text, which keeps every digit."""
        compared = 0
        for table in ct.table_names(self.database):
            if table in OWN_TABLES:
                continue
            frame = ct.table(self.database, table)
            for column, type_ in self.types[table].items():
                if type_ not in INTEGER_TYPES or column == "seq":
                    continue
                with self.subTest(table=table, column=column):
                    self.assertEqual(str(frame[column].dtype), "UInt64" if type_ == "u64" else "Int64")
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
        cases = [("events", "session_id", "Int64"), ("events", "seq", "UInt64"),
                 ("journeys", "since_previous", "UInt64"), ("slices", "end_seq", "UInt64"),
                 ("counters", "timestamp", "UInt64")]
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
        volume = ct.table(self.trace, "audio_volume_changed")["volume"]
        self.assertEqual(volume.dtype, np.float64)
        self.assertTrue(math.isnan(volume[0]))
        self.assertEqual(list(volume[1:]), [-math.inf, 0.25])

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

    def test_non_integer_in_an_integer_column_is_refused(self):
        with self.edit:
            self.edit.execute("UPDATE network_session_created SET device_id = 1.5")
        with self.assertRaisesRegex(TypeError, "device_id"):
            ct.table(self.database, "network_session_created")

    def test_counter_of_a_u64_field_reads_back_its_bits(self):
        # Counters are a view over the event tables: make one's field u64.
        with self.edit:
            track, field, table = self.edit.execute(
                "SELECT c.track, c.field, e.short_name FROM counters c JOIN events e USING (seq) LIMIT 1").fetchone()
            column = field.replace(".", "_")
            self.edit.execute("UPDATE columns SET type = 'u64' WHERE table_name = ? AND column_name = ?",
                              (table, column))
            self.edit.execute(f'UPDATE "{table}" SET "{column}" = -2')
        counters = ct.table(self.database, "counters")
        self.assertEqual(set(counters[counters["track"] == track]["value"]), {float(2**64 - 2)})
        self.assertTrue((counters[counters["track"] != track]["value"] >= 0).any())

    def test_any_table_name_of_the_database_is_quoted(self):
        with self.edit:
            self.edit.execute('CREATE TABLE "we""ird; name" (seq INTEGER PRIMARY KEY, "v""" INTEGER)')
            self.edit.execute('INSERT INTO "we""ird; name" VALUES (0, 42)')
        frame = ct.table(self.database, 'we"ird; name')
        self.assertEqual(list(frame.columns[:3]), ["seq", "elapsed", "clock"])
        self.assertEqual(int(frame['v"'][0]), 42)


if __name__ == "__main__":
    unittest.main()
