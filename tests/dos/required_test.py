#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The DOS half of the tests cannot go missing unnoticed.

Without g++-multilib (played by a compiler that refuses -m16), a build
with the tests stops at configure time and says what to do, while the
user's build (ARDENTINE_TESTS=OFF) and an explicit ARDENTINE_DOS=OFF go on
without ARDENTIN.COM. Without dosbox on PATH, ctest reports the DOSBox
tests of this build as failed, not skipped.

Usage: required_test.py --source DIR --cxx COMPILER --generator NAME
                        --ctest CTEST --dos-tests BUILD/tests/dos --work DIR
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

OPTIONS = None
DOSBOX_TESTS = ("dos_dosbox", "dos_dosbox_segment_heap", "dos_xms", "dos_copy")


class WithoutMultilib(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(OPTIONS.work).resolve()
        shutil.rmtree(cls.work, ignore_errors=True)
        (cls.work / "bin").mkdir(parents=True)
        cls.cxx = cls.work / "bin" / "c++"
        cls.cxx.write_text("#!/bin/sh\n"
                           "for arg; do [ \"$arg\" = -m16 ] && { echo 'no -m16 here' >&2; exit 1; }; done\n"
                           f"exec '{OPTIONS.cxx}' \"$@\"\n")
        cls.cxx.chmod(0o755)

    def configure(self, *options):
        # One build folder for all three: the compiler is identified once.
        return subprocess.run(["cmake", "-S", OPTIONS.source, "-B", str(self.work / "build"),
                               "-G", OPTIONS.generator, f"-DCMAKE_CXX_COMPILER={self.cxx}", *options],
                              capture_output=True, text=True)

    def test_configure(self):
        with self.subTest("tests on"):
            run = self.configure("-DARDENTINE_TESTS=ON", "-DARDENTINE_DOS=ON")
            self.assertNotEqual(run.returncode, 0, run.stdout)
            self.assertIn("install g++-multilib", run.stderr)
            self.assertIn("-DARDENTINE_DOS=OFF", run.stderr)
        with self.subTest("tests off"):
            run = self.configure("-DARDENTINE_TESTS=OFF", "-DARDENTINE_DOS=ON")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("ARDENTIN.COM not built", run.stdout)
        with self.subTest("DOS off"):
            run = self.configure("-DARDENTINE_TESTS=ON", "-DARDENTINE_DOS=OFF")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertNotIn("dos_dosbox", (self.work / "build/tests/dos/CTestTestfile.cmake").read_text())


def path_without(name, folder):
    """A PATH of one folder with everything this one finds but `name`
    (an interpreter may be a script that needs others, bash say)."""
    folder.mkdir(parents=True)
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        if os.path.isdir(directory):
            for entry in os.listdir(directory):
                if entry != name and not os.path.lexists(folder / entry):
                    (folder / entry).symlink_to(os.path.join(directory, entry))
    return str(folder)


class WithoutDosbox(unittest.TestCase):
    def test_dosbox_tests_fail(self):
        # This build's own DOSBox tests, as ctest runs them, in a folder of
        # their own so that this build's test logs stay as they are.
        work = pathlib.Path(OPTIONS.work).resolve() / "no-dosbox"
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        shutil.copy(pathlib.Path(OPTIONS.dos_tests) / "CTestTestfile.cmake", work)
        path = path_without("dosbox", work / "bin")
        self.assertIsNone(shutil.which("dosbox", path=path))
        run = subprocess.run([OPTIONS.ctest, "-R", "^(" + "|".join(DOSBOX_TESTS) + ")$", "--output-on-failure"],
                             cwd=work, env=dict(os.environ, PATH=path),
                             capture_output=True, text=True, timeout=120)
        self.assertNotEqual(run.returncode, 0, run.stdout)
        count = len(DOSBOX_TESTS)
        self.assertIn(f"0% tests passed, {count} tests failed out of {count}", run.stdout)
        self.assertIn("dosbox not found", run.stdout)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for option in ("--source", "--cxx", "--generator", "--ctest", "--dos-tests", "--work"):
        parser.add_argument(option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
