#!/usr/bin/env python3
"""The generators' toolkit: the line layout, writing only what changed, and
the command line.

    PYTHONPATH=tracepoints python3 tests/tracepoints/codegen_test.py
"""

import contextlib
import io
import os
import tempfile
import unittest

import codegen


class Wrap(unittest.TestCase):
    def test_layouts(self):
        wide = [f"const uint64_t argument_{i}" for i in range(8)]
        narrow = [f"int argument_{i}" for i in range(7)]
        long_head = "void " + "x" * 60
        too_long_head = "void " + "x" * 100
        # (head, items, tail, indent, lines)
        cases = [
            ("void f", ["int a", "int b"], ";", "", ["void f(int a, int b);"]),
            # Under the open paren.
            ("void f", wide, ";", "", [
                "void f(const uint64_t argument_0, const uint64_t argument_1, const uint64_t argument_2,",
                "       const uint64_t argument_3, const uint64_t argument_4, const uint64_t argument_5,",
                "       const uint64_t argument_6, const uint64_t argument_7);",
            ]),
            # Under the paren it would take three lines; on lines of their own two.
            (long_head, narrow, " {", "", [
                f"{long_head}(",
                "    int argument_0, int argument_1, int argument_2, int argument_3, int argument_4, int argument_5,",
                "    int argument_6) {",
            ]),
            # Nothing fits after the paren; the indent carries over.
            (too_long_head, ["int a", "int b"], ";", "    ", [f"    {too_long_head}(", "        int a, int b);"]),
        ]
        for head, items, tail, indent, lines in cases:
            with self.subTest(head=head[:12], items=len(items)):
                self.assertEqual(codegen.wrap(head, items, tail, indent), lines)
                self.assertTrue(all(len(line) <= codegen.COLUMNS for line in lines))


class WriteIfChanged(unittest.TestCase):
    def test_writes_only_new_text(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "out.h")
            self.assertTrue(codegen.write_if_changed(path, "one\n"))
            os.utime(path, (1, 1))
            self.assertFalse(codegen.write_if_changed(path, "one\n"))
            self.assertEqual(os.stat(path).st_mtime, 1)
            self.assertTrue(codegen.write_if_changed(path, "two\n"))
            with open(path, encoding="utf-8") as f:
                self.assertEqual(f.read(), "two\n")


class Run(unittest.TestCase):
    @staticmethod
    def outputs(table):
        return {f"{table.provider}.txt": [f"// {codegen.banner(table, __file__)}", f"{len(table.events)} events"]}

    def run_generator(self, argv):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as caught:
            codegen.run(self.outputs, __file__, argv)
            raise SystemExit(0)
        return caught.exception.code, err.getvalue()

    def test_writes_each_output_and_reports_mistakes(self):
        with tempfile.TemporaryDirectory() as d:
            table = os.path.join(d, "demo.table")
            with open(table, "w", encoding="utf-8") as f:
                f.write("provider demo\nrecord DemoA_t a\n    x u8\nevent e DemoA_t\n")
            out = os.path.join(d, "out", "nested")
            self.assertEqual(self.run_generator(["gen", table, out]), (0, ""))
            with open(os.path.join(out, "demo.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "// Generated from demo.table by tests/tracepoints/codegen_test.py; "
                                           "do not edit.\n1 events\n")

            self.assertEqual(self.run_generator(["gen", table]),
                             (2, "usage: tests/tracepoints/codegen_test.py <table> <output directory>\n"))
            with open(table, "a", encoding="utf-8") as f:
                f.write("event e DemoA_t\n")
            self.assertEqual(self.run_generator(["gen", table, out]), (1, f"{table}:5: event 'e' appears twice\n"))


if __name__ == "__main__":
    unittest.main()
