"""read_traces on a local Dask cluster of worker processes: a dozen traces,
each converted by the worker that reads it, give the same answers as the
single-machine frames."""

import logging
import os
import shutil
import sqlite3
import unittest
from pathlib import Path
from unittest import mock

import dask
import pandas as pd
import psutil  # comes with distributed
from dask.distributed import Client, LocalCluster

import castrelay_trace as ct
import castrelay_trace._database

from support import database_file, generate, scratch

TRACES = 12
EVENTS = 5000


def single_machine(paths, table, labels=None):
    frames = []
    for path, label in zip(paths, labels or paths):
        frame = ct.table(path, table)
        frame.insert(0, "trace", str(label))
        frames.append(frame)
    return pd.concat(frames, ignore_index=True)


def per_session(events, journeys):
    """The question asked of the fleet: occurrences per session, and the mean
    time a journey takes to reach each stage from the one before. First steps
    have no time before them (<NA>): a group of nothing but <NA> would have a
    mean of NaN in Dask and of <NA> in pandas."""
    steps = journeys[journeys["since_previous"].notnull()]
    return (events.groupby(["trace", "session_id"]).size(),
            steps.groupby(["trace", "session_id", "stage"])["since_previous"].mean())


class LocalClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.generated = scratch(cls)
        for seed in range(1, TRACES + 1):
            generate(cls.generated / f"device-{seed:02d}.qmtb", EVENTS, seed)
        # Every server of the cluster, its HTTP ones too, on the loopback only.
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                   silence_logs=logging.ERROR)
        cls.addClassCleanup(cls.cluster.close)
        cls.client = Client(cls.cluster)
        cls.addClassCleanup(cls.client.close)

    def setUp(self):
        # Each test converts its own copies.
        self.folder = scratch(self)
        self.paths = [Path(shutil.copy(p, self.folder)) for p in sorted(self.generated.glob("*.qmtb"))]
        self.pattern = str(self.folder / "device-*.qmtb")

    def cached(self):
        return sorted(p.name for p in self.folder.glob("*.qmtb.db"))

    def test_cluster_listens_on_the_loopback_only(self):
        pids = [os.getpid(), *self.client.run(os.getpid).values()]
        self.assertEqual(len(pids), 4)
        listening = [c.laddr for pid in pids for c in psutil.Process(pid).connections("inet")
                     if c.status == psutil.CONN_LISTEN]
        self.assertGreaterEqual(len(listening), 1 + 3)
        self.assertEqual({address.ip for address in listening}, {"127.0.0.1"})

    def test_fleet_answers_equal_the_single_machine_ones(self):
        converted_here = mock.Mock(wraps=castrelay_trace._database.convert)
        with mock.patch.object(castrelay_trace._database, "convert", converted_here):
            events = ct.read_traces(self.pattern, client=self.client)
            journeys = ct.read_traces(self.pattern, client=self.client, table="journeys")
            self.assertEqual((events.npartitions, journeys.npartitions), (TRACES, TRACES))
            # Lazy: only the first trace was read, for the columns.
            self.assertEqual(self.cached(), ["device-01.qmtb.db"])
            occurrences, latency = self.client.compute(per_session(events, journeys), sync=True)
            whole = self.client.compute(events, sync=True)
        converted_here.assert_not_called()  # the workers did it
        self.assertEqual(self.cached(), [p.name + ".db" for p in self.paths])

        local_events = single_machine(self.paths, "events")
        expected_occurrences, expected_latency = per_session(local_events, single_machine(self.paths, "journeys"))
        self.assertEqual(len(expected_occurrences), 2 * TRACES)  # two sessions in each
        pd.testing.assert_series_equal(occurrences.sort_index(), expected_occurrences.sort_index())
        pd.testing.assert_series_equal(latency.sort_index(), expected_latency.sort_index(), rtol=1e-12)
        self.assertEqual(int(occurrences.sum()), int(local_events["session_id"].notna().sum()))
        pd.testing.assert_frame_equal(whole.reset_index(drop=True), local_events)

    def test_default_scheduler_and_paths_as_given(self):
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.folder)
        names = [p.name for p in self.paths[:3]]
        with dask.config.set(scheduler="sync"):
            frame = ct.read_traces(names, table="journeys").compute()
        self.assertEqual(sorted(set(frame["trace"])), names)
        pd.testing.assert_frame_equal(frame.reset_index(drop=True), single_machine(self.paths[:3], "journeys", names))

    def test_traces_whose_columns_differ_are_not_mixed(self):
        databases = []
        for path in self.paths[:2]:
            conn = ct.open_trace(path)
            databases.append(database_file(conn))
            conn.close()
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
        with self.assertRaises(ValueError):
            ct.read_traces([], client=self.client)


if __name__ == "__main__":
    unittest.main()
