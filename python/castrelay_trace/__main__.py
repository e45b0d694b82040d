"""python3 -m castrelay_trace: convert traces into the cache, tell what one
holds, run SQL on it, clear the cache. Standard library only."""

from __future__ import annotations

import argparse
import csv
import json
import sqlite3
import sys
from typing import Sequence

from ._cache import BESIDE, clear_cache
from ._errors import CacheError, TraceError, TraceNotFoundError
from ._qm_json import ConversionError, QmJsonNotFound
from ._schema import members_of
from ._trace import Trace

PROGRAM = "castrelay_trace"

# Exit statuses, as qm-json's: a trace cut short still gives its database.
EX_OK, EX_USAGE, EX_DATAERR, EX_NOINPUT, EX_SOFTWARE, EX_CANTCREAT = 0, 64, 65, 66, 70, 73


def _say(message: str) -> None:
    print(f"{PROGRAM}: {message}", file=sys.stderr)


def _open(args, path: str, trace=None) -> Trace:
    cache_dir = BESIDE if args.beside else args.cache_dir
    return Trace(path, on_error="keep", data=getattr(args, "data", False), cache_dir=cache_dir,
                 qm_json=args.qm_json, jobs=args.jobs, trace=trace)


def _member(text: str | None):
    """--trace: a number, else a path."""
    return int(text) if text is not None and text.isdigit() else text


def _convert(args) -> int:
    status = EX_OK
    for path in args.traces:
        trace = _open(args, path)
        with trace:
            print(trace.database)
            if not trace.complete:
                _say(f"{path}: {trace.fault}")
                status = EX_DATAERR
    return status


def _info(args) -> int:
    with _open(args, args.trace, _member(args.member)) as trace:
        span = trace.span
        facts = {
            "trace": trace.path,
            "database": str(trace.database),
            "number": trace.number,
            "converter": trace.meta.get("converter"),
            "options": trace.options,
            "occurrences": trace.occurrences,
            "span_ns": None if span is None else [span.start, span.end],
            "span_s": None if span is None else span.seconds,
            "sessions": trace.sessions,
            "complete": trace.complete,
            "fault": trace.fault,
            "event_tables": len(trace.event_tables),
        }
    if args.json:
        print(json.dumps(facts, indent=2))
    else:
        width = max(map(len, facts))
        for key, value in facts.items():
            shown = "" if value is None else ", ".join(map(str, value)) if isinstance(value, list) else value
            print(f"{key:<{width}}  {shown}")
    return EX_OK


def _sql(args) -> int:
    # The query sees the whole database, every trace of a fleet's: trace 1
    # (there is always one) only opens it.
    with _open(args, args.trace, 1) as trace:
        members = members_of(trace.connection)
        several = len(members) > 1
        for member in members:
            if not member.complete:
                named = f"{args.trace}, trace {member.number} ({member.path})" if several else args.trace
                _say(f"{named}: incomplete, the rows before the fault only: {member.fault}")
        cursor = trace.connection.execute(args.query)
        out = csv.writer(sys.stdout, lineterminator="\n")
        if cursor.description:
            out.writerow(d[0] for d in cursor.description)
        for row in cursor:
            out.writerow(v.hex() if isinstance(v, bytes) else v for v in row)
    return EX_OK


def _clear(args) -> int:
    cache_dir = BESIDE if args.beside else args.cache_dir
    removed = clear_cache(args.traces or None, cache_dir=cache_dir)
    print(f"{removed} cached file(s) removed")
    return EX_OK


class _Parser(argparse.ArgumentParser):
    def error(self, message):  # bad usage is 64, as for qm-json
        self.print_usage(sys.stderr)
        self.exit(EX_USAGE, f"{self.prog}: error: {message}\n")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=f"python3 -m {PROGRAM}", description=(
        "Convert castrelay traces into the cache of the castrelay_trace package, tell what a trace holds, "
        "run SQL on its database. Exit status: 0 done, 64 bad usage, 65 a trace ends in a fault (its rows "
        "before the fault are used), 66 a trace not found, 70 no qm-json or it failed, 73 cache not writable."))
    common = _Parser(add_help=False)
    place = common.add_mutually_exclusive_group()
    place.add_argument("--cache-dir", metavar="DIR", help="cache folder (default $XDG_CACHE_HOME/castrelay_trace)")
    place.add_argument("--beside", action="store_true", help="cache each database beside its trace (NAME.db)")
    common.add_argument("--qm-json", metavar="PATH", help="the converter (default: $QM_JSON, PATH, ...)")
    common.add_argument("-j", "--jobs", type=int, metavar="N", help="threads of each conversion (qm-json -j)")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND", parser_class=_Parser)

    convert = commands.add_parser("convert", parents=[common], help="convert traces, print their databases")
    convert.add_argument("traces", nargs="+", metavar="TRACE")
    convert.add_argument("--data", action="store_true", help="keep each occurrence's JSON text (events.data)")
    convert.set_defaults(run=_convert)

    info = commands.add_parser("info", parents=[common], help="what a trace holds")
    info.add_argument("trace", metavar="TRACE")
    info.add_argument("--json", action="store_true", help="as a JSON object")
    info.add_argument("--trace", dest="member", metavar="N|PATH",
                      help="which trace of a database of several (its number, or its path there)")
    info.set_defaults(run=_info)

    sql = commands.add_parser("sql", parents=[common], help="run a query on the whole database, print CSV")
    sql.add_argument("trace", metavar="TRACE")
    sql.add_argument("query", metavar="QUERY")
    sql.add_argument("--data", action="store_true", help="a database with events.data")
    sql.set_defaults(run=_sql)

    clear = commands.add_parser("clear-cache", parents=[common], help="remove cached databases")
    clear.add_argument("traces", nargs="*", metavar="TRACE", help="only these traces' (default: the whole cache)")
    clear.set_defaults(run=_clear)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        return args.run(args)
    except TraceNotFoundError as e:
        _say(str(e))
        return EX_NOINPUT
    except TraceError as e:
        _say(str(e))
        return EX_DATAERR
    except (QmJsonNotFound, ConversionError) as e:
        _say(str(e))
        return EX_SOFTWARE
    except CacheError as e:
        _say(str(e))
        return EX_CANTCREAT
    except (sqlite3.Error, ValueError) as e:  # a query that does not run, say
        _say(f"{type(e).__name__}: {e}")
        return EX_USAGE


if __name__ == "__main__":
    sys.exit(main())
