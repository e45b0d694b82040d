"""Fleets on a local Dask cluster of worker processes: a dozen traces, each
converted by a worker, give the same answers as the single-machine frames;
traces missing, not traces or cut short follow one policy; the frames'
types are ones Dask computes with."""

import logging
import os
import shutil
import sqlite3
import unittest
import warnings
from pathlib import Path
from unittest import mock

import dask
import pandas as pd
import psutil  # comes with distributed
from dask.distributed import Client, LocalCluster

import castrelay_trace as ct
import castrelay_trace._database

from support import QM_JSON, copy_sample, fleet_database, generate, scratch

TRACES = 12
EVENTS = 5000


def single_machine(paths, table, labels=None):
    """What a fleet's table must equal: each trace's frame, one after the
    other, with the categorical `trace` column first."""
    labels = [str(label) for label in (labels or paths)]
    frames = []
    for path, label in zip(paths, labels):
        frame = ct.table(path, table)
        frame.insert(0, "trace", pd.Categorical([label] * len(frame), categories=list(dict.fromkeys(labels))))
        frames.append(frame)
    return pd.concat(frames, ignore_index=True)


def per_session(events, journeys):
    """The question asked of the fleet: occurrences per session, and the mean
    time a journey takes to reach each stage from the one before. First steps
    have no time before them (<NA>): a group of nothing but <NA> would have a
    mean of NaN in Dask and of <NA> in pandas. Grouped by the categorical
    `trace`, Dask's series aggregations give every combination of the keys
    (a sum of 0 for a session a trace never had) even with observed=True;
    aggregations of the frame (agg) keep to the groups there are."""
    steps = journeys[journeys["since_previous"].notnull()]
    return (events.groupby(["trace", "session_id"], observed=True).size(),
            steps.groupby(["trace", "session_id", "stage"], observed=True).agg({"since_previous": "mean"}))


def logging_qm_json(folder):
    """A qm-json that notes its arguments in folder/arguments (workers run it
    too: they share the file system)."""
    log = folder / "arguments"
    wrapper = folder / "qm-json"
    wrapper.write_text(f'#!/bin/sh\necho "$@" >> "{log}"\nexec "{QM_JSON}" "$@"\n')
    wrapper.chmod(0o755)
    return str(wrapper), log


class LocalClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.generated = scratch(cls)
        for seed in range(1, TRACES + 1):
            generate(cls.generated / f"device-{seed:02d}.qmtb", EVENTS, seed)
        # Every server of the cluster, its HTTP ones too, on the loopback only.
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                   silence_logs=logging.ERROR)
        cls.addClassCleanup(cls.cluster.close)
        cls.client = Client(cls.cluster)
        cls.addClassCleanup(cls.client.close)

    def setUp(self):
        # Each test converts its own copies, into a cache of its own.
        self.folder = scratch(self)
        self.cache = scratch(self) / "cache"
        self.paths = [Path(shutil.copy(p, self.folder)) for p in sorted(self.generated.glob("*.qmtb"))]
        self.pattern = str(self.folder / "device-*.qmtb")

    def cached(self):
        return len(list(self.cache.glob("*.db"))) if self.cache.exists() else 0

    def test_cluster_listens_on_the_loopback_only(self):
        pids = [os.getpid(), *self.client.run(os.getpid).values()]
        self.assertEqual(len(pids), 3)
        listening = [c.laddr for pid in pids for c in psutil.Process(pid).connections("inet")
                     if c.status == psutil.CONN_LISTEN]
        self.assertGreaterEqual(len(listening), 1 + 2)
        self.assertEqual({address.ip for address in listening}, {"127.0.0.1"})

    def test_fleet_answers_equal_the_single_machine_ones(self):
        converted_here = mock.Mock(wraps=castrelay_trace._database.convert)
        with mock.patch.object(castrelay_trace._database, "convert", converted_here):
            fleet = ct.Fleet(self.pattern, self.client, cache_dir=self.cache)
            self.assertEqual(self.cached(), TRACES)  # converted once, at open, by the workers
            events, journeys = fleet.table("events"), fleet.table("journeys")
            self.assertEqual((events.npartitions, journeys.npartitions), (TRACES, TRACES))
            occurrences, latency = self.client.compute(per_session(events, journeys), sync=True)
            whole = self.client.compute(events, sync=True)
        converted_here.assert_not_called()
        self.assertEqual(self.cached(), TRACES)

        local_events = single_machine(self.paths, "events")
        expected_occurrences, expected_latency = per_session(local_events, single_machine(self.paths, "journeys"))
        self.assertEqual(len(expected_occurrences), 2 * TRACES)  # two sessions in each
        pd.testing.assert_series_equal(occurrences.sort_index(), expected_occurrences.sort_index())
        pd.testing.assert_frame_equal(latency.sort_index(), expected_latency.sort_index(), rtol=1e-12)
        pd.testing.assert_frame_equal(whole.reset_index(drop=True), local_events)
        self.assertEqual(whole["trace"].dtype, pd.CategoricalDtype([str(p) for p in self.paths]))
        pd.testing.assert_frame_equal(fleet.frame("events"), local_events)

    def test_quantiles_and_descriptions_of_times_in_dask(self):
        journeys = ct.read_traces(self.paths[:4], self.client, table="journeys", cache_dir=self.cache)
        local = single_machine(self.paths[:4], "journeys")
        steps, local_steps = journeys[journeys.since_previous.notnull()], local[local.since_previous.notnull()]
        # Dask's quantile is approximate; its bounds are exact.
        low, high = self.client.compute(steps.since_previous_td.quantile([0, 1]), sync=True)
        self.assertEqual((low, high), (local_steps.since_previous_td.min(), local_steps.since_previous_td.max()))
        median = self.client.compute(steps.since_previous_td.quantile(0.5), sync=True)
        self.assertTrue(local_steps.since_previous_td.quantile(0.25) <= median
                        <= local_steps.since_previous_td.quantile(0.75))
        described = self.client.compute(journeys[["elapsed", "since_previous_td"]].describe(), sync=True)
        self.assertEqual(described.loc["count", "since_previous_td"], len(local_steps))
        self.assertEqual(described.loc["max", "elapsed"], local.elapsed.max())
        # Quantiles per group, exact, through apply.
        per_stage = steps.groupby("stage").since_previous.apply(lambda s: s.quantile(0.9),
                                                                meta=("since_previous", "f8"))
        pd.testing.assert_series_equal(
            self.client.compute(per_stage, sync=True).sort_index(),
            local_steps.groupby("stage").since_previous.quantile(0.9).sort_index(), check_names=False)

    def test_one_policy_for_missing_non_trace_and_cut_short(self):
        good = self.paths[:3]
        cut = self.folder / "cut.qmtb"
        cut.write_bytes(good[0].read_bytes()[: good[0].stat().st_size // 2])
        notes = self.folder / "notes.qmtb"
        notes.write_text("not a trace\n")
        dangling = self.folder / "dangling.qmtb"
        dangling.symlink_to(self.folder / "gone.qmtb")
        named = [*good, cut, notes, dangling]

        for bad, error in [(cut, ct.IncompleteTraceError), (notes, ct.NotATraceError),
                           (dangling, ct.TraceNotFoundError)]:
            with self.subTest(on_error="raise", trace=bad.name):
                with self.assertRaises(error) as raised:
                    ct.read_traces([*good, bad], self.client, cache_dir=self.cache)
                self.assertEqual(raised.exception.trace, str(bad))
                self.assertIn(bad.name, str(raised.exception))

        with self.subTest(on_error="skip"), warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            fleet = ct.Fleet(named, self.client, on_error="skip", cache_dir=self.cache)
            self.assertEqual(fleet.traces, [str(p) for p in good])
            self.assertEqual([(s.trace, s.problem) for s in fleet.skipped],
                             [(str(cut), "incomplete"), (str(notes), "not a trace"), (str(dangling), "missing")])
            self.assertIn("truncated", fleet.skipped[0].fault)
            self.assertEqual([w.category for w in caught], [ct.SkippedTracesWarning])
            self.assertIn(str(cut), str(caught[0].message))
            events = self.client.compute(fleet.table("events"), sync=True)
            self.assertEqual(len(events), 3 * EVENTS)
            self.assertEqual(list(fleet.status["included"]), [True] * 3 + [False] * 3)

        with self.subTest(on_error="keep"), warnings.catch_warnings(record=True):
            warnings.simplefilter("always")
            fleet = ct.Fleet(named, self.client, on_error="keep", cache_dir=self.cache)
            self.assertEqual([s.trace for s in fleet.skipped], [str(dangling)])
            events = self.client.compute(fleet.table("events"), sync=True)
            partial = events[events.trace == str(cut)]
            self.assertTrue(0 < len(partial) < EVENTS)
            self.assertEqual(set(partial.complete), {False})
            self.assertIn("truncated", partial.fault.iloc[0])
            self.assertEqual(set(events[events.trace.isin([str(p) for p in good])].fault), {None})
            self.assertEqual(len(events[events.trace == str(notes)]), 0)

        # Cached with its fault: no conversion the second time.
        wrapper, log = logging_qm_json(scratch(self))
        ct.Fleet(named, self.client, on_error="skip", cache_dir=self.cache, qm_json=wrapper)
        self.assertFalse(log.exists() and "--format sqlite" in log.read_text())

    def test_each_worker_converts_on_one_thread_unless_told(self):
        wrapper, log = logging_qm_json(scratch(self))
        for jobs, expected in [(1, "-j 1"), (2, "-j 2")]:
            with self.subTest(jobs=jobs):
                ct.clear_cache(cache_dir=self.cache)
                log.unlink(missing_ok=True)
                fleet = ct.Fleet(self.paths[:4], self.client, cache_dir=self.cache, qm_json=wrapper,
                                 **({} if jobs == 1 else {"jobs": jobs}))
                conversions = [line for line in log.read_text().splitlines() if "--format sqlite" in line]
                self.assertEqual(len(conversions), 4)
                self.assertTrue(all(f" {expected} " in line for line in conversions), conversions)
                self.assertEqual(len(fleet), 4)

    def test_default_scheduler_folders_lists_and_paths_as_given(self):
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.folder)
        names = [p.name for p in self.paths[:3]]
        with dask.config.set(scheduler="sync"):
            frame = ct.read_traces(names, table="journeys", cache_dir=self.cache).compute()
        self.assertEqual(list(frame["trace"].cat.categories), names)
        pd.testing.assert_frame_equal(frame.reset_index(drop=True), single_machine(self.paths[:3], "journeys", names))
        self.assertEqual(ct.Fleet(".", cache_dir=self.cache).traces, [p.name for p in self.paths])
        self.assertEqual(len(ct.Fleet("device-0[1-3].qmtb", cache_dir=self.cache)), 3)

    def test_traces_whose_columns_differ_are_not_mixed(self):
        databases = []
        for path in self.paths[:2]:
            with ct.Trace(path, cache_dir=self.cache) as trace:
                databases.append(trace.database)
        altered = self.folder / "altered.db"
        shutil.copyfile(databases[1], altered)
        with sqlite3.connect(altered) as conn:
            sql = conn.execute("SELECT sql FROM sqlite_master WHERE name = 'journeys'").fetchone()[0]
            conn.execute("DROP VIEW journeys")
            conn.execute(sql.replace("CREATE VIEW journeys", "CREATE VIEW whole_journeys", 1))
            conn.execute("CREATE VIEW journeys AS SELECT journey, journey_id, session_id, step, stage, event, seq, "
                         "timestamp, time_s, since_previous, last FROM whole_journeys")
        with dask.config.set(scheduler="sync"), self.assertRaisesRegex(ValueError, "columns"):
            ct.read_traces([databases[0], altered], table="journeys").compute()

    def test_naming_no_trace_is_an_error(self):
        with self.assertRaises(FileNotFoundError):
            ct.read_traces(str(self.folder / "none-*.qmtb"), client=self.client)
        with self.assertRaises(FileNotFoundError):
            ct.Fleet(scratch(self))  # a folder of no trace
        with self.assertRaises(ValueError):
            ct.read_traces([], client=self.client)


class LocalPolicyTest(unittest.TestCase):
    """The same policy without a cluster: the fleet read into one pandas frame."""

    def test_pandas_fleet(self):
        folder = scratch(self)
        good = copy_sample(folder, "good.qmtb")
        cut = folder / "cut.qmtb"
        cut.write_bytes(good.read_bytes()[:20000])
        with warnings.catch_warnings(record=True):
            warnings.simplefilter("always")
            skipped = ct.Fleet([good, cut, folder / "missing.qmtb"], on_error="skip")
            kept = ct.Fleet([good, cut, folder / "missing.qmtb"], on_error="keep")
        self.assertEqual(len(skipped.frame("events")), 1000)
        frame = kept.frame("events")
        self.assertEqual(list(frame.columns[-2:]), ["complete", "fault"])
        self.assertEqual(frame.groupby("trace", observed=True).complete.all().to_dict(),
                         {str(good): True, str(cut): False})
        with self.assertRaises(ct.IncompleteTraceError):
            ct.Fleet([good, cut])


class FleetDatabaseTest(unittest.TestCase):
    """A database qm-json wrote of a fleet reads as its traces do."""

    def test_a_fleet_database_gives_each_of_its_traces(self):
        folder = scratch(self)
        whole = copy_sample(folder, "good.qmtb")
        cut = folder / "cut.qmtb"
        cut.write_bytes(whole.read_bytes()[:20000])
        traces = [whole, generate(folder / "other.qmtb", 700, 4), cut]
        database = fleet_database(folder / "fleet.db", traces)
        names = [str(p) for p in traces]

        with warnings.catch_warnings(record=True):
            warnings.simplefilter("always")
            from_files, from_database = ct.Fleet(traces, on_error="keep"), ct.Fleet(database, on_error="keep")
            skipped = ct.Fleet(database, on_error="skip")
        # Named by their paths as qm-json was given them.
        self.assertEqual(from_database.traces, names)
        pd.testing.assert_frame_equal(from_database.status, from_files.status)
        for table in ("events", "journeys", "audio_sink_info"):
            with self.subTest(table):
                pd.testing.assert_frame_equal(from_database.frame(table), from_files.frame(table))
        with dask.config.set(scheduler="sync"):
            lazy = from_database.table("slices", where="status = ?", params=("closed",)).compute()
        pd.testing.assert_frame_equal(lazy.reset_index(drop=True),
                                      from_files.frame("slices", where="status = ?", params=("closed",)))

        self.assertEqual(skipped.traces, names[:2])
        self.assertEqual([(s.trace, s.problem) for s in skipped.skipped], [(str(cut), "incomplete")])
        with self.assertRaises(ct.IncompleteTraceError) as raised:
            ct.Fleet(database)
        self.assertEqual(raised.exception.trace, str(cut))


if __name__ == "__main__":
    unittest.main()
