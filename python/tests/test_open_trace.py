"""open_trace: converting with qm-json, caching beside the trace or in a
private temporary folder, finding qm-json."""

import os
import sqlite3
import subprocess
import sys
import unittest
import warnings
from pathlib import Path

import castrelay_trace as ct
from castrelay_trace._qm_json import find_qm_json

from support import PACKAGE_DIR, QM_JSON, copy_sample, database_file, scratch


def identity(path):
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns


def executable(path, body="#!/bin/sh\nexit 0\n"):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(body)
    path.chmod(0o755)
    return path


class ConversionTest(unittest.TestCase):
    def open(self, path, **kwargs):
        conn = ct.open_trace(path, **kwargs)
        self.addCleanup(conn.close)
        return conn

    def test_sample_is_converted_beside_it_into_a_read_only_database(self):
        folder = scratch(self)
        # A name a shell would act on: only qm-json may see it.
        trace = copy_sample(folder, "a b;$(touch x) 'c'.qmtb")
        conn = self.open(trace)
        database = database_file(conn)
        self.assertEqual(database, trace.with_name(trace.name + ".db"))
        self.assertEqual(sorted(os.listdir(folder)), sorted([trace.name, database.name]))
        self.assertEqual(conn.execute("SELECT count(*) FROM events").fetchone()[0], 1000)
        self.assertEqual(ct.meta(conn)["complete"], 1)
        with self.assertRaises(sqlite3.OperationalError):
            conn.execute("DELETE FROM events")

        # The database itself opens as it is, nothing converted.
        before = identity(database)
        again = self.open(database)
        self.assertEqual(database_file(again), database)
        self.assertEqual(again.execute("SELECT count(*) FROM events").fetchone()[0], 1000)
        self.assertEqual(identity(database), before)
        self.assertEqual(len(os.listdir(folder)), 2)

    def test_cached_database_is_used_again_only_while_fresh_and_complete(self):
        def newer_trace(trace, database):
            st = os.stat(database)
            os.utime(trace, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))

        def not_a_database(trace, database):
            database.write_bytes(b"not a database")

        def incomplete(trace, database):
            with sqlite3.connect(database) as conn:
                conn.execute("UPDATE meta SET value = 0 WHERE key = 'complete'")

        cases = [("untouched", lambda trace, database: None, True),
                 ("trace newer than its database", newer_trace, False),
                 ("database overwritten", not_a_database, False),
                 ("database of an incomplete conversion", incomplete, False)]
        for label, change, reused in cases:
            with self.subTest(label):
                trace = copy_sample(scratch(self))
                database = database_file(self.open(trace))
                change(trace, database)
                before = identity(database)
                conn = self.open(trace)
                self.assertEqual(database_file(conn), database)
                self.assertEqual(identity(database) == before, reused)
                self.assertEqual(conn.execute("SELECT count(*) FROM events").fetchone()[0], 1000)
                self.assertEqual(ct.meta(conn)["complete"], 1)

    def test_truncated_trace_gives_what_came_before_the_fault_with_a_warning(self):
        folder = scratch(self)
        trace = folder / "cut.qmtb"
        trace.write_bytes(copy_sample(folder).read_bytes()[:20000])
        for attempt in ("first", "again"):
            with self.subTest(attempt), warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                conn = self.open(trace)
                meta = ct.meta(conn)
                self.assertEqual(meta["complete"], 0)
                self.assertIn("truncated event record", meta["fault"])
                self.assertEqual([str(w.message) for w in caught if w.category is ct.IncompleteTraceWarning],
                                 [meta["fault"]])
                rows = conn.execute("SELECT count(*) FROM events").fetchone()[0]
                self.assertEqual(rows, meta["occurrences"])
                self.assertTrue(0 < rows < 1000)

    def test_failed_conversion_raises_with_qm_jsons_status_and_message(self):
        folder = scratch(self)
        failing = executable(folder / "qm-json", "#!/bin/sh\necho 'qm-json: cannot read: boom' >&2\nexit 74\n")
        trace = copy_sample(folder)
        with self.assertRaises(ct.ConversionError) as raised:
            ct.open_trace(trace, qm_json=str(failing))
        self.assertEqual(raised.exception.status, 74)
        self.assertIn("boom", str(raised.exception))
        self.assertFalse(trace.with_name(trace.name + ".db").exists())


# Opens a trace twice in a child process and tells where its database was.
_CHILD = """
import os, sys, castrelay_trace as ct
for _ in range(2):
    conn = ct.open_trace(sys.argv[1])
    path = conn.execute("PRAGMA database_list").fetchone()[2]
    st = os.stat(path)
    print(path, st.st_ino, st.st_mtime_ns, conn.execute("SELECT count(*) FROM events").fetchone()[0])
"""

NOBODY = 65534


class UnwritableFolderTest(unittest.TestCase):
    """A trace in a folder this user cannot write to. Root writes anywhere,
    so as root the child process runs as nobody."""

    def run_child(self, trace, temp):
        env = {"PATH": os.environ.get("PATH", os.defpath), "PYTHONPATH": str(PACKAGE_DIR),
               "PYTHONDONTWRITEBYTECODE": "1", "QM_JSON": QM_JSON, "TMPDIR": str(temp)}
        as_other = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if os.geteuid() == 0 else {}
        done = subprocess.run([sys.executable, "-c", _CHILD, str(trace)], env=env, capture_output=True,
                              text=True, check=False, **as_other)
        return done

    def setUp(self):
        self.folder = scratch(self)
        self.folder.chmod(0o755)
        self.traces = self.folder / "traces"
        self.traces.mkdir()
        self.trace = copy_sample(self.traces)
        self.temp = self.folder / "tmp"
        self.temp.mkdir()
        if os.geteuid() == 0:
            os.chown(self.temp, NOBODY, NOBODY)
            self.uid = NOBODY
        else:
            self.traces.chmod(0o555)
            self.addCleanup(self.traces.chmod, 0o755)
            self.uid = os.getuid()
        self.private = self.temp / f"castrelay_trace-{self.uid}"

    def test_database_goes_to_a_private_temporary_folder_and_is_used_again(self):
        done = self.run_child(self.trace, self.temp)
        self.assertEqual(done.returncode, 0, done.stderr)
        first, second = [line.split() for line in done.stdout.splitlines()]
        self.assertEqual(Path(first[0]).parent, self.private)
        self.assertTrue(Path(first[0]).name.endswith("-castrelay-sample.qmtb.db"))
        self.assertEqual(first, second)  # same file, not converted again
        self.assertEqual(first[3], "1000")
        self.assertEqual(os.stat(self.private).st_mode & 0o777, 0o700)
        self.assertEqual(os.listdir(self.traces), [self.trace.name])

    def test_temporary_folder_open_to_others_is_refused(self):
        self.private.mkdir(mode=0o777)
        self.private.chmod(0o777)
        if os.geteuid() == 0:
            os.chown(self.private, NOBODY, NOBODY)
        done = self.run_child(self.trace, self.temp)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("is not a private folder", done.stderr)
        self.assertEqual(os.listdir(self.private), [])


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
