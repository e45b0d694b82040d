"""Runs one test module of castrelay_trace, or skips it (exit 77) when a
Python module it needs is missing, unless QM_REQUIRE_PYTHON_STACK is set.

    run.py [--needs MODULE]... TEST_MODULE
"""

import argparse
import importlib
import os
import sys
import unittest

SKIP = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--needs", action="append", default=[])
    parser.add_argument("module")
    args = parser.parse_args()

    missing = []
    for name in args.needs:
        try:
            importlib.import_module(name)
        except ImportError as e:
            missing.append(f"{name} ({e})")
    if missing:
        print(f"{args.module}: {sys.executable} lacks {', '.join(missing)}; "
              "run scripts/install-deps.sh (python3-pandas, python3-dask, python3-distributed)", file=sys.stderr)
        if os.environ.get("QM_REQUIRE_PYTHON_STACK"):
            return 1
        print(f"{args.module}: skipped", file=sys.stderr)
        return SKIP

    here = os.path.dirname(os.path.abspath(__file__))
    package = os.path.dirname(here)
    sys.path[:0] = [here, package]  # the helpers, the package
    # Child processes (Dask workers, the examples) import the same package.
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")]))
    suite = unittest.defaultTestLoader.loadTestsFromName(args.module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
