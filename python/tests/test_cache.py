"""The cache of converted traces: keyed on what the database was made from,
never another trace's or another conversion's, never planted, never written
through a link."""

import json
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tarfile
import unittest
from pathlib import Path

import castrelay_trace as ct

from support import CACHE_HOME, PACKAGE_DIR, QM_JSON, copy_sample, file_identity, generate, private_cache, scratch

NOBODY = 65534
MADE_FROM = "castrelay_trace.made_from"


def cached(trace, **kwargs):
    """(database path, occurrences, made_from) of a trace opened as a cache."""
    with ct.Trace(trace, on_error="keep", **kwargs) as t:
        return t.database, t.occurrences, json.loads(t.meta[MADE_FROM])


def sqlite_count(database, table="events"):
    conn = sqlite3.connect(database)
    try:
        return conn.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
    finally:
        conn.close()


class StaleCacheTest(unittest.TestCase):
    """A trace replaced by another whose times say it is older than the
    cache (rsync -a, cp -p, tar x) is converted again."""

    def replace_keeping_old_times(self, how, trace, new):
        old = os.stat(trace)
        if how == "cp -p":  # written into the same file, the source's times kept
            shutil.copy2(new, trace)
            os.utime(trace, ns=(old.st_atime_ns, old.st_mtime_ns))
        elif how == "rsync -a":  # a new file renamed over the old one, times kept
            temporary = trace.with_name("." + trace.name + ".tmp")
            shutil.copyfile(new, temporary)
            os.utime(temporary, ns=(old.st_atime_ns, old.st_mtime_ns))
            os.replace(temporary, trace)
        elif how == "tar x":  # extracted with the times the archive holds
            archive = trace.with_name("new.tar")
            with tarfile.open(archive, "w") as tar:
                info = tar.gettarinfo(new, arcname=trace.name)
                info.mtime = old.st_mtime
                with open(new, "rb") as f:
                    tar.addfile(info, f)
            trace.unlink()
            with tarfile.open(archive) as tar:
                tar.extractall(trace.parent)
        self.assertLessEqual(os.stat(trace).st_mtime_ns // 10**9, old.st_mtime_ns // 10**9)

    def test_a_trace_replaced_with_older_times_is_converted_again(self):
        generated = scratch(self)
        short, long_ = generate(generated / "short.qmtb", 600, 1), generate(generated / "long.qmtb", 700, 2)
        for how in ("cp -p", "rsync -a", "tar x"):
            with self.subTest(how):
                folder = scratch(self)
                trace = folder / "b.qmtb"
                shutil.copy2(short, trace)
                database, occurrences, _ = cached(trace)
                self.assertEqual(occurrences, 600)
                self.replace_keeping_old_times(how, trace, long_)
                again, occurrences, made_from = cached(trace)
                self.assertEqual(occurrences, 700)
                self.assertEqual(len(ct.events(trace)), 700)
                self.assertEqual(made_from["trace"]["size"], os.stat(trace).st_size)

    def test_meta_says_what_the_cache_was_made_from(self):
        trace = copy_sample(scratch(self))
        database, _, made_from = cached(trace)
        st = os.stat(trace)
        self.assertEqual(made_from["trace"]["path"], str(trace.resolve()))
        self.assertEqual((made_from["trace"]["size"], made_from["trace"]["mtime_ns"], made_from["trace"]["dev"],
                          made_from["trace"]["ino"]), (st.st_size, st.st_mtime_ns, st.st_dev, st.st_ino))
        self.assertRegex(made_from["trace"]["digest"], "^sha256:[0-9a-f]{64}$")
        self.assertEqual(made_from["converter"], subprocess.run([QM_JSON, "--version"], capture_output=True,
                                                                text=True).stdout.strip())
        self.assertEqual(made_from["options"], {})
        # Opened again unchanged: the very same file, nothing converted.
        before = file_identity(database)
        self.assertEqual(cached(trace)[0], database)
        self.assertEqual(file_identity(database), before)

    def test_a_change_of_the_trace_or_of_the_cache_converts_again(self):
        def rewrite_tail(trace, database):
            # Same size and modification time, other bytes at its end.
            st = os.stat(trace)
            data = bytearray(trace.read_bytes())
            data[-1] ^= 0xFF
            trace.write_bytes(data)
            os.utime(trace, ns=(st.st_atime_ns, st.st_mtime_ns))

        def edit_meta(key, value):
            def edit(trace, database):
                with sqlite3.connect(database) as conn:
                    conn.execute("UPDATE meta SET value = ? WHERE key = ?", (value, key))
            return edit

        def drop_meta(key):
            def drop(trace, database):
                with sqlite3.connect(database) as conn:
                    conn.execute("DELETE FROM meta WHERE key = ?", (key,))
            return drop

        cases = [
            ("untouched", lambda trace, database: None, True),
            ("trace rewritten in place, times kept", rewrite_tail, False),
            ("database overwritten", lambda trace, database: database.write_bytes(b"not a database"), False),
            ("made by another converter", edit_meta("converter", "qm-json 0.0.1"), False),
            ("made with other options", edit_meta("options", '{"filter": ["audio_*"]}'), False),
            ("made by a qm-json that records no options", drop_meta("options"), False),
            ("of another database format", edit_meta("format", 1), False),
            ("the package's own record gone", drop_meta(MADE_FROM), False),
        ]
        for label, change, reused in cases:
            with self.subTest(label):
                trace = copy_sample(scratch(self))
                database = cached(trace)[0]
                # Edits in place need the file writable; the cache's check is on
                # what it holds.
                change(trace, database)
                before = file_identity(database)
                self.assertEqual(cached(trace)[0], database)
                self.assertEqual(file_identity(database) == before, reused)
                self.assertEqual(sqlite_count(database), 1000)

    def test_a_trace_cut_short_is_cached_with_its_fault(self):
        folder = scratch(self)
        trace = folder / "cut.qmtb"
        trace.write_bytes(copy_sample(folder).read_bytes()[:20000])
        database, occurrences, _ = cached(trace)
        before = file_identity(database)
        with ct.Trace(trace, on_error="keep") as again:
            self.assertFalse(again.complete)
            self.assertIn("truncated event record", again.fault)
            self.assertEqual(again.occurrences, occurrences)
        self.assertEqual(file_identity(database), before)  # not converted again
        with self.assertRaises(ct.IncompleteTraceError):
            ct.Trace(trace)
        self.assertEqual(file_identity(database), before)


class FilteredDatabaseTest(unittest.TestCase):
    """qm-json -o b.qmtb.db run by hand with a filter is not taken for the
    whole trace."""

    def setUp(self):
        self.folder = scratch(self)
        self.trace = copy_sample(self.folder, "b.qmtb")
        self.filtered = self.folder / "b.qmtb.db"
        subprocess.run([QM_JSON, "-q", str(self.trace), "--filter", "*audio_sink_info", "--format", "sqlite",
                        "-o", str(self.filtered)], check=True)
        self.before = file_identity(self.filtered)

    def test_the_trace_is_read_whole_and_the_filtered_database_left_alone(self):
        self.assertEqual(len(ct.events(self.trace)), 1000)
        with self.assertRaisesRegex(ct.CacheError, "did not make"):
            ct.Trace(self.trace, cache_dir=ct.BESIDE)
        self.assertEqual(file_identity(self.filtered), self.before)
        with ct.Trace(self.filtered) as opened_as_given:
            self.assertEqual(opened_as_given.options, {"filter": ["*audio_sink_info"]})
            self.assertEqual(len(opened_as_given.events()), opened_as_given.occurrences)
            self.assertLess(opened_as_given.occurrences, 1000)

    def test_each_conversion_has_its_own_cache(self):
        plain, _, plain_key = cached(self.trace)
        with_data, _, data_key = cached(self.trace, data=True)
        # Until qm-json has --sqlite-json, both are one plain database.
        knows_data = "--sqlite-json" in subprocess.run([QM_JSON, "--help"], capture_output=True, text=True).stdout
        self.assertEqual(plain != with_data, knows_data)
        self.assertEqual(data_key["options"], {"sqlite_json": True} if knows_data else {})
        self.assertIn("data", ct.events(self.trace, data=True).columns)
        self.assertNotIn("data", ct.events(self.trace).columns)


class PlantedCacheTest(unittest.TestCase):
    """Beside the trace, in a folder another user can write to."""

    def setUp(self):
        self.folder = scratch(self)
        self.folder.chmod(0o1777)  # a shared folder, as /tmp
        self.trace = copy_sample(self.folder, "victim.qmtb")
        self.target = self.folder / "victim.qmtb.db"

    def test_a_link_in_place_of_the_cache_is_replaced_not_written_through(self):
        thesis = scratch(self) / "thesis.txt"
        thesis.write_text("years of work\n")
        self.target.symlink_to(thesis)
        with ct.Trace(self.trace, cache_dir=ct.BESIDE) as trace:
            self.assertEqual(trace.database, self.target)
            self.assertEqual(len(trace.events()), 1000)
        self.assertEqual(thesis.read_text(), "years of work\n")
        self.assertFalse(self.target.is_symlink())
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["victim.qmtb", "victim.qmtb.db"])

    def test_another_traces_database_is_not_trusted(self):
        other = generate(scratch(self) / "other.qmtb", 7, 3)
        planted = cached(other, cache_dir=ct.BESIDE)[0]
        shutil.copyfile(planted, self.target)  # a whole cache, sealed for the other trace
        with ct.Trace(self.trace, cache_dir=ct.BESIDE) as trace:
            self.assertEqual(trace.occurrences, 1000)
            self.assertEqual(json.loads(trace.meta[MADE_FROM])["trace"]["path"], str(self.trace.resolve()))

    @unittest.skipUnless(os.geteuid() == 0, "needs another user's file")
    def test_a_copy_of_the_right_cache_owned_by_another_user_is_not_trusted(self):
        genuine = cached(self.trace, cache_dir=private_cache(self))[0]
        shutil.copyfile(genuine, self.target)
        # Sealed for this very trace, but the cache path is beside it now: the
        # key is the same; only the owner tells it is not ours.
        os.chown(self.target, NOBODY, NOBODY)
        planted = file_identity(self.target)
        with ct.Trace(self.trace, cache_dir=ct.BESIDE) as trace:
            self.assertEqual(trace.occurrences, 1000)
        self.assertNotEqual(file_identity(self.target), planted)
        self.assertEqual(os.stat(self.target).st_uid, 0)

    def test_a_cache_others_may_write_to_is_not_trusted(self):
        database = cached(self.trace, cache_dir=ct.BESIDE)[0]
        database.chmod(0o666)
        before = file_identity(database)
        cached(self.trace, cache_dir=ct.BESIDE)
        self.assertNotEqual(file_identity(database), before)
        self.assertEqual(stat.S_IMODE(os.stat(database).st_mode) & 0o022, 0)


class CacheFolderTest(unittest.TestCase):
    def test_the_default_cache_is_a_private_folder_of_the_users_cache(self):
        trace = copy_sample(scratch(self))
        database = cached(trace)[0]
        folder = CACHE_HOME / "castrelay_trace"
        self.assertEqual(database.parent, folder)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(os.listdir(trace.parent), [trace.name])
        self.assertEqual([p for p in folder.iterdir() if p.name.startswith(".")], [])  # no temporary left

        # Without XDG_CACHE_HOME: ~/.cache.
        home = scratch(self)
        env = {"PATH": os.environ.get("PATH", os.defpath), "PYTHONPATH": str(PACKAGE_DIR), "HOME": str(home),
               "QM_JSON": QM_JSON, "PYTHONDONTWRITEBYTECODE": "1"}
        done = subprocess.run([sys.executable, "-c", "import sys, castrelay_trace as ct; "
                               "print(ct.Trace(sys.argv[1]).database)", str(trace)],
                              env=env, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(Path(done.stdout.strip()).parent, home / ".cache" / "castrelay_trace")

    def test_a_cache_folder_others_may_write_to_or_own_is_refused(self):
        trace = copy_sample(scratch(self))
        cases = [("open to others", 0o777, None), ("a link to a folder", None, None)]
        if os.geteuid() == 0:
            cases.append(("another user's", 0o700, NOBODY))
        for label, mode, owner in cases:
            with self.subTest(label):
                folder = scratch(self) / "cache"
                if mode is None:
                    real = scratch(self)
                    folder.symlink_to(real)
                else:
                    folder.mkdir()
                    folder.chmod(mode)
                if owner is not None:
                    os.chown(folder, owner, owner)
                with self.assertRaisesRegex(ct.CacheError, "not a private folder"):
                    ct.Trace(trace, cache_dir=folder)
                self.assertEqual(os.listdir(folder), [])

    def test_beside_the_trace_in_a_folder_this_user_cannot_write(self):
        if os.geteuid() == 0:
            self.skipTest("root writes anywhere")
        folder = scratch(self)
        trace = copy_sample(folder)
        folder.chmod(0o555)
        self.addCleanup(folder.chmod, 0o755)
        with self.assertRaisesRegex(ct.CacheError, "cannot write"):
            ct.Trace(trace, cache_dir=ct.BESIDE)
        self.assertEqual(len(ct.events(trace)), 1000)  # the default cache is elsewhere

    def test_a_umask_that_lets_the_group_write_still_gives_a_cache_used_again(self):
        trace = copy_sample(scratch(self))
        old = os.umask(0o002)
        try:
            database = cached(trace, cache_dir=ct.BESIDE)[0]
            before = file_identity(database)
            cached(trace, cache_dir=ct.BESIDE)
        finally:
            os.umask(old)
        self.assertEqual(file_identity(database), before)
        self.assertEqual(stat.S_IMODE(os.stat(database).st_mode), 0o644)

    def test_clear_cache_removes_the_packages_databases_only(self):
        cache = private_cache(self)
        folder = scratch(self)
        traces = [copy_sample(folder, f"{name}.qmtb") for name in "abc"]
        for trace in traces:
            cached(trace, cache_dir=cache)
            cached(trace, cache_dir=ct.BESIDE)
        by_hand = cache / "mine.db"
        shutil.copyfile(folder / "a.qmtb.db", by_hand)
        with sqlite3.connect(by_hand) as conn:
            conn.execute("DELETE FROM meta WHERE key = ?", (MADE_FROM,))
        leftover = cache / ".castrelay_trace-killed"
        leftover.mkdir()

        self.assertEqual(ct.clear_cache(traces[0], cache_dir=ct.BESIDE), 1)
        self.assertEqual(sorted(p.name for p in folder.glob("*.db")), ["b.qmtb.db", "c.qmtb.db"])
        self.assertEqual(ct.clear_cache(cache_dir=cache), 3 + 1)
        self.assertEqual(os.listdir(cache), ["mine.db"])
        self.assertEqual(ct.clear_cache(cache_dir=scratch(self) / "never-made"), 0)


if __name__ == "__main__":
    unittest.main()
