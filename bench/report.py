#!/usr/bin/env python3
"""Runs every row of the benchmark report and writes it as Markdown. Called by
bench/run-report.sh, which builds what this needs first:

    report.py --build build/release --reference REF_QM_JSON --work DIR
              --command "bash bench/run-report.sh" --reference-commit C --out docs/benchmarks.md

Every ratio is between two rows measured in this same run: absolute times on a
shared machine drift from one run to the next, their ratios much less.
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import re
import shlex
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# How often each end-to-end command runs; the median counts.
REPEATS = 15
SLOW_REPEATS = 3  # the Python converter takes seconds per run

# Goals, against the reference converter built the same way.
GOAL_ONE_THREAD = 1.5  # qm-json -j 1 FILE > /dev/null
JOBS = (2, 4, 8)  # qm-json -j N rows
GOAL_RENDERING = 5.0  # fast stream against the vsnprintf stream
GOAL_PEAK_MB = 64.0  # peak resident memory, file and standard input, 1M and 10M events
# Devices of other shapes than the writer's classic story, for the end-to-end
# rows by trace (docs/tracegen.md).
SHAPES = ("healthy", "multi-session")


def log(message):
    print(message, file=sys.stderr, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, shell=True, check=True, **kwargs)


def timed_rows(rows):
    """Median and minimum wall time of each (key, command, repeats, before)
    row, in seconds. The rows take turns, one run each per round, so that a
    change in the machine's load falls on all of them alike."""
    times = {key: [] for key, _, _, _ in rows}
    for round_ in range(max(r[2] for r in rows)):
        log(f"   round {round_ + 1}")
        for key, command, repeats, before in rows:
            if round_ >= repeats:
                continue
            if before:
                run(before)
            start = time.perf_counter()
            run(command, stderr=subprocess.DEVNULL)
            times[key].append(time.perf_counter() - start)
    return {key: (statistics.median(t), min(t)) for key, t in times.items()}


def digest(command):
    h = hashlib.sha256()
    with subprocess.Popen(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as p:
        for chunk in iter(lambda: p.stdout.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def peak_rss_mb(command, work):
    """Peak resident memory of a command, by GNU time; its redirections stay
    the shell's."""
    record = os.path.join(work, "rss")
    run(f"/usr/bin/time -f %M -o {record} {command}", stderr=subprocess.DEVNULL)
    with open(record) as f:
        return int(f.read().split()[-1]) / 1024.0


def google_benchmark(exe, repetitions=5, extra=""):
    """The medians of every benchmark of a Google Benchmark program, by name."""
    log(f"   {os.path.basename(exe)}")
    agg = "--benchmark_repetitions=%d --benchmark_report_aggregates_only=true" % repetitions if repetitions > 1 else ""
    out = subprocess.run(f"{shlex.quote(exe)} --benchmark_format=json {agg} {extra}", shell=True, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if repetitions > 1:
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]
        else:
            name = b["name"]
        rows[name] = b
    return rows


def ns_per_item(b):
    return 1e9 / b["items_per_second"]


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = f"{kb / 1024 / 1024:.0f} GiB"
    except (OSError, ValueError, IndexError):
        pass
    compiler = subprocess.run("c++ --version", shell=True, stdout=subprocess.PIPE, text=True).stdout.splitlines()[0]
    debian = ""
    if os.path.exists("/etc/debian_version"):
        with open("/etc/debian_version") as f:
            debian = "Debian " + f.read().strip()
    load = os.getloadavg()[0]
    return (f"{model}, {os.cpu_count()} logical CPUs, {mem} RAM; {debian}, Linux {platform.release()}; "
            f"{compiler}; load average {load:.1f} at the start")


def fmt(x, digits=1):
    return f"{x:,.{digits}f}"


def ratio(x):
    return f"{x:.2f}×"


def database_section():
    """The database's own script, its table as it prints it, the goals read
    from that table, and the notes that go with it."""
    log("== the SQLite database (bench/database_rows.sh)")
    table = subprocess.run(["bash", os.path.join(ROOT, "bench/database_rows.sh")], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    cells = {}
    for line in table.splitlines():
        parts = [p.strip() for p in line.strip("|").split("|")]
        if len(parts) == 7:
            cells[parts[0]] = parts
    row = cells["default -j"]
    rate, size, times = float(row[3]), float(row[5]), float(row[6].rstrip("×"))
    with open(os.path.join(ROOT, "bench/database-notes.md"), encoding="utf-8") as notes:
        text = notes.read().strip()
    return ["## The SQLite database", "", table, "",
            "| goal | measured | |", "|---|---|---|",
            f"| at least 1.2 M events/s with the default `-j` | {rate:.2f} M events/s | "
            f"{'met' if rate >= 1.2 else 'missed'} |",
            f"| ≈ 4× the database before, side by side | {times:.2f}× | {'met' if times >= 3.8 else 'missed'} |",
            f"| a database at most 2.5× the trace | {size:.2f}× | {'met' if size <= 2.5 else 'missed'} |",
            "", text, ""]


def table_cells(table, width):
    """The rows of a Markdown table that have width cells, as lists of
    stripped cells."""
    rows = []
    for line in table.splitlines():
        parts = [p.strip() for p in line.strip().strip("|").split("|")]
        if len(parts) == width and line.startswith("|"):
            rows.append(parts)
    return rows


def notes(name):
    with open(os.path.join(ROOT, "bench", name), encoding="utf-8") as f:
        return f.read().strip()


def formats_section():
    """Every format on one thread and on eight (bench/format_rows.sh), the
    goals read from its table, and the notes that go with it."""
    log("== the other formats (bench/format_rows.sh)")
    table = subprocess.run(["bash", os.path.join(ROOT, "bench/format_rows.sh")], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    cell = {(r[0], r[1], r[2]): r for r in table_cells(table, 7)}
    goals = ["| goal | measured | |", "|---|---|---|"]
    for name in ("--flat", "chrome", "html"):
        share = float(cell[("1000000", name, "1")][5])
        goals.append(f"| one thread, a million events: `{name}` at least half the speed of JSON Lines | "
                     f"{share:.2f} | {'met' if share >= 0.5 else 'missed'} |")
    for name, want in (("chrome", 3.0), ("html", 2.0)):
        gain = float(cell[("10000000", name, "8")][6])
        goals.append(f"| ten million events: `{name}` with -j 8 at least {want:.0f}× its -j 1 speed | "
                     f"{gain:.2f}× | {'met' if gain >= want else 'missed'} |")
    return ["## Other formats", "", table, "", *goals, "", notes("format-notes.md"), ""]


def python_section():
    """The castrelay_trace package on a fleet (bench/python_fleet.sh), the
    goals read from its table, and the notes that go with it."""
    log("== the Python package (bench/python_fleet.sh)")
    table = subprocess.run(["bash", os.path.join(ROOT, "bench/python_fleet.sh")], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    median = {r[0]: float(r[1]) for r in table_cells(table, 3) if r[1] not in ("median s", "---")}

    def row(prefix):
        return next(v for k, v in median.items() if k.startswith(prefix))

    warm, dask = row("pandas pass over the fleet, warm"), row("Dask, 4 worker processes, cold")
    database, cold = row("qm-json --format sqlite"), row("events() of 1 M events, cold")
    native_pass = next((v for k, v in median.items() if k.startswith("pandas pass over the fleet, native")), None)
    log("== the native reader (bench/python_native.sh)")
    native = subprocess.run(["bash", os.path.join(ROOT, "bench/python_native.sh")], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    read = {(r[0], r[1]): r for r in table_cells(native, 9)}
    events_native = read[("events()", "native")]
    seconds, memory = float(events_native[3]), float(events_native[7])
    goals = ["| goal | measured | |", "|---|---|---|",
             f"| a warm pandas pass over the fleet under 10 s (database) | {warm:.2f} s | "
             f"{'met' if warm < 10 else 'missed'} |",
             *([f"| the same pass through the native reader, the default where it is built (no database) | "
                f"{native_pass:.2f} s | {'met' if native_pass < 10 else 'missed'} |"] if native_pass is not None else []),
             f"| Dask on 4 worker processes, cold, under 20 s | {dask:.2f} s | {'met' if dask < 20 else 'missed'} |",
             f"| events() of a million events cold (database) within 2× qm-json writing its database | "
             f"{cold / database:.2f}× | {'met' if cold <= 2 * database else 'missed'} |",
             f"| events() of a million events cold (native reader) under 1 s | {seconds:.2f} s | "
             f"{'met' if seconds < 1 else 'missed'} |",
             f"| its peak resident memory within 2× the frame's own size | {memory:.2f}× | "
             f"{'met' if memory <= 2 else 'missed'} |"]
    table += "\n\n" + native
    return ["## The Python package", "", table, "", *goals, "", notes("python-notes.md"), ""]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--reference", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--command", required=True)
    p.add_argument("--reference-commit", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--events", type=int, default=1000000,
                   help="events of the main trace (the large one has ten times as many); fewer make a quick "
                        "smoke run of this script, whose text still speaks of a million")
    a = p.parse_args()

    build = os.path.abspath(a.build)
    qm = os.path.join(build, "tools/qm-json/qm-json")
    gen = os.path.join(build, "tools/castrelay-tracegen/castrelay-tracegen")
    bench = os.path.join(build, "bench")
    printf_convert = os.path.join(bench, "printf_convert")
    trace2json = os.path.join(ROOT, "bench/baseline/trace2json.py")
    ref = a.reference
    work = a.work
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    host = machine()
    commit = subprocess.run("git -C %s rev-parse --short HEAD" % shlex.quote(ROOT), shell=True,
                            stdout=subprocess.PIPE, text=True).stdout.strip()

    log("== traces")
    t1m = os.path.join(work, "1m.qmtb")
    t10m = os.path.join(work, "10m.qmtb")
    run(f"{gen} --events {a.events} --seed 1 -o {t1m}")
    run(f"{gen} --events {10 * a.events} --seed 1 -o {t10m}")
    shaped = {name: os.path.join(work, f"{name}.qmtb") for name in SHAPES}
    for name, path in shaped.items():
        run(f"{gen} --scenario {name} --events {a.events} --seed 1 -o {path}")
    trace_mb = os.path.getsize(t1m) / 1e6
    out_file = os.path.join(work, "out.jsonl")
    run(f"{qm} {t1m} > {out_file}")
    json_mb = os.path.getsize(out_file) / 1e6

    log("== identical output")
    want = digest(f"{qm} {t1m}")
    same = {
        "reference converter": digest(f"{ref} {t1m}") == want,
        "vsnprintf-stream converter": digest(f"{printf_convert} {t1m}") == want,
        "trace2json.py": digest(f"python3 {trace2json} {t1m}") == want,
    }
    for name, path in shaped.items():
        same[f"reference converter on the {name} trace"] = digest(f"{ref} {path}") == digest(f"{qm} {path}")
    for what, ok in same.items():
        if not ok:
            sys.exit(f"report.py: {what} does not write what qm-json writes")

    log("== Google Benchmark programs")
    iterate = google_benchmark(os.path.join(bench, "iterate_bench"))
    decode = google_benchmark(os.path.join(bench, "decode_bench"))
    render = google_benchmark(os.path.join(bench, "render_bench"))
    convert = google_benchmark(os.path.join(bench, "convert_bench"), repetitions=3)
    radix = google_benchmark(os.path.join(bench, "radix_bench"), repetitions=1)

    log("== end to end")
    null, pipe = "> /dev/null", "| cat > /dev/null"
    to_file = f"> {out_file}"
    clear = f"rm -f {out_file}"
    rows = [
        ("ref null", f"{ref} {t1m} {null}", REPEATS, None),
        ("ref pipe", f"{ref} {t1m} {pipe}", REPEATS, None),
        ("ref file", f"{ref} {t1m} {to_file}", REPEATS, clear),
        ("qm null", f"{qm} -j 1 {t1m} {null}", REPEATS, None),
        ("qm pipe", f"{qm} -j 1 {t1m} {pipe}", REPEATS, None),
        ("qm file", f"{qm} -j 1 {t1m} {to_file}", REPEATS, clear),
        ("printf null", f"{printf_convert} {t1m} {null}", REPEATS, None),
        ("python null", f"python3 {trace2json} {t1m} {null}", SLOW_REPEATS, None),
        ("cat null", f"cat {t1m} {null}", REPEATS, None),
    ]
    # (name, output, key, against): table lines for the parallel rows.
    parallel_rows = []
    for n in JOBS:
        for out_key, output, redirect, before in (("null", "/dev/null", null, None),
                                                   ("pipe", "pipe (`\\| cat`)", pipe, None),
                                                   ("file", "file", to_file, clear)):
            key = f"qm j{n} {out_key}"
            rows.append((key, f"{qm} -j {n} {t1m} {redirect}", REPEATS, before))
            parallel_rows.append((f"qm-json -j {n}", output, key, f"ref {out_key}"))
    for name, path in shaped.items():
        rows += [
            (f"ref null {name}", f"{ref} {path} {null}", REPEATS, None),
            (f"qm null {name}", f"{qm} -j 1 {path} {null}", REPEATS, None),
            (f"qm j8 null {name}", f"{qm} -j 8 {path} {null}", REPEATS, None),
        ]
    e2e = timed_rows(rows)

    log("== peak memory")
    rss = {}
    for label, path in (("1M", t1m), ("10M", t10m)):
        rss[("ref", "file", label)] = peak_rss_mb(f"{ref} {path} > /dev/null", work)
        rss[("ref", "stdin", label)] = peak_rss_mb(f"{ref} < {path} > /dev/null", work)
        rss[("qm", "file", label)] = peak_rss_mb(f"{qm} {path} > /dev/null", work)
        rss[("qm", "stdin", label)] = peak_rss_mb(f"{qm} < {path} > /dev/null", work)
        rss[("qm1", "file", label)] = peak_rss_mb(f"{qm} -j 1 {path} > /dev/null", work)
        rss[("qm1", "stdin", label)] = peak_rss_mb(f"{qm} -j 1 < {path} > /dev/null", work)

    # ---- the report
    med = {k: v[0] for k, v in e2e.items()}
    one_thread = med["ref null"] / med["qm null"]
    one_thread_fastest = e2e["ref null"][1] / e2e["qm null"][1]
    fast_ns = ns_per_item(render["BM_RenderRecords<qm::json::output::FastStream>/1"])
    printf_ns = ns_per_item(render["BM_RenderRecords<qm::bench::PrintfStream>/1"])
    rendering = printf_ns / fast_ns
    peak = max(v for k, v in rss.items() if k[0] in ("qm", "qm1"))

    L = []
    L += ["# Benchmarks", ""]
    L += [f"Written by `{a.command}` on {started}, at commit {commit}. The command rebuilds the release",
          "preset, builds the reference converter (commit "
          f"{a.reference_commit}) the same way from a temporary worktree, reruns every row below and",
          "rewrites this file. Ratios compare rows of this one run.", ""]
    L += [f"Machine: {host}.", ""]
    L += [f"Traces: written by `castrelay-tracegen --events N --seed 1`; the million-event trace is "
          f"{fmt(trace_mb)} MB and converts to {fmt(json_mb)} MB of JSON Lines "
          f"({fmt(json_mb * 1e6 / a.events, 0)} bytes per event). The rows by trace shape add "
          + " and ".join(f"`--scenario {name} --events {a.events} --seed 1`" for name in SHAPES) + ".", ""]

    L += ["## Goals", ""]
    L += ["| goal | measured | |", "|---|---|---|"]
    L += [f"| one thread: `qm-json FILE > /dev/null` at least {GOAL_ONE_THREAD}× the reference | "
          f"{ratio(one_thread)} (medians; fastest runs {ratio(one_thread_fastest)}) | "
          f"{'met' if one_thread >= GOAL_ONE_THREAD else 'missed'} |"]
    L += [f"| rendering: fast stream at least {GOAL_RENDERING:.0f}× the vsnprintf stream | {ratio(rendering)} | "
          f"{'met' if rendering >= GOAL_RENDERING else 'missed'} |"]
    peak_file = max(v for k, v in rss.items() if k[0] in ("qm", "qm1") and k[1] == "file")
    peak_stdin = max(v for k, v in rss.items() if k[0] in ("qm", "qm1") and k[1] == "stdin")
    L += [f"| peak resident memory under {GOAL_PEAK_MB:.0f} MB (file and standard input, 1M and 10M events) | "
          f"mapped file {fmt(peak_file)} MB, standard input {fmt(peak_stdin)} MB at most | "
          f"{'met' if peak < GOAL_PEAK_MB else 'missed'} |"]
    eight_null = med["ref null"] / med["qm j8 null"]
    eight_pipe = med["ref pipe"] / med["qm j8 pipe"]
    L += [f"| eight threads: at least 6× into /dev/null, 3× into a pipe | {ratio(eight_null)} into /dev/null, "
          f"{ratio(eight_pipe)} into a pipe | {'met' if eight_null >= 6 and eight_pipe >= 3 else 'missed'} |",
          ""]

    L += ["## End to end", ""]
    L += [f"One million events, median of {REPEATS} runs ({SLOW_REPEATS} for the Python converter). "
          "Every converter here writes the same bytes (checked by digest before timing).", ""]
    L += ["| converter | output | median s | min s | M events/s | MB/s of JSON | vs reference |",
          "|---|---|---|---|---|---|---|"]

    def line(name, output, key, against=None):
        m, lo = e2e[key]
        vs = ratio(med[against] / m) if against else ""
        L.append(f"| {name} | {output} | {m:.3f} | {lo:.3f} | {1.0 / m:.2f} | {fmt(json_mb / m, 0)} | {vs} |")

    ref_name = f"reference ({a.reference_commit})"
    line(ref_name, "/dev/null", "ref null")
    line(ref_name, "pipe (`\\| cat`)", "ref pipe")
    line(ref_name, "file", "ref file")
    line("qm-json", "/dev/null", "qm null", "ref null")
    line("qm-json", "pipe (`\\| cat`)", "qm pipe", "ref pipe")
    line("qm-json", "file", "qm file", "ref file")
    for name, output, key, against in parallel_rows:
        line(name, output, key, against)
    line("vsnprintf stream", "/dev/null", "printf null", "ref null")
    line("trace2json.py", "/dev/null", "python null", "ref null")
    m = med["cat null"]
    L.append(f"| `cat FILE > /dev/null` (reading floor) | /dev/null | {m:.3f} | {e2e['cat null'][1]:.3f} | "
             f"{1.0 / m:.2f} | | |")
    L += ["", f"qm-json into /dev/null is {ratio(med['printf null'] / med['qm null'])} the converter on the "
          f"vsnprintf stream and {ratio(med['python null'] / med['qm null'])} trace2json.py.", ""]

    L += ["## End to end by trace shape", ""]
    L += ["The same conversion into /dev/null of devices that tell other stories: the writer's classic one "
          "(the trace above), a healthy device whose timing follows its media, and three sessions and three "
          f"media items that overlap. Median of {REPEATS} runs.", ""]
    L += ["| trace | MB | converter | median s | M events/s | vs reference |", "|---|---|---|---|---|---|"]
    for name, path, suffix in [("classic", t1m, "")] + [(n, p, f" {n}") for n, p in shaped.items()]:
        mb = fmt(os.path.getsize(path) / 1e6)
        ref_m = med["ref null" + suffix]
        for label, key in ((ref_name, "ref null"), ("qm-json -j 1", "qm null"), ("qm-json -j 8", "qm j8 null")):
            m = med[key + suffix]
            vs = "" if key == "ref null" else ratio(ref_m / m)
            L.append(f"| {name} | {mb} | {label} | {m:.3f} | {a.events / 1e6 / m:.2f} | {vs} |")
    L.append("")

    L += formats_section()

    L += database_section()

    L += python_section()

    L += ["## Peak resident memory", ""]
    L += ["`/usr/bin/time -f %M`, output into /dev/null; standard input is `< FILE`, read as a stream.", ""]
    L += ["| converter | input | 1M events | 10M events |", "|---|---|---|---|"]
    for who, name in (("ref", ref_name), ("qm", "qm-json (default `-j`)"), ("qm1", "qm-json -j 1")):
        for how, label in (("file", "mapped file"), ("stdin", "standard input")):
            L.append(f"| {name} | {label} | {fmt(rss[(who, how, '1M')])} MB | {fmt(rss[(who, how, '10M')])} MB |")
    L.append("")

    L += ["## Iteration", ""]
    it_ns = ns_per_item(iterate["BM_IteratorAdvanceAndAccessors"])
    loop_ns = ns_per_item(iterate["BM_PlainLoopOverTheArray"])
    L += ["A million occurrences in memory: `advance`, `event_name`, `event_timestamp` and `event` through",
          "the plug-in's iterator over an array data source, against a loop over the same array that",
          "looks the name up by id. `bench/iterate_bench`.", ""]
    L += ["| | ns per occurrence |", "|---|---|",
          f"| iterator | {it_ns:.2f} |", f"| plain loop | {loop_ns:.2f} |",
          f"| ratio | {ratio(it_ns / loop_ns)} |", ""]

    L += ["## Decoding", ""]
    L += ["Every occurrence decoded and released, through the plug-in's descriptors (`get_data`,",
          "`free_data`) and by a plain copy of the same fields (a loop over each record's field list",
          "from the tests' catalogue: one length check and one `memcpy` per field, the same allocator",
          "calls), each with the heap (`malloc`/`free`) and with the converter's arena. All rows walk",
          "the same iterator; the first row is that walk alone. `bench/decode_bench`.", ""]
    L += ["| | one of each event (111) ns | 1,000-event trace ns |", "|---|---|---|"]

    def dec(name):
        return ns_per_item(decode[name + "/0"]), ns_per_item(decode[name + "/1"])

    walk = dec("BM_IterateOnly")
    rows = [("iteration alone", walk)]
    for label, key in (("descriptors, heap", "BM_DecodeWithDescriptors/{}/0"),
                       ("descriptors, arena", "BM_DecodeWithDescriptors/{}/1"),
                       ("plain copy, heap", "BM_CopyFieldsByHand/{}/0"),
                       ("plain copy, arena", "BM_CopyFieldsByHand/{}/1")):
        rows.append((label, (ns_per_item(decode[key.format(0)]), ns_per_item(decode[key.format(1)]))))
    for label, (x, y) in rows:
        L.append(f"| {label} | {x:.1f} | {y:.1f} |")
    d = dict(rows)
    L += ["", "Above the walk, on the 1,000-event trace: descriptors cost "
          f"{ratio((d['descriptors, heap'][1] - walk[1]) / (d['plain copy, heap'][1] - walk[1]))} the plain copy "
          f"with the heap and {ratio((d['descriptors, arena'][1] - walk[1]) / (d['plain copy, arena'][1] - walk[1]))} "
          "with the arena; the arena takes the descriptors to "
          f"{ratio((d['descriptors, arena'][1] - walk[1]) / (d['descriptors, heap'][1] - walk[1]))} of their time "
          "with the heap.", ""]

    L += ["## Rendering", ""]
    L += ["Decoded records rendered by the plug-in's `to_json` into: a stream that only counts its",
          "calls (the renderers' own cost), the converter's fast stream, the same without its format",
          "cache, and a stream that hands every call to `vsnprintf`. `bench/render_bench`.", ""]
    L += ["| stream | one of each event (111) ns/record | 1,000-event trace ns/record | vs vsnprintf |",
          "|---|---|---|---|"]
    for label, key in (("counting only", "CountingStream"), ("fast stream", "qm::json::output::FastStream"),
                       ("fast stream, no format cache", "UncachedFastStream"),
                       ("vsnprintf", "qm::bench::PrintfStream")):
        x = ns_per_item(render[f"BM_RenderRecords<{key}>/0"])
        y = ns_per_item(render[f"BM_RenderRecords<{key}>/1"])
        L.append(f"| {label} | {x:.1f} | {y:.1f} | {ratio(printf_ns / y)} |")
    L.append("")

    L += ["## Conversion in process", ""]
    L += ["`convert()` over a 200,000-event trace in memory into a buffer that keeps nothing, per format.",
          "`bench/convert_bench`.", ""]
    L += ["| format | ns per event |", "|---|---|"]
    for i, label in enumerate(("jsonl", "json", "chrome")):
        L.append(f"| {label} | {ns_per_item(convert[f'BM_ConvertTrace/{i}']):.1f} |")
    L.append("")

    L += ["## Radix tree", ""]
    L += ["The event-name tree against `std::map`, `std::unordered_map` and Judy's `JudySL`: all keys",
          "inserted into an empty structure, each found (shuffled), one full iteration (in key order; in",
          "no order for `unordered_map`), each removed (shuffled again). Heap bytes per key are the",
          "usable sizes of the blocks live once all keys are in, counted by wrapping `malloc` and its",
          "kin. Random keys: 8 to 24 characters of `[a-z0-9_/]`. `bench/radix_bench`.", ""]
    L += ["| structure | keys | insert ns | find ns | iterate ns | remove ns | heap bytes/key |",
          "|---|---|---|---|---|---|---|"]
    for key, label in (("RaxTree", "radix tree"), ("OrderedMap", "std::map"), ("HashMap", "std::unordered_map"),
                       ("JudyStrings", "JudySL")):
        for ds, ds_label in ((0, "111 event names"), (1, "1M random")):
            name = f"BM_Keys<{key}>/{ds}/iterations:3"
            if name not in radix:
                continue
            b = radix[name]
            L.append(f"| {label} | {ds_label} | {b['insert_ns']:.1f} | {b['find_ns']:.1f} | {b['iterate_ns']:.1f} | "
                     f"{b['remove_ns']:.1f} | {b['heap_bytes_per_key']:.1f} |")
    L.append("")

    L += ["## What remains", ""]
    with open(os.path.join(ROOT, "bench/report-notes.md"), encoding="utf-8") as notes:
        L += [notes.read().strip(), ""]

    with open(a.out, "w", encoding="utf-8") as f:
        f.write("\n".join(L))


if __name__ == "__main__":
    main()
