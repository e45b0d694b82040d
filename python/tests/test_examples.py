"""The examples of README.md and docs/python.md, run as written: fenced
blocks whose info string is "sh example" or "python example", in order, in a
folder that holds examples/castrelay-sample.qmtb as the repository does,
with qm-json, castrelay-tracegen, python3 and the package found as the
README's set-up says."""

import os
import re
import subprocess
import sys
import unittest

from support import PACKAGE_DIR, QM_JSON, SOURCE_DIR, TRACEGEN, copy_sample, scratch

DOCUMENTS = ["README.md", "docs/python.md"]
BLOCK = re.compile(r"^```(sh|python) example\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def examples(document):
    return BLOCK.findall((SOURCE_DIR / document).read_text())


class ExamplesTest(unittest.TestCase):
    def run_examples(self, document):
        work = scratch(self)
        (work / "examples").mkdir()
        copy_sample(work / "examples")
        tools = work / ".tools"
        tools.mkdir()
        # The interpreter that has the packages, and the converter, as `python3` and `qm-json`.
        (tools / "python3").symlink_to(sys.executable)
        (tools / "qm-json").symlink_to(QM_JSON)
        (tools / "castrelay-tracegen").symlink_to(TRACEGEN)
        env = {k: v for k, v in os.environ.items() if k != "QM_JSON"}
        env.update(PATH=f"{tools}{os.pathsep}{os.environ.get('PATH', os.defpath)}", PYTHONPATH=str(PACKAGE_DIR))

        blocks = examples(document)
        self.assertGreater(len(blocks), 0)
        for number, (language, code) in enumerate(blocks, 1):
            with self.subTest(document=document, example=number):
                if language == "sh":
                    command = ["bash", "-euo", "pipefail", "-c", code]
                else:
                    script = work / f"example_{number}.py"
                    script.write_text(code)
                    command = ["python3", script.name]
                done = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True, timeout=180)
                self.assertEqual(done.returncode, 0, f"{code}\n{done.stdout}\n{done.stderr}")
                self.assertNotEqual(done.stdout.strip(), "", code)

    def test_readme_analysis_examples(self):
        blocks = examples("README.md")
        # The README shows SQL, pandas with a Trace and Dask with a fleet's policy.
        self.assertTrue(any(lang == "sh" and "sqlite3 " in code for lang, code in blocks))
        self.assertTrue(any(lang == "python" and "ct.Trace(" in code for lang, code in blocks))
        self.assertTrue(any(lang == "python" and "ct.Fleet(" in code and "on_error=" in code and "client" in code
                            for lang, code in blocks))
        self.run_examples("README.md")

    def test_python_docs_examples(self):
        self.run_examples("docs/python.md")


if __name__ == "__main__":
    unittest.main()
