"""What the castrelay_trace tests share: where things are, scratch folders,
traces made for a test."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

# CTest passes these; run by hand, the default build is used.
SOURCE_DIR = Path(os.environ.get("QM_SOURCE_DIR") or Path(__file__).resolve().parents[2])
BUILD_DIR = Path(os.environ.get("QM_BUILD_DIR") or SOURCE_DIR / "build" / "default")
QM_JSON = os.environ.get("QM_JSON") or str(BUILD_DIR / "tools" / "qm-json" / "qm-json")
TRACEGEN = os.environ.get("QM_TRACEGEN") or str(BUILD_DIR / "tools" / "castrelay-tracegen" / "castrelay-tracegen")
WORK = Path(os.environ.get("QM_TEST_WORK") or tempfile.gettempdir())
PACKAGE_DIR = SOURCE_DIR / "python"
SAMPLE = SOURCE_DIR / "examples" / "castrelay-sample.qmtb"

# The sample's first session: a device id above 2^63, which float64 and
# int64 cannot hold.
SAMPLE_DEVICE_ID = 17911839290282890590

# Every test names its converter: none may depend on what PATH holds.
os.environ["QM_JSON"] = QM_JSON
# The default cache of every test process (and of its Dask workers, which
# inherit it) is a folder of the test's own, never the user's.
CACHE_HOME = WORK / "cache-home"
os.environ["XDG_CACHE_HOME"] = str(CACHE_HOME)


def scratch(test):
    """A new empty folder, removed when the test (or, given a test class, its
    tests) end."""
    WORK.mkdir(parents=True, exist_ok=True)
    if isinstance(test, type):
        name, cleanup = test.__name__, test.addClassCleanup
    else:
        name, cleanup = test.id().rsplit(".", 1)[-1], test.addCleanup
    folder = Path(tempfile.mkdtemp(dir=WORK, prefix=name + "-"))
    cleanup(shutil.rmtree, folder, ignore_errors=True)
    return folder


def copy_sample(folder, name="castrelay-sample.qmtb"):
    target = Path(folder) / name
    shutil.copyfile(SAMPLE, target)
    return target


def generate(path, events, seed):
    subprocess.run([TRACEGEN, "--events", str(events), "--seed", str(seed), "-o", str(path)], check=True)
    return Path(path)


def encode(jsonl_lines, path):
    """A trace holding exactly these JSON Lines occurrences."""
    source = Path(path).with_suffix(".jsonl")
    source.write_text("".join(line + "\n" for line in jsonl_lines))
    subprocess.run([TRACEGEN, "--from-jsonl", str(source), "-o", str(path)], check=True)
    return Path(path)


def fleet_database(path, traces):
    """One database of several traces, as qm-json writes it (exit 65 when
    one of them is cut short), each named by its absolute path."""
    done = subprocess.run([QM_JSON, "-q", "--format", "sqlite", "-o", str(path), *map(str, traces)],
                          capture_output=True, text=True)
    if done.returncode not in (0, 65):
        raise RuntimeError(f"qm-json exit status {done.returncode}: {done.stderr}")
    return Path(path)


def database_file(conn):
    return Path(conn.execute("PRAGMA database_list").fetchone()[2])


def file_identity(path):
    """Changes when the file is written again (a rename brings a new inode)."""
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns


def private_cache(test):
    """A cache folder of the test's own (cache_dir=...)."""
    return scratch(test) / "cache"
