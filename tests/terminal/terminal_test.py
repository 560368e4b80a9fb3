#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program at a terminal: line editing and history when both ends are a
pseudo-terminal, the two markers in UTF-8 when the output is one under a
UTF-8 locale, and the raw bytes everywhere else.

Usage: terminal_test.py --program BUILD/ardentine --work DIR [unittest args]
"""
import argparse
import fcntl
import os
import pathlib
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
import run_sessions  # noqa: E402  (builds the demo disk as the sessions do)

PROGRAM = None
DISK = None
NAMES_DISK = None
LINE_EDITING = True

TRIANGLE, SQUARE = "\u25ba".encode(), "\u25a0".encode()
UP, CTRL_D, CTRL_R = b"\x1b[A", b"\x04", b"\x12"


class Run:
    """The program with stdin and/or stdout on a pseudo-terminal."""

    def __init__(self, locale, stdin_tty=True, stdout_tty=True, term="xterm", disk=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
        env.update(LC_ALL=locale, LANG=locale, TERM=term)
        self.initial_modes = termios.tcgetattr(self.master)
        terminal_fd = 0 if stdin_tty else 1
        self.process = subprocess.Popen(
            [PROGRAM, str(disk or DISK)], env=env, start_new_session=True,
            # the pty becomes the controlling terminal, so ^C is a signal
            preexec_fn=lambda: fcntl.ioctl(terminal_fd, termios.TIOCSCTTY, 0),
            stdin=slave if stdin_tty else subprocess.PIPE,
            stdout=slave if stdout_tty else subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        os.close(slave)
        self.stdout_tty = stdout_tty
        self.screen = b""  # everything the terminal was sent
        self.seen = 0

    def type(self, keys):
        if self.process.stdin:
            self.process.stdin.write(keys)
            self.process.stdin.flush()
        else:
            os.write(self.master, keys)

    def shown(self, text):
        """The bytes as they reach the terminal, whose driver sends LF as CR LF."""
        return text.replace(b"\r\n", b"\r\r\n") if self.stdout_tty else text

    def expect(self, text, timeout=10):
        """Waits until `text` appears on the terminal after what was seen."""
        text = self.shown(text)
        deadline = time.monotonic() + timeout
        while True:
            at = self.screen.find(text, self.seen)
            if at >= 0:
                self.seen = at + len(text)
                return
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                raise AssertionError(f"waited for {text!r}; the terminal got {self.screen!r}")

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:  # the program ended and closed its side
            return False
        self.screen += data
        return bool(data)

    def finish(self):
        """Waits for the end; returns (exit status, the bytes of stdout)."""
        if self.process.stdin:
            self.process.stdin.close()
        piped = None
        if self.process.stdout:
            piped = self.process.stdout.read()
            self.process.stdout.close()
        status = self.process.wait(timeout=10)
        while self._read(0.2):
            pass
        self.final_modes = termios.tcgetattr(self.master)
        os.close(self.master)
        return status, (self.screen if piped is None else piped)


class Markers(unittest.TestCase):
    # name, locale, stdin on the terminal, stdout on the terminal, UTF-8 markers
    CASES = [
        ("terminal, UTF-8 locale", "C.UTF-8", True, True, True),
        ("terminal, C locale", "C", True, True, False),
        ("output into a pipe", "C.UTF-8", True, False, False),
        ("input from a pipe", "C.UTF-8", False, True, True),
    ]

    def test_the_farewell_after_end_of_input(self):
        for name, locale, stdin_tty, stdout_tty, utf8 in self.CASES:
            with self.subTest(name):
                run = Run(locale, stdin_tty, stdout_tty)
                if stdout_tty:
                    run.expect(b"/dev/hda1/>")
                run.type(CTRL_D if stdin_tty else b"")
                status, out = run.finish()
                self.assertEqual(status, 0)
                triangle, square = (TRIANGLE, SQUARE) if utf8 else (b"\x10", b"\xfe")
                start = run.shown(triangle + b" Ardentine <ardentine@example.org>\r\n"
                                  + square + b" Linux partition found /dev/hda1 - 8.00 Mo\r\n"
                                  + b"/dev/hda1/>")
                self.assertTrue(out.startswith(start), out)
                # the line editor echoes the ^D before it ends the input
                self.assertTrue(out.endswith(run.shown(b"\r\n" + square + b" Back to DOS.\r\n")), out)
                if utf8:
                    self.assertNotIn(b"\xfe", out)

    def test_a_pipe_gets_the_same_bytes_as_without_a_terminal(self):
        run = Run("C.UTF-8", stdin_tty=True, stdout_tty=False)
        run.type(b"cd home/guest\rcd docs\rexit\r")
        status, out = run.finish()
        plain = subprocess.run([PROGRAM, str(DISK)], input=b"cd home/guest\ncd docs\nexit\n",
                               capture_output=True)
        self.assertEqual((status, out), (plain.returncode, plain.stdout))


class LineEditing(unittest.TestCase):
    def setUp(self):
        if not LINE_EDITING:
            self.skipTest("built without line editing")

    def test_up_arrow_runs_the_last_line_again(self):
        run = Run("C.UTF-8")
        run.expect(b"/dev/hda1/>")
        run.type(b"cd usr\r")
        run.expect(b"/dev/hda1/usr/>")
        run.type(UP + b"\r")  # cd usr again, from /usr/: there is no /usr/usr
        run.expect(b"cd usr")
        run.expect(b"path not found\r\n")
        run.expect(b"/dev/hda1/usr/>")
        run.type(CTRL_D)
        status, out = run.finish()
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(run.shown(b"\r\n" + SQUARE + b" Back to DOS.\r\n")), out)

    def test_ctrl_r_finds_an_earlier_line(self):
        run = Run("C.UTF-8")
        run.expect(b"/dev/hda1/>")
        for line, prompt in [(b"cd home/guest", b"/dev/hda1/home/guest/>"),
                             (b"ls", b"letter.txt\r\n"),
                             (b"cd /", b"/dev/hda1/>")]:
            run.type(line + b"\r")
            run.expect(prompt)
        run.type(CTRL_R + b"guest")
        run.expect(b"cd home/guest")
        run.type(b"\r")
        run.expect(b"/dev/hda1/home/guest/>")
        run.type(b"exit\r")
        status, out = run.finish()
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(b"exit\r\n" + run.shown(SQUARE + b" Back to DOS.\r\n")), out)

    def test_ctrl_c_ends_the_program_and_gives_the_terminal_back(self):
        run = Run("C.UTF-8")
        run.expect(b"/dev/hda1/>")
        run.type(b"cd us\x03")
        status, _ = run.finish()
        self.assertEqual(status, -signal.SIGINT)
        self.assertEqual(run.final_modes, run.initial_modes)

    def test_a_dumb_terminal_reads_plain_lines(self):
        run = Run("C.UTF-8", term="dumb")
        run.expect(b"/dev/hda1/>")
        run.type(UP + b"\r")  # no editor: the escape sequence is the command
        run.expect(b"Invalide command\r\n")
        run.type(CTRL_D)
        status, _ = run.finish()
        self.assertEqual(status, 0)


class PromptNames(unittest.TestCase):
    """The editor draws the prompt, and bytes the locale has no character
    for are drawn as "?" there (the lines the system prints stay raw)."""
    # locale, link to follow, the prompt as drawn
    CASES = [
        ("C.UTF-8", b"to-utf8", "/dev/hda1/caf\u00e9/>".encode()),
        ("C.UTF-8", b"to-latin1", b"/dev/hda1/caf?/>"),
        ("C", b"to-utf8", b"/dev/hda1/caf??/>"),
        ("C", b"to-latin1", b"/dev/hda1/caf?/>"),
    ]

    def setUp(self):
        if not LINE_EDITING:
            self.skipTest("built without line editing")

    def test_names_the_locale_cannot_show(self):
        for locale, link, prompt in self.CASES:
            with self.subTest(locale=locale, link=link):
                run = Run(locale, disk=NAMES_DISK)
                run.expect(b"/dev/hda1/>")
                run.type(b"cd " + link + b"\r")
                run.expect(b"\r\n" + prompt)
                run.type(b"cd sub\r")
                run.expect(prompt[:-1] + b"sub/>")
                run.type(CTRL_D)
                status, _ = run.finish()
                self.assertEqual(status, 0)


def make_names_disk(work):
    """A disk with a directory named in UTF-8 and one in Latin-1 (caf\xe9),
    a subdirectory in each, and a link to each from the root."""
    tree = work / "names-tree"
    shutil.rmtree(tree, ignore_errors=True)
    for name in ["caf\u00e9".encode(), b"caf\xe9"]:
        os.makedirs(bytes(tree) + b"/" + name + b"/sub")
    os.symlink("caf\u00e9".encode(), bytes(tree) + b"/to-utf8")
    os.symlink(b"caf\xe9", bytes(tree) + b"/to-latin1")
    disk = work / "names.img"
    lib = pathlib.Path(run_sessions.DISKS) / "lib.sh"
    subprocess.run(["sh", "-c", '. "$0"; new_fs "$1" 1024 -r 0 -b 1024 -d "$2"; disk_with "$3" "$1"',
                    str(lib), str(work / "names-fs.img"), str(tree), str(disk)],
                   check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, ARDENTINE_DISKS=str(run_sessions.DISKS)))
    return disk


def main():
    global PROGRAM, DISK, NAMES_DISK, LINE_EDITING
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--without-line-editing", action="store_true")
    options, rest = parser.parse_known_args()
    LINE_EDITING = not options.without_line_editing
    PROGRAM = os.path.abspath(options.program)
    work = pathlib.Path(options.work)
    DISK = run_sessions.build_disk("demo", work)
    NAMES_DISK = make_names_disk(work)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
