"""python3 -m castrelay_trace: its subcommands, their output and exit statuses."""

import csv
import io
import json
import os
import subprocess
import sys
import unittest

from support import PACKAGE_DIR, copy_sample, fleet_database, private_cache, scratch


def run(*arguments, cwd=None):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    return subprocess.run([sys.executable, "-m", "castrelay_trace", *map(str, arguments)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


class CommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = scratch(cls)
        cls.trace = copy_sample(cls.folder)
        cls.cut = cls.folder / "cut.qmtb"
        cls.cut.write_bytes(cls.trace.read_bytes()[:20000])

    def test_convert_info_sql(self):
        cache = private_cache(self)
        done = run("convert", "--cache-dir", cache, self.trace)
        self.assertEqual(done.returncode, 0, done.stderr)
        database = done.stdout.strip()
        self.assertEqual(os.path.dirname(database), str(cache))

        done = run("info", "--json", "--cache-dir", cache, self.trace)
        self.assertEqual(done.returncode, 0, done.stderr)
        info = json.loads(done.stdout)
        self.assertEqual((info["database"], info["occurrences"], info["complete"], info["sessions"]),
                         (database, 1000, True, [242, 243]))
        self.assertEqual(info["options"], {})

        done = run("sql", "--cache-dir", cache, self.trace,
                   "select session_id, count(*) as n from events group by 1 order by 1")
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = list(csv.reader(io.StringIO(done.stdout)))
        self.assertEqual(rows[0], ["session_id", "n"])
        self.assertEqual(sum(int(n) for _, n in rows[1:]), 1000)

    def test_exit_statuses_and_messages(self):
        cache = private_cache(self)
        open_to_all = scratch(self) / "open"
        open_to_all.mkdir()
        open_to_all.chmod(0o777)
        cases = [
            (["convert", "--cache-dir", cache, self.trace, self.cut], 65, "cut.qmtb: truncated event record"),
            (["info", "--cache-dir", cache, self.folder / "missing.qmtb"], 66, "missing.qmtb: no such file"),
            (["sql", "--cache-dir", cache, self.trace, "select x from nowhere"], 64, "no such table: nowhere"),
            (["info", "--cache-dir", open_to_all, self.trace], 73, "not a private folder"),
            (["frobnicate"], 64, "invalid choice"),
        ]
        for arguments, status, message in cases:
            with self.subTest(arguments[0], status=status):
                done = run(*arguments)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
        # A trace cut short still gives what came before the fault.
        done = run("sql", "--cache-dir", cache, self.cut, "select count(*) from events")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("incomplete", done.stderr)
        self.assertGreater(int(done.stdout.splitlines()[1]), 0)

    def test_a_fleet_database(self):
        database = fleet_database(scratch(self) / "fleet.db", [self.trace, self.cut])
        done = run("info", database)
        self.assertEqual(done.returncode, 64, done.stderr)
        self.assertIn("holds 2 traces", done.stderr)
        for member in ("2", self.cut):
            with self.subTest(trace=str(member)):
                done = run("info", "--json", "--trace", member, database)
                self.assertEqual(done.returncode, 0, done.stderr)
                info = json.loads(done.stdout)
                self.assertEqual((info["trace"], info["number"], info["complete"]), (str(self.cut), 2, False))
        # A query sees every trace; each one cut short is said.
        done = run("sql", database, "select trace, count(*) from events group by trace order by trace")
        self.assertEqual(done.returncode, 0, done.stderr)
        counts = [row.split(",") for row in done.stdout.splitlines()[1:]]
        self.assertEqual([trace for trace, _ in counts], ["1", "2"])
        self.assertEqual(int(counts[0][1]), 1000)
        self.assertIn(f"trace 2 ({self.cut}): incomplete", done.stderr)

    def test_clear_cache(self):
        cache = private_cache(self)
        run("convert", "--cache-dir", cache, self.trace, self.cut)
        done = run("clear-cache", "--cache-dir", cache)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "2 cached file(s) removed"))
        self.assertEqual(os.listdir(cache), [])


if __name__ == "__main__":
    unittest.main()
