#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program at a terminal: line editing and history when both ends are a
pseudo-terminal, the two markers in UTF-8 when the output is one under a
UTF-8 locale, the raw bytes everywhere else, and SIGINT, which stops a
running command and ends the program at a piped prompt.

Usage: terminal_test.py --program BUILD/ardentine --work DIR [unittest args]
"""
import argparse
import fcntl
import os
import pathlib
import re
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
import run_sessions  # noqa: E402  (builds the disks as the sessions do)

PROGRAM = None
DISK = None
NAMES_DISK = None
HOSTILE_DISK = None
BIG_DISK = None
WORK = None
LINE_EDITING = True

TRIANGLE, SQUARE = "\u25ba".encode(), "\u25a0".encode()
UP, CTRL_D, CTRL_R = b"\x1b[A", b"\x04", b"\x12"


class Run:
    """The program with stdin and/or stdout on a pseudo-terminal."""

    def __init__(self, locale, stdin_tty=True, stdout_tty=True, term="xterm", disk=None, cwd=None):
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
            stderr=subprocess.DEVNULL, cwd=cwd)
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
                raise AssertionError(f"waited for {text!r}; the terminal got {self.screen[-4000:]!r}")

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

    def test_ctrl_c_cancels_the_line_and_the_question(self):
        """^C at the prompt: "^C", a line end, a new prompt, the session
        going on; at the question: no, with nothing copied and no "Not
        copied". ^C shows once, whether the editor reads (raw terminal) or
        the terminal's driver does and echoes it itself (dumb)."""
        for term in ["xterm", "dumb"]:
            with self.subTest(term=term):
                folder = WORK / "cancel"
                shutil.rmtree(folder, ignore_errors=True)
                folder.mkdir()
                (folder / "letter.txt").write_bytes(b"old")
                run = Run("C.UTF-8", term=term, cwd=folder)
                run.expect(b"/dev/hda1/>")
                run.type(b"cd us")
                run.expect(b"cd us")
                run.type(b"\x03")
                run.expect(b"^C\r\n/dev/hda1/>")
                run.type(b"cd home/guest\r")  # nothing of "cd us" is left
                run.expect(b"/dev/hda1/home/guest/>")
                run.type(b"copy letter.txt\r")
                run.expect(b"Overwrite letter.txt (y/n)? ")
                run.type(b"\x03")
                run.expect(b"^C\r\n/dev/hda1/home/guest/>")
                run.type(b"exit\r")
                status, out = run.finish()
                self.assertEqual(status, 0)
                self.assertEqual(out.count(b"^C"), 2, out)
                self.assertNotIn(b"Not copied", out)
                self.assertEqual((folder / "letter.txt").read_bytes(), b"old")
                self.assertEqual(run.final_modes, run.initial_modes)

    def test_the_answer_is_not_history_and_end_of_input_at_the_question(self):
        folder = WORK / "answer"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        (folder / "letter.txt").write_bytes(b"old")
        run = Run("C.UTF-8", cwd=folder)
        run.expect(b"/dev/hda1/>")
        run.type(b"cd home/guest\r")
        run.expect(b"/dev/hda1/home/guest/>")
        run.type(b"copy letter.txt\r")
        run.expect(b"(y/n)? ")
        run.type(b"n\r")
        run.expect(b"Not copied\r\n/dev/hda1/home/guest/>")
        run.type(UP + b"\r")  # the copy, not its answer
        run.expect(b"copy letter.txt")
        run.expect(b"(y/n)? ")
        run.type(CTRL_D)  # the end of input answers no, on a line of its own
        run.expect(b"\r\nNot copied\r\n/dev/hda1/home/guest/>")
        run.type(CTRL_D)
        status, out = run.finish()
        self.assertEqual(status, 0)
        self.assertNotIn(b"? Not copied", out)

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


class HostileNames(unittest.TestCase):
    """Names and link texts that hold escape sequences, CR and LF show each
    control byte as "?" on a terminal, in the listing, cd's "->" line, its
    answer and the prompt; into a pipe the bytes stay exact."""
    SESSION = b"ls\ncd jump\ncd\n"

    def test_on_a_terminal_and_into_a_pipe(self):
        run = Run("C.UTF-8", stdin_tty=False, disk=HOSTILE_DISK)
        run.type(self.SESSION)
        status, screen = run.finish()
        self.assertEqual(status, 0)
        for shown in [b" ?]0;PWN??[2J!!!\r\r\n", b" a??b?x.txt\r\r\n", b" d?ir\r\r\n",
                      b"->d?ir\r\r\n/dev/hda1/d?ir/>/d?ir/\r\r\n"]:
            self.assertIn(shown, screen)
        for raw in [b"\x1b", b"\x07", b"a\r\nb"]:
            self.assertNotIn(raw, screen)
        piped = subprocess.run([PROGRAM, str(HOSTILE_DISK)], input=self.SESSION, capture_output=True).stdout
        for raw in [b" \x1b]0;PWN\x07\x1b[2J!!!\r\n", b" a\r\nb\rx.txt\r\n", b"->d\x1bir\r\n/dev/hda1/d\x1bir/>"]:
            self.assertIn(raw, piped)

    def test_the_prompt_the_editor_draws(self):
        if not LINE_EDITING:
            self.skipTest("built without line editing")
        run = Run("C.UTF-8", disk=HOSTILE_DISK)
        run.expect(b"/dev/hda1/>")
        run.type(b"cd jump\r")
        run.expect(b"->d?ir\r\n")
        run.expect(b"/dev/hda1/d?ir/>")
        run.type(CTRL_D)
        status, screen = run.finish()
        self.assertEqual(status, 0)
        self.assertNotIn(b"d\x1bir", screen)


class Interrupt(unittest.TestCase):
    """SIGINT while a command runs stops it: "^C", a line end and the
    prompt, nothing of a copy left behind. The process is signalled itself
    (stdin is a pipe, so no terminal sends it). type and ls cannot finish
    while their output waits for the terminal to be read, and a copy is
    held stopped (SIGSTOP) while it is seen unfinished, so no signal can
    come too late."""

    def setUp(self):
        self.folder = WORK / "interrupt"
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir()

    def start(self):
        run = Run("C.UTF-8", stdin_tty=False, disk=BIG_DISK, cwd=self.folder)
        run.expect(b"/dev/hda1/>")
        return run

    def leftovers(self):
        return sorted(p.name for p in self.folder.iterdir())

    def end(self, run):
        run.type(b"exit\n")
        status, out = run.finish()
        self.assertEqual(status, 0)
        return out

    def test_sigint_stops_type_and_ls(self):
        for before, command, started, prompt in [
                (None, b"type lines.txt", b"line 000100 ", b"/dev/hda1/>"),
                (b"cd many", b"ls", b" file-00100\r\n", b"/dev/hda1/many/>")]:
            with self.subTest(command.decode()):
                run = self.start()
                if before:
                    run.type(before + b"\n")
                    run.expect(prompt)
                run.type(command + b"\n")
                run.expect(started)
                os.kill(run.process.pid, signal.SIGINT)
                run.expect(b"^C\r\n" + prompt)
                run.type(b"help\n")  # the next command runs as ever
                run.expect(b" help,dir/ls,cd,type/cat,copy/cp,part,exit\r\n" + prompt)
                out = self.end(run)
                # the rest of the 8 MiB file (or 5,000-line listing) never came
                self.assertLess(len(out), 2 << 20)
                self.assertNotIn(b"line 099999", out)
                self.assertNotIn(b"file-04999", out)
                self.assertEqual(out.count(b"^C"), 1)

    def test_sigint_stops_a_copy_and_leaves_nothing(self):
        for destination in [b"", b" copy.bin"]:
            with self.subTest(destination=destination.decode()):
                run = self.start()
                name = (destination.strip() or b"data.bin").decode()
                for attempt in range(20):
                    run.type(b"copy data.bin" + destination + b"\n")
                    if self.stop_while_copying(run, name):
                        break
                    # it finished before it could be caught: again
                    run.expect(b" bytes copied\r\n/dev/hda1/>")
                    (self.folder / name).unlink()
                else:
                    self.fail("no copy was ever seen running")
                run.expect(b"^C\r\n/dev/hda1/>")
                self.assertEqual(self.leftovers(), [])
                self.end(run)
                self.assertEqual(self.leftovers(), [])

    def copying(self, pid):
        """The copy's file is there: a named temporary file, or one with no
        name yet (O_TMPFILE) that the program holds open."""
        if any(p.startswith(".ardentine-") for p in self.leftovers()):
            return True
        try:
            return any(os.readlink(f"/proc/{pid}/fd/{fd}").startswith(f"{os.path.realpath(self.folder)}/")
                       and os.readlink(f"/proc/{pid}/fd/{fd}").endswith(" (deleted)")
                       for fd in os.listdir(f"/proc/{pid}/fd"))
        except OSError:  # a descriptor closed while looked at
            return False

    def stop_while_copying(self, run, name):
        """Waits for the copy's temporary file; with the process stopped,
        signals it if the copy is still unfinished. False if it finished."""
        pid = run.process.pid
        deadline = time.monotonic() + 10
        while not self.copying(pid):
            if (self.folder / name).exists():
                return False
            self.assertLess(time.monotonic(), deadline, "the copy never started")
            time.sleep(0.0005)
        os.kill(pid, signal.SIGSTOP)
        while pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "T":
            time.sleep(0.001)
        running = not (self.folder / name).exists() and self.copying(pid)
        if running:
            os.kill(pid, signal.SIGINT)  # delivered as the process goes on
        os.kill(pid, signal.SIGCONT)
        return running

    def test_ctrl_c_typed_during_type_ends_its_output_there(self):
        """^C typed while type's or ls's output waits for the terminal: the
        terminal echoes ^C after what it was already given, and nothing more
        follows, not even the line ls had under way: the line end and the
        prompt."""
        for term, before, command, started, prompt, last in [
                ("xterm", None, b"type lines.txt", b"line 000100 ", b"/dev/hda1/>", b"line 099999"),
                ("dumb", None, b"type lines.txt", b"line 000100 ", b"/dev/hda1/>", b"line 099999"),
                ("xterm", b"cd many", b"ls", b" file-00100\r\n", b"/dev/hda1/many/>", b"file-04999")]:
            with self.subTest(term=term, command=command.decode()):
                run = Run("C.UTF-8", term=term, disk=BIG_DISK, cwd=self.folder)
                run.expect(b"/dev/hda1/>")
                if before:
                    run.type(before + b"\r")
                    run.expect(prompt)
                run.type(command + b"\r")
                run.expect(started)
                time.sleep(0.3)  # unread, the output fills the terminal: the program waits in a write
                run.type(b"\x03")
                run.expect(b"^C")
                run.expect(prompt)
                run.type(b"exit\r")
                status, out = run.finish()
                self.assertEqual(status, 0)
                self.assertEqual(out.count(b"^C"), 1, out[-300:])
                self.assertEqual(out[out.index(b"^C"):][:len(b"^C\r\r\n" + prompt)], b"^C\r\r\n" + prompt,
                                 out[-300:])
                self.assertNotIn(last, out)

    def test_ctrl_c_typed_during_a_copy_with_its_progress_line(self):
        """^C typed on the terminal: its driver echoes it after the progress
        line; what the screen keeps is one "^C" on a line of its own, with
        nothing of the progress line beside it."""
        for attempt in range(20):
            shutil.rmtree(self.folder)
            self.folder.mkdir()
            run = Run("C.UTF-8", disk=BIG_DISK, cwd=self.folder)
            run.expect(b"/dev/hda1/>")
            run.type(b"copy data.bin\r")
            pid = run.process.pid
            deadline = time.monotonic() + 10
            while not self.copying(pid) and not (self.folder / "data.bin").exists():
                self.assertLess(time.monotonic(), deadline, "the copy never started")
                time.sleep(0.0005)
            stop(pid)
            time.sleep(1.1)  # long enough for the progress line
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.003)
            stop(pid)
            while run._read(0.05):
                pass
            caught = b"%" in run.screen and not (self.folder / "data.bin").exists()
            if caught:
                run.type(b"\x03")  # the process is stopped: the signal waits
            os.kill(pid, signal.SIGCONT)
            if caught:
                break
            run.type(b"exit\r")
            run.finish()
        else:
            self.fail("no progress line was ever seen")
        run.expect(b"/dev/hda1/>")
        run.type(b"exit\r")
        status, out = run.finish()
        self.assertEqual(status, 0)
        lines = screen_lines(out)
        at = next(i for i, line in enumerate(lines) if line.endswith(b"copy data.bin"))
        self.assertEqual(lines[at + 1:at + 3], [b"^C", b"/dev/hda1/>exit"], lines)
        self.assertEqual(self.leftovers(), [])

    def test_sigint_at_a_piped_prompt_ends_the_program(self):
        run = self.start()
        os.kill(run.process.pid, signal.SIGINT)
        self.assertEqual(run.process.wait(timeout=10), -signal.SIGINT)
        status, _ = run.finish()
        self.assertEqual(status, -signal.SIGINT)


def stop(pid):
    os.kill(pid, signal.SIGSTOP)
    while pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "T":
        time.sleep(0.001)


def screen_lines(data):
    """The lines a terminal shows for `data`, trailing blanks cut: text
    written over at CR, BS back one column, LF down one line; escape
    sequences (the editor's) left out."""
    data = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data)
    lines, row, column = [bytearray()], 0, 0
    for byte in data:
        if byte == 13:
            column = 0
        elif byte == 10:
            row += 1
            if row == len(lines):
                lines.append(bytearray())
        elif byte == 8:
            column = max(column - 1, 0)
        else:
            line = lines[row]
            line.extend(b" " * max(column + 1 - len(line), 0))
            line[column] = byte
            column += 1
    return [bytes(line).rstrip(b" ") for line in lines]


def main():
    global PROGRAM, DISK, NAMES_DISK, HOSTILE_DISK, BIG_DISK, WORK, LINE_EDITING
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--without-line-editing", action="store_true")
    options, rest = parser.parse_known_args()
    LINE_EDITING = not options.without_line_editing
    PROGRAM = os.path.abspath(options.program)
    WORK = pathlib.Path(options.work).resolve()
    # The recipes' disks, each built once and kept (tests/e2e/disks).
    DISK = run_sessions.build_disk("demo", WORK)
    NAMES_DISK = run_sessions.build_disk("terminal/names", WORK)
    HOSTILE_DISK = run_sessions.build_disk("terminal/hostile", WORK)
    BIG_DISK = run_sessions.build_disk("terminal/big", WORK)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
