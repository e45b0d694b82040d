"""Finding qm-json and running it to turn a trace into an SQLite database."""

from __future__ import annotations

import functools
import os
import shutil
import subprocess
from pathlib import Path
from typing import Mapping

ENV_VAR = "QM_JSON"
PROGRAM = "qm-json"

# Build trees of a source checkout, the optimised one first; a sanitizer
# build comes last since it converts many times slower.
_BUILD_PRESETS = ("release", "default")


class QmJsonNotFound(FileNotFoundError):
    """No qm-json program could be found."""


class ConversionError(RuntimeError):
    """qm-json could not turn a trace into a database."""

    def __init__(self, trace: str, status: int, message: str) -> None:
        super().__init__(f"qm-json could not convert {trace} (exit status {status}): {message}")
        self.trace = trace
        self.status = status
        self.message = message

    def __reduce__(self):  # through pickling (Dask workers) with its fields
        return (type(self), (self.trace, self.status, self.message))


def _executable(path):
    return path.is_file() and os.access(path, os.X_OK)


def _installed_beside(package_dir):
    """qm-json of the installation that put this package in place, if any."""
    try:
        from . import _installed  # written by the project's install rule only
    except ImportError:
        return None
    return (package_dir / _installed.BINDIR_FROM_PACKAGE / PROGRAM).resolve()


def _in_build_trees(package_dir):
    build = package_dir.parent.parent / "build"
    if not build.is_dir():
        return []
    others = sorted(p.name for p in build.iterdir() if p.name not in _BUILD_PRESETS)
    return [build / name / "tools" / "qm-json" / PROGRAM for name in (*_BUILD_PRESETS, *others)]


def find_qm_json(environ: Mapping[str, str] | None = None, package_dir: str | os.PathLike | None = None) -> str:
    """The qm-json to run: $QM_JSON, else the first on PATH, else the one
    installed beside this package, else one in the source checkout's build/."""
    environ = os.environ if environ is None else environ
    package_dir = Path(__file__).resolve().parent if package_dir is None else Path(package_dir)

    named = environ.get(ENV_VAR)
    if named:
        if not _executable(Path(named)):
            raise QmJsonNotFound(f"${ENV_VAR} names {named}, which is not an executable file")
        return str(Path(named).resolve())

    on_path = shutil.which(PROGRAM, path=environ.get("PATH", os.defpath))
    if on_path:
        return on_path

    candidates = [_installed_beside(package_dir), *_in_build_trees(package_dir)]
    for candidate in candidates:
        if candidate is not None and _executable(candidate):
            return str(candidate)
    raise QmJsonNotFound(
        f"{PROGRAM} not found: set ${ENV_VAR} to it, put it on PATH, or build or install the project"
    )


# Exit status of a trace that ends in a fault: the database of everything
# before the fault is written all the same, and says so in its meta table.
DATA_ERROR = 65


@functools.lru_cache(maxsize=16)
def _run_version(program: str, size: int, mtime_ns: int) -> str:
    done = subprocess.run([program, "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", check=False)
    if done.returncode != 0 or not done.stdout.strip():
        raise QmJsonNotFound(f"{program} --version failed (exit status {done.returncode}): {done.stderr.strip()}")
    return done.stdout.strip()


def converter_version(program: str) -> str:
    """What `program --version` prints ("qm-json 0.1.0"), as a database's
    meta.converter records it."""
    # Keyed on the file's size and time too: a rebuilt converter is asked again.
    st = os.stat(program)
    return _run_version(program, st.st_size, st.st_mtime_ns)


def command_line_options(options: dict) -> list[str]:
    """The command-line options of a meta.options object (the keys the
    package asks for; see the database's meta table)."""
    unknown = set(options) - {"sqlite_json"}
    if unknown:
        raise ValueError(f"conversion options the package does not ask for: {sorted(unknown)}")
    return ["--sqlite-json"] if options.get("sqlite_json") else []


def convert(trace: str, database: str, program: str, options: dict, jobs: int | None = None) -> str:
    """Writes the database of a trace with qm-json. Returns qm-json's message
    on a trace that ends in a fault ("" when clean); raises ConversionError
    when nothing was written. The caller chooses a `database` path that no
    one else can write to: qm-json replaces it."""
    # Absolute paths: none can start with '-' and pass for an option. No shell
    # sees them either.
    command = [program, "-q", "--format", "sqlite", *command_line_options(options)]
    if jobs is not None:
        command += ["-j", str(int(jobs))]
    command += ["-o", os.path.abspath(database), os.path.abspath(trace)]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, errors="replace", check=False)
    message = done.stderr.strip()
    if done.returncode == 0:
        return ""
    if done.returncode == DATA_ERROR and os.path.isfile(database):
        return message
    raise ConversionError(str(trace), done.returncode, message)
