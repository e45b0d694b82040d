"""Opening a trace: converting with qm-json into a read-only database, the
errors a caller can tell apart, open_trace as before, finding qm-json."""

import os
import sqlite3
import unittest
import warnings
from pathlib import Path

import castrelay_trace as ct
from castrelay_trace._qm_json import find_qm_json

from support import QM_JSON, copy_sample, file_identity, generate, private_cache, scratch


def executable(path, body="#!/bin/sh\nexit 0\n"):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(body)
    path.chmod(0o755)
    return path


class ConversionTest(unittest.TestCase):
    def test_trace_is_converted_into_a_read_only_database(self):
        folder = scratch(self)
        cache = private_cache(self)
        # A name a shell would act on: only qm-json may see it.
        trace = copy_sample(folder, "a b;$(touch x) 'c'.qmtb")
        with ct.Trace(trace, cache_dir=cache) as t:
            self.assertEqual(t.database.parent, cache)
            self.assertEqual(t.connection.execute("SELECT count(*) FROM events").fetchone()[0], 1000)
            self.assertTrue(t.complete)
            self.assertIsNone(t.fault)
            self.assertEqual(t.options, {})
            self.assertEqual(t.sessions, [242, 243])
            self.assertEqual(t.span.start, t.meta["trace_start"])
            with self.assertRaises(sqlite3.OperationalError):
                t.connection.execute("DELETE FROM events")
            database = t.database
        self.assertEqual(os.listdir(folder), [trace.name])

        # A database opens as it is, nothing converted.
        before = file_identity(database)
        with ct.Trace(database) as again:
            self.assertEqual(again.database, database)
            self.assertEqual(again.occurrences, 1000)
        self.assertEqual(file_identity(database), before)

    def test_a_missing_trace_or_a_file_that_is_no_trace_is_named_in_the_error(self):
        folder = scratch(self)
        (folder / "dangling.qmtb").symlink_to(folder / "gone.qmtb")
        (folder / "notes.qmtb").write_text("not a trace\n")
        os.mkfifo(folder / "fifo.qmtb")  # read, it would block
        cut = folder / "cut.qmtb"
        cut.write_bytes(copy_sample(folder).read_bytes()[:20000])
        cases = [("missing.qmtb", ct.TraceNotFoundError, "no such file"),
                 ("dangling.qmtb", ct.TraceNotFoundError, "a link to nothing"),
                 ("fifo.qmtb", ct.TraceNotFoundError, "not a regular file"),
                 ("notes.qmtb", ct.NotATraceError, "not a QMTB trace file"),
                 ("cut.qmtb", ct.IncompleteTraceError, "truncated event record at offset")]
        for name, error, fault in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    ct.events(folder / name)
                self.assertIsInstance(raised.exception, ct.TraceError)
                self.assertEqual(raised.exception.trace, str(folder / name))
                self.assertIn(fault, raised.exception.fault)
                self.assertIn(name, str(raised.exception))

    def test_a_database_of_another_layout_is_refused_by_name(self):
        with ct.Trace(copy_sample(scratch(self))) as trace:
            made = trace.database

        def edited(*statements):
            database = scratch(self) / "edited.db"
            database.write_bytes(made.read_bytes())
            with sqlite3.connect(database) as conn:
                for statement in statements:
                    conn.execute(statement)
            return database

        cases = [
            ("a later format", edited("UPDATE meta SET value = 3 WHERE key = 'format'"), "format 3"),
            # The layout before: meta by key alone.
            ("meta without trace", edited("ALTER TABLE meta RENAME TO meta_by_trace",
                                          "CREATE TABLE meta (key TEXT PRIMARY KEY, value)",
                                          "INSERT INTO meta SELECT key, value FROM meta_by_trace"), "format 1"),
            ("no meta", edited("DROP TABLE meta"), "not a trace's database"),
        ]
        for label, database, message in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(ValueError, f"{database}: .*{message}"):
                    ct.Trace(database)

    def test_open_trace_still_gives_a_connection_and_warns_of_a_fault(self):
        folder = scratch(self)
        trace = folder / "cut.qmtb"
        trace.write_bytes(copy_sample(folder).read_bytes()[:20000])
        for attempt in ("first", "again"):
            with self.subTest(attempt), warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                conn = ct.open_trace(trace)
                self.addCleanup(conn.close)
                meta = ct.meta(conn)
                self.assertEqual(meta["complete"], 0)
                self.assertEqual([str(w.message) for w in caught if w.category is ct.IncompleteTraceWarning],
                                 [meta["fault"]])
                self.assertEqual(conn.execute("SELECT count(*) FROM events").fetchone()[0], meta["occurrences"])
                self.assertIn("data", [row[1] for row in conn.execute("PRAGMA table_info(events)")])

    def test_failed_conversion_raises_with_qm_jsons_status_and_message(self):
        folder = scratch(self)
        # It answers --version and --help as qm-json does, and fails to convert.
        failing = executable(folder / "qm-json", "#!/bin/sh\ncase $1 in --version) echo 'qm-json 9';; --help) ;;\n"
                             "*) echo 'qm-json: cannot read: boom' >&2; exit 74;; esac\n")
        cache = private_cache(self)
        with self.assertRaises(ct.ConversionError) as raised:
            ct.Trace(copy_sample(folder), qm_json=str(failing), cache_dir=cache)
        self.assertEqual(raised.exception.status, 74)
        self.assertIn("boom", str(raised.exception))
        self.assertEqual(os.listdir(cache), [])  # its temporary gone too

    def test_jobs_go_to_qm_json(self):
        folder = scratch(self)
        log = folder / "arguments"
        wrapper = executable(folder / "qm-json", f'#!/bin/sh\necho "$@" >> "{log}"\nexec "{QM_JSON}" "$@"\n')
        trace = generate(folder / "t.qmtb", 100, 1)
        for jobs, expected in [(None, None), (3, "-j 3")]:
            with self.subTest(jobs=jobs):
                ct.clear_cache(trace, cache_dir=ct.BESIDE)
                log.write_text("")
                ct.Trace(trace, jobs=jobs, qm_json=str(wrapper), cache_dir=ct.BESIDE).close()
                conversions = [line for line in log.read_text().splitlines() if "--format sqlite" in line]
                self.assertEqual(len(conversions), 1)
                self.assertEqual(expected in conversions[0] if expected else " -j " not in conversions[0], True)


class FindQmJsonTest(unittest.TestCase):
    def test_order_of_places(self):
        def layout(root):
            tools = {
                "named": root / "elsewhere" / "my-qm-json",
                "path": root / "bin" / "qm-json",
                "release": root / "src" / "build" / "release" / "tools" / "qm-json" / "qm-json",
                "default": root / "src" / "build" / "default" / "tools" / "qm-json" / "qm-json",
                "asan": root / "src" / "build" / "asan" / "tools" / "qm-json" / "qm-json",
            }
            return tools, root / "src" / "python" / "castrelay_trace"

        cases = [
            ("$QM_JSON first", True, {"named", "path", "release"}, "named"),
            ("then PATH", False, {"path", "release", "default"}, "path"),
            ("then a build tree, release first", False, {"release", "default", "asan"}, "release"),
            ("then default", False, {"default", "asan"}, "default"),
            ("any other build tree last", False, {"asan"}, "asan"),
        ]
        for label, named, present, expected in cases:
            with self.subTest(label):
                tools, package = layout(scratch(self))
                package.mkdir(parents=True)
                for name in present:
                    executable(tools[name])
                environ = {"PATH": str(tools["path"].parent)}
                if named:
                    environ["QM_JSON"] = str(tools["named"])
                self.assertEqual(find_qm_json(environ, package), str(tools[expected]))

    def test_missing_converter_is_named_in_the_error(self):
        root = scratch(self)
        package = root / "python" / "castrelay_trace"
        package.mkdir(parents=True)
        not_executable = root / "qm-json.txt"
        not_executable.write_text("")
        cases = [
            ("$QM_JSON names no file", {"QM_JSON": str(root / "none")}, "$QM_JSON names"),
            ("$QM_JSON names a file that does not run", {"QM_JSON": str(not_executable)}, "$QM_JSON names"),
            ("nowhere", {"PATH": str(root)}, "qm-json not found"),
        ]
        for label, environ, message in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(ct.QmJsonNotFound, message.replace("$", r"\$")):
                    find_qm_json(environ, package)


if __name__ == "__main__":
    unittest.main()
