"""The castrelay_trace package on a generated fleet: 40 traces of 53,050 to
172,000 events (4.5 M in all) written by castrelay-tracegen, and one trace
of a million events.

    /usr/bin/python3 bench/python_fleet.py [--qm-json PATH] [--tracegen PATH] [--runs N] [--work DIR]

Rows (each the median of --runs runs, default 3):
- qm-json writing the million-event trace's database, and events() of that
  trace cold (conversion included, an empty cache) and warm;
- a warm pandas pass over the fleet: every trace's events and three event
  tables, one trace after the other in this process;
- the same pass through the native reader (no database), when it is built;
- the same pass cold (an empty cache: every trace converted, one qm-json at
  a time with its default threads);
- Dask on a LocalCluster of 4 worker processes, cold: a Fleet opened on an
  empty cache (each worker converting with -j 1), then the four tables of
  every trace read on the workers and counted.
Prints a Markdown table on standard output, progress on standard error.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import castrelay_trace as ct  # noqa: E402
from castrelay_trace import _native_frames as native_frames  # noqa: E402

TRACES = 40
EVENT_TABLES = ("media_audio_queue_push_packet", "audio_sink_info", "video_stream_frame_dropped")
BIG = 1_000_000


def say(message):
    print(f"python_fleet: {message}", file=sys.stderr, flush=True)


def events_of(index):
    return 50_000 + 3_050 * index  # 1..40: 4,501,000 in all


def median_of(runs, action, before=None):
    times = []
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times), min(times)


def pandas_pass(paths, cache, native=None):
    rows = 0
    for path in paths:
        with ct.Trace(path, cache_dir=cache, native=native) as trace:
            rows += len(trace.events())
            for name in EVENT_TABLES:
                rows += len(trace.table(name))
    return rows


def dask_pass(paths, cache, client):
    fleet = ct.Fleet(paths, client, cache_dir=cache)
    counts = [fleet.table(name).shape[0] for name in ("events", *EVENT_TABLES)]
    return sum(client.compute(counts, sync=True))


def main():
    parser = argparse.ArgumentParser()
    release = ROOT / "build" / "release" / "tools"
    parser.add_argument("--qm-json", default=str(release / "qm-json" / "qm-json"))
    parser.add_argument("--tracegen", default=str(release / "castrelay-tracegen" / "castrelay-tracegen"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", help="folder for the fleet and the caches (default: a new temporary one)")
    args = parser.parse_args()
    os.environ["QM_JSON"] = args.qm_json
    # These figures are the database's (conversion, cache, SQL) but for the
    # row that says otherwise; bench/python_native.py compares the two paths
    # on one trace.
    os.environ["CASTRELAY_TRACE_NATIVE"] = "0"

    work = Path(args.work or tempfile.mkdtemp(prefix="python-fleet-"))
    fleet_dir = work / "fleet"
    fleet_dir.mkdir(parents=True, exist_ok=True)
    paths = []
    for index in range(1, TRACES + 1):
        path = fleet_dir / f"device-{index:02d}.qmtb"
        if not path.exists():
            subprocess.run([args.tracegen, "--events", str(events_of(index)), "--seed", str(index), "-o", str(path)],
                           check=True)
        paths.append(str(path))
    big = work / "big.qmtb"
    if not big.exists():
        subprocess.run([args.tracegen, "--events", str(BIG), "--seed", "1", "-o", str(big)], check=True)
    total = sum(events_of(i) for i in range(1, TRACES + 1))
    say(f"fleet of {TRACES} traces, {total:,} events, in {fleet_dir}")

    cache = work / "cache"
    rows = []

    def empty_cache():
        ct.clear_cache(cache_dir=cache) if cache.exists() else None

    say("qm-json, one million events")
    database = work / "big.db"
    rows.append(("qm-json --format sqlite, 1 M events", *median_of(
        args.runs, lambda: subprocess.run([args.qm_json, "-q", "--format", "sqlite", "-o", str(database), str(big)],
                                          check=True))))
    rows.append(("events() of 1 M events, cold (conversion included)", *median_of(
        args.runs, lambda: len(ct.events(big, cache_dir=cache)), before=empty_cache)))
    rows.append(("events() of 1 M events, warm", *median_of(args.runs, lambda: len(ct.events(big, cache_dir=cache)))))

    say("pandas over the fleet")
    rows.append(("pandas pass over the fleet, cold", *median_of(
        args.runs, lambda: pandas_pass(paths, cache), before=empty_cache)))
    read = pandas_pass(paths, cache)
    rows.append(("pandas pass over the fleet, warm", *median_of(args.runs, lambda: pandas_pass(paths, cache))))
    if native_frames.available():
        rows.append(("pandas pass over the fleet, native reader (no database)", *median_of(
            args.runs, lambda: pandas_pass(paths, cache, native=True), before=empty_cache)))

    say("Dask, 4 worker processes")
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client:
        counted = dask_pass(paths, cache, client)
        if counted != read:
            raise SystemExit(f"Dask counted {counted} rows, pandas {read}")
        rows.append(("Dask, 4 worker processes, cold", *median_of(
            args.runs, lambda: dask_pass(paths, cache, client), before=empty_cache)))
        rows.append(("Dask, 4 worker processes, warm", *median_of(args.runs, lambda: dask_pass(paths, cache, client))))

    print(f"Fleet: {TRACES} traces, {total:,} events; a pass reads every trace's events and "
          f"{', '.join(EVENT_TABLES)} ({read:,} rows). Median of {args.runs} runs; {os.cpu_count()} processors.\n")
    print("| what | median s | min s |")
    print("|---|---|---|")
    for label, median, fastest in rows:
        print(f"| {label} | {median:.2f} | {fastest:.2f} |")


if __name__ == "__main__":
    main()
