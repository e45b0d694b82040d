"""The native reader: the frames it gives are the database path's for the
same call (columns, order, types, values, NaN, 64-bit ids), on scenario
traces and damaged ones; it falls back to the database for what it does not
cover, and is chosen as documented."""

import datetime
import os
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor
from unittest import mock

import numpy as np
import pandas as pd
import pandas.testing as pdt

import castrelay_trace as ct
from castrelay_trace import _native_frames

from support import SAMPLE_DEVICE_ID, TRACEGEN, copy_sample, encode, generate, private_cache, scratch


def tracegen(path, *options):
    subprocess.run([TRACEGEN, *options, "-o", str(path)], check=True)
    return path


@unittest.skipUnless(_native_frames.available(), "castrelay_trace._native is not built (no pybind11)")
class NativeTest(unittest.TestCase):
    def pair(self, path, on_error="raise"):
        """The same trace read natively and through a database of its own."""
        native = ct.Trace(path, on_error=on_error, native=True)
        database = ct.Trace(path, on_error=on_error, native=False, cache_dir=private_cache(self))
        self.addCleanup(native.close)
        self.addCleanup(database.close)
        self.assertIsNotNone(native._native)
        return native, database

    def assertSameFrame(self, native, database, what):
        self.assertEqual(list(native.columns), list(database.columns), what)
        self.assertEqual(list(native.dtypes), list(database.dtypes), what)
        pdt.assert_frame_equal(native, database, check_exact=True, obj=what)

    def assertSameTrace(self, native, database):
        """events() and every event table, whole and with the options the
        native reader takes."""
        self.assertEqual((native.complete, native.fault), (database.complete, database.fault))
        self.assertSameFrame(native.events(), database.events(), "events")
        for name in database.event_tables:
            self.assertSameFrame(native.table(name), database.table(name), name)
        window = dict(columns=["clock", "name", "seq", "session_id", "error"], start=0.25, end=1.5)
        self.assertSameFrame(native.events(**window), database.events(**window), "events in a window")

    def test_scenarios_give_the_database_paths_frames(self):
        folder = scratch(self)
        cases = [("classic", ["--events", "3000", "--seed", "2"]),
                 ("healthy", ["--scenario", "healthy", "--duration", "3s", "--seed", "1"]),
                 ("lossy-network", ["--scenario", "lossy-network", "--duration", "3s", "--seed", "4"]),
                 ("decoder-stall", ["--scenario", "decoder-stall", "--duration", "3s", "--seed", "5"]),
                 ("seek-storm", ["--scenario", "seek-storm", "--duration", "3s", "--seed", "6"]),
                 ("multi-session", ["--scenario", "multi-session", "--duration", "4s", "--seed", "7"]),
                 ("long-idle", ["--scenario", "long-idle", "--duration", "20min", "--seed", "8"])]
        for name, options in cases:
            with self.subTest(name):
                self.assertSameTrace(*self.pair(tracegen(folder / f"{name}.qmtb", *options)))
        with self.subTest("no occurrence"):
            self.assertSameTrace(*self.pair(encode([], folder / "empty.qmtb")))

    def test_damaged_traces_keep_or_raise_as_the_database_does(self):
        folder = scratch(self)
        healthy = ["--scenario", "healthy", "--duration", "2s", "--seed", "3"]
        for damage in ("truncate", "garbage-tail"):
            with self.subTest(damage):
                path = tracegen(folder / f"{damage}.qmtb", *healthy, "--damage", damage)
                native, database = self.pair(path, on_error="keep")
                self.assertFalse(native.complete)
                self.assertIn(str(path), native.fault)
                self.assertSameTrace(native, database)
                self.assertIn("fault", native.table("audio_sink_info").columns)
                with self.assertRaises(ct.IncompleteTraceError) as raised:
                    ct.Trace(path, native=True)
                with self.assertRaises(ct.IncompleteTraceError) as expected:
                    ct.Trace(path, native=False, cache_dir=private_cache(self))
                self.assertEqual(str(raised.exception), str(expected.exception))
        # A file that is no trace is the database path's to say.
        garbage = folder / "garbage.qmtb"
        garbage.write_bytes(b"not a trace at all")
        with ct.Trace(garbage, on_error="keep") as kept:
            self.assertIsNone(kept._native)
        with self.assertRaises(ct.NotATraceError):
            ct.Trace(garbage)
        for damage in ("unknown-ids", "bad-payloads"):
            with self.subTest(damage):
                path = tracegen(folder / f"{damage}.qmtb", *healthy, "--damage", damage, "--damage-rate", "0.05")
                native, database = self.pair(path)
                self.assertGreater(native.events()["error"].notna().sum(), 0)
                self.assertSameTrace(native, database)

    def test_64_bit_ids_nan_and_bytes_are_kept(self):
        native, database = self.pair(copy_sample(scratch(self)))
        sessions = native.table("network_session_created")
        self.assertEqual(str(sessions["device_id"].dtype), "UInt64")
        self.assertEqual(int(sessions["device_id"][0]), SAMPLE_DEVICE_ID)
        self.assertSameTrace(native, database)
        lines = [
            '{"name": "/castrelay/audio_volume_changed", "timestamp": 1000, "data": {"session_id": 7, "volume": 0.5}}',
            '{"name": "/castrelay/audio_volume_changed", "timestamp": 2000, "data": {"session_id": 7, "volume": "NaN"}}',
            '{"name": "/castrelay/audio_volume_changed", "timestamp": 3000, "data": {"session_id": 7, '
            '"volume": "-Infinity"}}',
            '{"name": "/castrelay/audio_volume_changed", "timestamp": 4000, "data": {"session_id": 7, "volume": -0.0}}',
        ]
        native, database = self.pair(encode(lines, scratch(self) / "nan.qmtb"))
        volume = native.table("audio_volume_changed")["volume"].to_numpy()
        self.assertTrue(np.isnan(volume[1]))
        self.assertEqual(volume[2], -np.inf)
        self.assertSameTrace(native, database)

    def test_options_it_takes_and_those_the_database_answers(self):
        native, database = self.pair(generate(scratch(self) / "trace.qmtb", 4000, 3))
        start = database.events()["clock"][100]
        cases = [("columns", dict(columns=["clock", "seq", "elapsed"])),
                 ("a window of seconds", dict(start=0.001, end=0.002)),
                 ("a window of timedeltas", dict(start=datetime.timedelta(milliseconds=1))),
                 ("a window of datetimes", dict(start=start, end=start + pd.Timedelta(1, "ms"))),
                 ("an empty window", dict(start=10.0, end=1.0)),
                 ("where, from the database", dict(where="seq % 7 = ?", params=[3]))]
        for name, options in cases:
            for table in ("events", "audio_sink_info"):
                with self.subTest(name, table=table):
                    self.assertSameFrame(native.table(table, **options), database.table(table, **options), name)
        # Tables of the database's own come from it.
        self.assertSameFrame(native.table("slices"), database.table("slices"), "slices")
        self.assertSameFrame(native.table("/castrelay/audio_sink_info"), database.table("audio_sink_info"), "by name")
        for bad in (dict(columns=["no_such_column"]), dict(start=True)):
            with self.subTest(bad=bad):
                with self.assertRaises(Exception) as raised:
                    native.events(**bad)
                with self.assertRaises(type(raised.exception)) as expected:
                    database.events(**bad)
                self.assertEqual(str(raised.exception), str(expected.exception))

    def test_the_database_is_made_only_when_something_needs_it(self):
        folder = scratch(self)
        trace, cache = copy_sample(folder), folder / "cache"
        with ct.Trace(trace, cache_dir=cache) as native:
            self.assertIsNotNone(native._native)
            self.assertGreater(len(native.events()), 0)
            self.assertGreater(len(native.table("audio_sink_info", start=0)), 0)
            self.assertTrue(native.complete)
            self.assertFalse(cache.exists() and any(cache.iterdir()))
            self.assertEqual(native.sql("SELECT count(*) AS n FROM events")["n"][0], len(native.events()))
            self.assertTrue(any(cache.iterdir()))

    def test_python_threads_read_at_once(self):
        trace = copy_sample(scratch(self))
        with ct.Trace(trace, native=False, cache_dir=private_cache(self)) as database:
            expected = [database.events(), database.table("audio_sink_info")]
        with ct.Trace(trace, native=True) as native, ThreadPoolExecutor(4) as pool:
            frames = list(pool.map(lambda i: native.events() if i % 2 == 0 else native.table("audio_sink_info"),
                                   range(8)))
        for i, frame in enumerate(frames):
            self.assertSameFrame(frame, expected[i % 2], f"read {i}")

    def test_which_path_reads(self):
        trace = copy_sample(scratch(self))
        cache = private_cache(self)
        cases = [("default", {}, {}, True), ("native=False", {"native": False}, {}, False),
                 ("the variable says 0", {}, {_native_frames.ENV_VAR: "0"}, False),
                 ("native=True over the variable", {"native": True}, {_native_frames.ENV_VAR: "0"}, True),
                 ("a converter named", {"qm_json": os.environ["QM_JSON"]}, {}, False),
                 ("data", {"data": True}, {}, False)]
        for name, options, environ, native in cases:
            with self.subTest(name), mock.patch.dict(os.environ, environ):
                with ct.Trace(trace, cache_dir=cache, **options) as t:
                    self.assertEqual(t._native is not None, native)
        with mock.patch.object(_native_frames, "_module", lambda: None):
            with ct.Trace(trace, cache_dir=cache) as t:
                self.assertIsNone(t._native)
                self.assertGreater(len(t.events()), 0)
            with self.assertRaises(ValueError):
                ct.Trace(trace, native=True)


if __name__ == "__main__":
    unittest.main()
