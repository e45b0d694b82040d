"""The castrelay_trace package's native reader against its database path on
a trace of a million events (castrelay-tracegen --events 1000000 --seed 1):
events() and table(TABLE) (the largest event table), each cold: a new
process, and for the database an empty cache, so that the time includes
the conversion. Trace(path) and the call are timed together.

    /usr/bin/python3 bench/python_native.py [--qm-json PATH] [--tracegen PATH] [--runs N] [--work DIR]

Paths: native (its threads as qm-json's default -j), native-j1 (one pass),
database. Each row is the median of --runs runs (default 3), each in a
process of its own: the seconds, the process's peak resident memory, the same less what it
held before the call (the interpreter, pandas and NumPy), and the frame's
memory_usage(deep=True). The database path's conversion runs in qm-json, a
process of its own whose memory is not counted. Prints a Markdown table on
standard output, progress on standard error.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
EVENTS = 1_000_000


def say(message):
    print(f"python_native: {message}", file=sys.stderr, flush=True)


def rss_now():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def child(trace, path, table, cache):
    """One cold read in this process; prints its figures as JSON."""
    sys.path.insert(0, str(ROOT / "python"))
    import castrelay_trace as ct
    import pandas  # noqa: F401  (loaded before the baseline is taken)
    from castrelay_trace import _native_frames

    native = path.startswith("native")
    jobs = 1 if path == "native-j1" else None
    if native and not _native_frames.available():
        raise SystemExit("castrelay_trace._native is not built")
    before = rss_now()
    start = time.perf_counter()
    with ct.Trace(trace, cache_dir=cache, native=native, jobs=jobs) as t:
        frame = t.events() if table == "events" else t.table(table)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"seconds": seconds, "peak": peak, "before": before, "rows": len(frame),
                      "frame": int(frame.memory_usage(deep=True).sum())}))


def run_child(trace, path, table, cache):
    done = subprocess.run([sys.executable, __file__, "--child", str(trace), path, table, str(cache)],
                          check=True, capture_output=True, text=True)
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    release = ROOT / "build" / "release" / "tools"
    parser.add_argument("--qm-json", default=str(release / "qm-json" / "qm-json"))
    parser.add_argument("--tracegen", default=str(release / "castrelay-tracegen" / "castrelay-tracegen"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", help="folder for the trace and the caches (default: a new temporary one)")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    os.environ["QM_JSON"] = args.qm_json
    if args.child:
        return child(*args.child)

    work = Path(args.work or tempfile.mkdtemp(prefix="python-native-"))
    work.mkdir(parents=True, exist_ok=True)
    trace = work / "big.qmtb"
    if not trace.exists():
        subprocess.run([args.tracegen, "--events", str(EVENTS), "--seed", "1", "-o", str(trace)], check=True)
    sys.path.insert(0, str(ROOT / "python"))
    import castrelay_trace as ct

    with ct.Trace(trace, cache_dir=work / "cache-table", native=False) as t:
        counts = t.sql("SELECT table_name, occurrences FROM event_names ORDER BY occurrences DESC LIMIT 1")
    table = counts["table_name"][0]
    say(f"{EVENTS:,} events in {trace}; the largest event table is {table}")

    rows = []
    for call in ("events", table):
        for path in ("native", "native-j1", "database"):
            runs = []
            for run in range(args.runs):
                cache = work / f"cache-{path}-{run}"
                if cache.exists():
                    ct.clear_cache(cache_dir=cache)
                runs.append(run_child(trace, path, call, cache))
            say(f"{call}, {path}: {[round(r['seconds'], 3) for r in runs]} s")
            median = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
            rows.append((call, path, median))

    mib = 1 << 20
    print(f"{EVENTS:,} events (castrelay-tracegen --events {EVENTS} --seed 1), cold; median of {args.runs} runs, "
          f"each in a new process; {os.cpu_count()} processors.\n")
    print("| frame | path | rows | s | peak RSS MiB | RSS growth MiB | frame MiB (deep) | peak RSS / frame "
          "| growth / frame |")
    print("|---|---|---|---|---|---|---|---|---|")
    for call, path, m in rows:
        label = "events()" if call == "events" else f"table({call!r})"
        print(f"| {label} | {path} | {int(m['rows']):,} | {m['seconds']:.2f} | {m['peak'] / mib:.0f} | "
              f"{(m['peak'] - m['before']) / mib:.0f} | {m['frame'] / mib:.0f} | {m['peak'] / m['frame']:.2f} | "
              f"{(m['peak'] - m['before']) / m['frame']:.2f} |")


if __name__ == "__main__":
    main()
