"""Finding qm-json and running it to turn a trace into an SQLite database."""

import os
import shutil
import subprocess
from pathlib import Path

ENV_VAR = "QM_JSON"
PROGRAM = "qm-json"

# Build trees of a source checkout, the optimised one first; a sanitizer
# build comes last since it converts many times slower.
_BUILD_PRESETS = ("release", "default")


class QmJsonNotFound(FileNotFoundError):
    """No qm-json program could be found."""


class ConversionError(RuntimeError):
    """qm-json could not turn a trace into a database."""

    def __init__(self, trace, status, message):
        super().__init__(f"qm-json could not convert {trace} (exit status {status}): {message}")
        self.trace = trace
        self.status = status
        self.message = message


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


def find_qm_json(environ=None, package_dir=None):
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


def _identity(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return (st.st_ino, st.st_mtime_ns)


# A trace that ends in a fault still gives a database of everything before the
# fault, which says so in its meta table.
_DATA_ERROR = 65


def convert(trace, database, qm_json=None):
    """Writes the database of a trace. qm-json builds it under a temporary
    name beside `database` and renames it into place only when written, so a
    reader never sees half a file. Returns qm-json's message on a faulty
    trace ("" when clean); raises ConversionError when nothing was written."""
    program = qm_json or find_qm_json()
    before = _identity(database)
    # Absolute paths: none can start with '-' and pass for an option. No shell
    # sees them either.
    command = [program, "-q", "--format", "sqlite", "-o", os.path.abspath(database), os.path.abspath(trace)]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, errors="replace", check=False)
    message = done.stderr.strip()
    if done.returncode == 0:
        return ""
    if done.returncode == _DATA_ERROR and _identity(database) not in (None, before):
        return message
    raise ConversionError(str(trace), done.returncode, message)
