#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Where a copy on the host lands, and what it leaves when it cannot:

  - the program killed in the middle of a copy (SIGTERM, SIGHUP, SIGQUIT,
    SIGKILL) leaves no file at all, the file it was to replace intact,
    and ends as the signal says; again where O_TMPFILE is refused
    (no_tmpfile), the named temporary file's way, SIGKILL aside;
  - DEST a symbolic link (a chain of them, one to another file system,
    a dangling one): the file it leads to gets the bytes and the link
    stays; another hard link of that file keeps the old bytes;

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
    shutil.rmtree(checks.work)
    print(f"copy targets: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
