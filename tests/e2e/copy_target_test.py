#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Where a copy on the host lands, and what it leaves when it cannot:

  - the program killed in the middle of a copy (SIGTERM, SIGHUP, SIGQUIT,
    SIGKILL) or at its overwrite question (SIGINT, SIGTERM) leaves no
    file at all, the file it was to replace intact, and ends as the
    signal says; again where O_TMPFILE is refused (no_tmpfile), the named
    temporary file's way, SIGKILL aside;
  - DEST a symbolic link (a chain of them, one to another file system,
    a dangling one): the file it leads to gets the bytes and the link
    stays; another hard link of that file keeps the old bytes;
  - DEST in a read-only place (a tmpfs mounted read-only, which root
    cannot write either): "Cannot create" before any question;
  - a tmpfs of 1 MiB with room for the file once but not twice: the old
    file goes first and the copy is made; with room for it in no way (or
    none freed, the old file having another name), "Disk full" at once.

The mounts are made in a mount namespace of the test's own (unshare),
so none outlives it. Every case runs in an empty folder of its own,
whose names are checked after it."""
import argparse
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import copy_test  # noqa: E402
import run_sessions  # noqa: E402
from copy_test import Checks, Disk, same  # noqa: E402

CUTS = 614393  # /text/cuts.txt: 150 pages of tmpfs
LF = b"one\ntwo\nthree\n"


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT dumps none into the folder


def signals(checks, disk, wrapper):
    for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGKILL):
        for named in (False, True):
            if named and ending == signal.SIGKILL:
                continue  # a named file cannot outlive nothing: the reason for O_TMPFILE
            for replacing in (False, True):
                what = (f"{ending.name} during a copy{' over a file' if replacing else ''}"
                        f"{' (no O_TMPFILE)' if named else ''}")
                folder = checks.folder()
                if replacing:
                    (folder / "big.bin").write_bytes(b"old")
                program = subprocess.Popen([*([wrapper] if named else []), disk.program, str(disk.image)],
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=folder,
                                           preexec_fn=no_core)
                program.stdin.write(b"copy /blocks/over4g.bin big.bin\n" + (b"y\n" if replacing else b""))
                program.stdin.flush()
                problems = []
                if not copy_test.wait_for_copy(program.pid, folder):
                    problems.append("no copy under way after 10 s")
                program.send_signal(ending)
                program.communicate(timeout=60)
                if program.returncode != -ending:
                    problems.append(f"exit status {program.returncode}, want {-ending}")
                if replacing and (folder / "big.bin").read_bytes() != b"old":
                    problems.append("big.bin was changed")
                checks.verdict(what, problems, folder, ["big.bin"] if replacing else [])


    # Killed while the question waits, the copy's file already made: in a
    # pipe ^C ends the program there as at the prompt.
    for ending in (signal.SIGINT, signal.SIGTERM):
        for named in (False, True):
            folder = checks.folder()
            (folder / "old.txt").write_bytes(b"old")
            program = subprocess.Popen([*([wrapper] if named else []), disk.program, str(disk.image)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=folder)
            program.stdin.write(b"copy /text/lf.txt old.txt\n")
            program.stdin.flush()
            out = b""
            while not out.endswith(b"(y/n)? ") and (part := os.read(program.stdout.fileno(), 4096)):
                out += part
            program.send_signal(ending)
            program.communicate(timeout=60)
            problems = [] if program.returncode == -ending else [f"exit status {program.returncode}"]
            if (folder / "old.txt").read_bytes() != b"old":
                problems.append("old.txt was changed")
            checks.verdict(f"{ending.name} at the question{' (no O_TMPFILE)' if named else ''}", problems, folder,
                           ["old.txt"])


def mount_tmpfs(where, size="1m", read_only=False):
    where.mkdir(exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(where)], check=True)
    return where


def unmount(where):
    subprocess.run(["umount", str(where)], check=True)


def links(checks, disk):
    # A chain of two links to a file that has another hard link.
    folder = checks.folder()
    (folder / "sub").mkdir()
    (folder / "sub" / "real.txt").write_bytes(b"old")
    os.link(folder / "sub" / "real.txt", folder / "hard.txt")
    os.symlink("sub/real.txt", folder / "link")
    os.symlink("link", folder / "chain")
    run = disk.run(b"copy /text/lf.txt chain\ny\n", folder)
    problems = same(run.stdout, disk.session(b"Overwrite chain (y/n)? 14 bytes copied\r\n"))
    if not (folder / "chain").is_symlink() or not (folder / "link").is_symlink():
        problems.append("a link was replaced")
    if (folder / "sub" / "real.txt").read_bytes() != LF:
        problems.append(f"sub/real.txt holds {(folder / 'sub' / 'real.txt').read_bytes()!r}")
    if (folder / "hard.txt").read_bytes() != b"old":
        problems.append("the other hard link changed")
    if os.listdir(folder / "sub") != ["real.txt"]:
        problems.append(f"sub holds {os.listdir(folder / 'sub')}")
    checks.verdict("DEST a chain of links to a file", problems, folder, ["chain", "hard.txt", "link", "sub"])

    # A link to a file on another file system: the copy is made there.
    folder = checks.folder()
    other = mount_tmpfs(folder / "other")
    (other / "real.txt").write_bytes(b"old")
    os.symlink(str(other / "real.txt"), folder / "far")
    run = disk.run(b"copy /text/lf.txt far\ny\n", folder)
    problems = same(run.stdout, disk.session(b"Overwrite far (y/n)? 14 bytes copied\r\n"))
    if not (folder / "far").is_symlink():
        problems.append("far was replaced")
    if (other / "real.txt").read_bytes() != LF or os.listdir(other) != ["real.txt"]:
        problems.append(f"the other file system holds {os.listdir(other)}")
    unmount(other)
    checks.verdict("DEST a link to another file system", problems, folder, ["far", "other"])

    # A dangling link: the file it names is made, as a write through it would.
    folder = checks.folder()
    (folder / "sub").mkdir()
    os.symlink("sub/made.txt", folder / "dangling")
    run = disk.run(b"copy /text/lf.txt dangling\n", folder)
    problems = same(run.stdout, disk.session(b"14 bytes copied\r\n"))
    if not (folder / "dangling").is_symlink() or (folder / "sub" / "made.txt").read_bytes() != LF:
        problems.append("the link was replaced, or sub/made.txt not made")
    checks.verdict("DEST a dangling link", problems, folder, ["dangling", "sub"])


def read_only(checks, disk):
    # Read-only by its mount: root, whom permission bits do not stop,
    # cannot write it either. No answer is given: a question asked would
    # take the end of input for a no.
    folder = checks.folder()
    place = mount_tmpfs(folder / "ro")
    (place / "old.txt").write_bytes(b"old")
    subprocess.run(["mount", "-o", "remount,ro", str(place)], check=True)
    run = disk.run(b"copy /text/lf.txt ro/old.txt\ncopy /text/lf.txt ro\n", folder)
    problems = same(run.stdout, disk.session(b"Cannot create ro/old.txt\r\n", b"Cannot create ro\r\n"))
    if os.listdir(place) != ["old.txt"] or (place / "old.txt").read_bytes() != b"old":
        problems.append(f"ro holds {os.listdir(place)}")
    unmount(place)
    checks.verdict("DEST in a read-only place", problems, folder, ["ro"])


def room(checks, disk):
    """A tmpfs of 1 MiB (256 pages): `before` its files, then the session;
    `after` what it must hold (None: the file as it was, CUTS: the copy)."""
    cuts = checks.work / "cuts.txt"
    disk.debugfs(f"dump -p /text/cuts.txt {cuts}")
    old, fill = os.urandom(600 << 10), os.urandom(700 << 10)
    cases = [
        # 150 pages, replaced by 150: room for one only.
        ("room for the file once, not twice", {"old.txt": old}, b"copy /text/cuts.txt room/old.txt\ny\n",
         b"Overwrite room/old.txt (y/n)? %d bytes copied\r\n" % CUTS, {"old.txt": CUTS}),
        # 175 pages and 1 held: 150 fit in no way, and nothing is asked.
        ("no room even without the old file", {"fill.bin": fill, "small.txt": b"small"},
         b"copy /text/cuts.txt room/small.txt\n", b"Disk full\r\n", {"fill.bin": None, "small.txt": None}),
        ("no room for a new file", {"fill.bin": fill}, b"copy /text/cuts.txt room/new.txt\n", b"Disk full\r\n",
         {"fill.bin": None}),
        # The old file's other name keeps its pages: removing it frees none.
        ("no room freed by a file with another link", {"old.txt": old, "=other.txt": "old.txt"},
         b"copy /text/cuts.txt room/old.txt\n", b"Disk full\r\n", {"old.txt": None, "other.txt": None}),
    ]
    for what, before, commands, answer, after in cases:
        folder = checks.folder()
        place = mount_tmpfs(folder / "room")
        held = {}
        for name, data in before.items():
            if name.startswith("="):
                os.link(place / data, place / name[1:])
                held[name[1:]] = held[data]
            else:
                (place / name).write_bytes(data)
                held[name] = data
        run = disk.run(commands, folder)
        problems = same(run.stdout, disk.session(answer))
        if sorted(os.listdir(place)) != sorted(after):
            problems.append(f"room holds {sorted(os.listdir(place))}, want {sorted(after)}")
        for name, want in after.items():
            want = cuts.read_bytes() if want == CUTS else held[name]
            if (place / name).is_file() and (place / name).read_bytes() != want:
                problems.append(f"room/{name} is not what it should be")
        unmount(place)
        checks.verdict(what, problems, folder, ["room"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--no-tmpfile", required=True, help="the no_tmpfile wrapper")
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    if os.environ.get("ARDENTINE_OWN_MOUNTS") != "1":
        # Root gets a mount namespace; anyone else a user namespace too.
        user = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
        os.execvpe("unshare", ["unshare", *user, "--mount", "--propagation", "private", sys.executable,
                               __file__, *sys.argv[1:]], dict(os.environ, ARDENTINE_OWN_MOUNTS="1"))
    work = pathlib.Path(options.work).resolve()
    checks = Checks(work / "targets")
    shutil.rmtree(checks.work, ignore_errors=True)
    checks.work.mkdir(parents=True)
    disk = Disk(run_sessions.build_disk("files/ext2", work).resolve(), str(pathlib.Path(options.program).resolve()))
    signals(checks, disk, str(pathlib.Path(options.no_tmpfile).resolve()))
    links(checks, disk)
    read_only(checks, disk)
    room(checks, disk)
    shutil.rmtree(checks.work)
    print(f"copy targets: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
