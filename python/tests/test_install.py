"""The package as installed: by the project's install rule, where it finds
the installed qm-json, and by pip, offline."""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import castrelay_trace

from support import BUILD_DIR, PACKAGE_DIR, copy_sample, scratch

# Imports the package from wherever the child's path finds it and converts a trace.
_CHILD = """
import sys, castrelay_trace as ct
print(ct.__file__)
print(ct.find_qm_json())
print(ct.Trace(sys.argv[1]).occurrences)
"""


def clean_environment(**extra):
    """No QM_JSON, no qm-json on PATH, no PYTHONPATH but what is given; the
    tests' own cache."""
    return {"PATH": "/usr/bin:/bin", "PYTHONDONTWRITEBYTECODE": "1", "XDG_CACHE_HOME": os.environ["XDG_CACHE_HOME"],
            **extra}


class InstallTest(unittest.TestCase):
    def test_installed_package_finds_the_installed_qm_json(self):
        work = scratch(self)
        prefix = work / "prefix"
        subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)], check=True,
                       stdout=subprocess.DEVNULL)
        site = os.environ.get("QM_PYTHON_SITE_DIR") or "lib/python%d.%d/dist-packages" % sys.version_info[:2]
        site = prefix / site
        self.assertTrue((site / "castrelay_trace" / "__init__.py").is_file(), sorted(prefix.rglob("castrelay_trace")))
        self.assertTrue((site / "castrelay_trace" / "py.typed").is_file())
        self.assertEqual(list(site.rglob("__pycache__")), [])
        # The build tree's native reader loads that tree's plug-in: an
        # installed package reads through the database.
        self.assertEqual(list(site.rglob("_native*.so")), [])

        trace = copy_sample(work)
        done = subprocess.run([sys.executable, "-c", _CHILD, str(trace)], cwd=work, capture_output=True, text=True,
                              env=clean_environment(PYTHONPATH=str(site)))
        self.assertEqual(done.returncode, 0, done.stderr)
        package, qm_json, count = done.stdout.split("\n")[:3]
        self.assertEqual(Path(package), site / "castrelay_trace" / "__init__.py")
        self.assertEqual(Path(qm_json), (prefix / "bin" / "qm-json").resolve())
        self.assertEqual(count, "1000")

    def test_pip_installs_it_offline_with_debians_setuptools(self):
        work = scratch(self)
        # A copy: pip builds in the source folder and would leave build/ there.
        source = work / "source"
        shutil.copytree(PACKAGE_DIR, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build",
                                                                          "*.egg-info"))
        venv = work / "venv"
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
        python = venv / "bin" / "python"
        subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation",
                        str(source)], check=True, env=clean_environment(PIP_DISABLE_PIP_VERSION_CHECK="1"))
        done = subprocess.run([python, "-c", "import castrelay_trace as ct, os; print(ct.__file__); print(ct.__version__); "
                               "print(os.path.isfile(os.path.join(os.path.dirname(ct.__file__), 'py.typed')))"],
                              cwd=work, capture_output=True, text=True, env=clean_environment())
        self.assertEqual(done.returncode, 0, done.stderr)
        package, version, typed = done.stdout.split("\n")[:3]
        self.assertTrue(Path(package).is_relative_to(venv), package)
        self.assertEqual(version, castrelay_trace.__version__)
        self.assertEqual(typed, "True")


if __name__ == "__main__":
    unittest.main()
