#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Copies and types every regular file of the file disks with the program
and checks the bytes against debugfs's view of the same file: a copy byte
for byte, type with each LF not after a CR made CR LF and a line end added
after a last byte that is not LF. Then the ways a copy fails on the host (a
short write, a damaged map, ^C, a place it cannot write) and what each
leaves: no temporary file, and an overwritten file as it was.

Every case runs in an empty folder of its own, whose names are checked
after it."""
import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_sessions  # noqa: E402

DISKS = ["files/ext2", "files/ext4"]
PROMPT = b"/dev/hda1/>"
TEMPORARY = ".ardentine-"
TYPE_LIMIT = 2 << 20     # bigger files are copied only
STREAM_LIMIT = 256 << 20  # bigger files are compared by hash, as they stream


class Disk:
    """The disk image and debugfs on its first partition."""

    def __init__(self, image, program):
        self.image, self.program = image, program
        with open(image, "rb") as f:
            start = struct.unpack_from("<I", f.read(512), 446 + 8)[0]
        self.volume = f"{image}?offset={start * 512}"
        # What a session with no command prints: the banner and prompt, then the farewell.
        empty = self.run(b"", tempfile.gettempdir()).stdout
        cut = empty.index(PROMPT) + len(PROMPT)
        self.head, self.tail = empty[:cut], empty[cut:]

    def debugfs(self, request, write=False):
        return subprocess.run(["debugfs", *(["-w"] if write else []), "-R", request, self.volume],
                              check=True, capture_output=True).stdout

    def regular_files(self, directory="/"):
        """(path, size) of every regular file under `directory`."""
        found = []
        for line in self.debugfs(f"ls -p {directory}").decode("latin-1").splitlines():
            fields = line.split("/")
            if len(fields) < 7 or fields[5] in (".", ".."):
                continue
            path = directory.rstrip("/") + "/" + fields[5]
            mode = int(fields[2], 8) & 0o170000
            if mode == 0o040000:
                found += self.regular_files(path)
            elif mode == 0o100000:
                found.append((path, int(fields[6])))
        return found

    def run(self, commands, cwd, **options):
        return subprocess.run([self.program, str(self.image)], input=commands, cwd=cwd,
                              capture_output=True, timeout=120, **options)

    def session(self, *answers):
        """The whole output of a session whose commands print `answers`."""
        return self.head + b"".join(a + PROMPT for a in answers) + self.tail


def typed(data):
    text = re.sub(rb"(?<!\r)\n", b"\r\n", data)
    return text + b"\r\n" if data and not data.endswith(b"\n") else text


def digest(stream):
    h = hashlib.sha256()
    while chunk := stream.read(1 << 20):
        h.update(chunk)
    return h.hexdigest()


class Checks:
    def __init__(self, work):
        self.work, self.passed, self.failed = work, 0, 0

    def folder(self):
        return pathlib.Path(tempfile.mkdtemp(prefix="case-", dir=self.work))

    def verdict(self, what, problems, folder=None, names=()):
        """Records a case; `names`: what `folder` must hold afterwards, exactly."""
        if folder is not None:
            left = sorted(os.listdir(folder))
            if left != sorted(names):
                problems.append(f"the folder holds {left}, want {sorted(names)}")
            shutil.rmtree(folder)
        if problems:
            self.failed += 1
            print(f"FAIL {what}\n  " + "\n  ".join(problems))
        else:
            self.passed += 1


def same(got, want):
    return [] if got == want else [f"got:  {got[-300:]!r}", f"want: {want[-300:]!r}"]


def copy_and_type(checks, disk, path, size):
    folder = checks.folder()
    oracle = checks.work / "oracle.bin"
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        # The big file streams out of debugfs while the program copies it.
        if size > STREAM_LIMIT:
            cat = subprocess.Popen(["debugfs", "-R", f'cat "{path}"', disk.volume],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            want = pool.submit(digest, cat.stdout)
        run = disk.run(f'copy "{path}" copy.bin\n'.encode(), folder)
        problems = same(run.stdout, disk.session(b"%d bytes copied\r\n" % size))
        copied = folder / "copy.bin"
        if size > STREAM_LIMIT:
            with open(copied, "rb") as f:
                if digest(f) != want.result():
                    problems.append("the copy differs from debugfs cat")
            cat.wait()
        else:
            disk.debugfs(f'dump -p "{path}" {oracle}')
            data = oracle.read_bytes()
            if copied.exists() and copied.read_bytes() != data:
                problems.append("the copy differs from debugfs dump")
        if copied.exists():
            problems += kept_time_and_holes(disk, path, copied)
    checks.verdict(f"copy {disk.image.name}:{path}", problems, folder, ["copy.bin"])
    if size <= TYPE_LIMIT:
        folder = checks.folder()
        run = disk.run(f'type "{path}"\n'.encode(), folder)
        checks.verdict(f"type {disk.image.name}:{path}", same(run.stdout, disk.session(typed(data))), folder)


def kept_time_and_holes(disk, path, copied):
    """The copy has the inode's modification time, to the nanosecond, and
    holes where the inode has them: no more room than its blocks (in the
    local file system's units) take."""
    stat = disk.debugfs(f'stat "{path}"').decode("latin-1")
    found = re.search(r"^\s*mtime: 0x([0-9a-f]{8})(?::([0-9a-f]{8}))?", stat, re.M)
    seconds = struct.unpack("<i", bytes.fromhex(found[1])[::-1])[0]
    extra = int(found[2] or "0", 16)
    want = (seconds + ((extra & 3) << 32)) * 10**9 + (extra >> 2)
    problems = []
    local = os.stat(copied)
    if local.st_mtime_ns != want:
        problems.append(f"mtime {local.st_mtime_ns} ns, the inode's {want}")
    blocks = int(re.search(r"Blockcount: (\d+)", stat)[1])  # in 512-byte units
    if local.st_blocks * 512 > 4 * blocks * 512 + 65536:
        problems.append(f"the copy takes {local.st_blocks * 512} bytes, the inode {blocks * 512}: holes filled")
    return problems


def limit_file_size():
    # A write past the limit then fails with EFBIG, as on a full disk.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (100 << 10, 100 << 10))


def wait_for_copy(pid, folder, seconds=10):
    """Until the program `pid` has written bytes of a copy in `folder`: a
    file with no name it holds open (O_TMPFILE), or a named temporary file."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            for name in os.listdir(folder):
                if name.startswith(TEMPORARY) and os.path.getsize(folder / name) > 0:
                    return True
            for fd in os.listdir(f"/proc/{pid}/fd"):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if (link.startswith(f"{os.path.realpath(folder)}/") and link.endswith(" (deleted)")
                        and os.stat(f"/proc/{pid}/fd/{fd}").st_size > 0):
                    return True
        except OSError:  # a file or descriptor gone while looked at
            pass
        time.sleep(0.005)
    return False


def failures(checks, ext2, ext4):
    # A short write: no temporary file, and the file it was to replace intact.
    folder = checks.folder()
    run = ext2.run(b"copy /blocks/double.bin\n", folder, preexec_fn=limit_file_size)
    checks.verdict("a short write", same(run.stdout, ext2.session(b"Disk full\r\n")), folder)
    folder = checks.folder()
    (folder / "keep.bin").write_bytes(b"old")
    run = ext2.run(b"copy /blocks/double.bin keep.bin\ny\n", folder, preexec_fn=limit_file_size)
    problems = same(run.stdout, ext2.session(b"Overwrite keep.bin (y/n)? Disk full\r\n"))
    if (folder / "keep.bin").read_bytes() != b"old":
        problems.append("keep.bin was changed")
    checks.verdict("a short write over an existing file", problems, folder, ["keep.bin"])

    # A copy into a folder, over a file there, keeps that file's permissions.
    folder = checks.folder()
    (folder / "sub").mkdir()
    (folder / "sub" / "lf.txt").write_bytes(b"old")
    os.chmod(folder / "sub" / "lf.txt", 0o600)
    run = ext2.run(b"copy /text/lf.txt sub\ny\n", folder)
    problems = same(run.stdout, ext2.session(b"Overwrite sub/lf.txt (y/n)? 14 bytes copied\r\n"))
    if sorted(os.listdir(folder / "sub")) != ["lf.txt"]:
        problems.append(f"sub holds {sorted(os.listdir(folder / 'sub'))}")
    elif (folder / "sub" / "lf.txt").read_bytes() != b"one\ntwo\nthree\n":
        problems.append("sub/lf.txt is not the file")
    elif os.stat(folder / "sub" / "lf.txt").st_mode & 0o777 != 0o600:
        problems.append(f"sub/lf.txt has mode {os.stat(folder / 'sub' / 'lf.txt').st_mode & 0o777:o}")
    checks.verdict("a copy into a folder, over a file", problems, folder, ["sub"])

    # Places nothing can be written, whoever runs the test.
    folder = checks.folder()
    run = ext2.run(b"copy /text/lf.txt /proc\ncopy /text/lf.txt /dev/null\n", folder)
    checks.verdict("a read-only folder, a device", same(run.stdout, ext2.session(
        b"Cannot create /proc\r\n", b"Cannot create /dev/null\r\n")), folder)

    # A map pointing past the volume, an extent header broken: the command
    # ends, the volume stays usable.
    for disk, path, change in ((ext2, "/blocks/double.bin", "block[IND] 99999999"),
                               (ext4, "/depth1.bin", "block[0] 0")):
        damaged = checks.work / f"damaged-{disk.image.name}"
        shutil.copyfile(disk.image, damaged)
        broken = Disk(damaged, disk.program)
        broken.debugfs(f"sif {path} {change}", write=True)
        folder = checks.folder()
        run = broken.run(f"copy {path}\ncopy /abs x.txt\n".encode() if disk is ext2 else
                         f"copy {path}\ncopy /hello.txt x.txt\n".encode(), folder)
        checks.verdict(f"copy of a damaged {path}", same(run.stdout, broken.session(
            b"Damaged file\r\n", b"%d bytes copied\r\n" % (10 if disk is ext2 else 12))), folder, ["x.txt"])
        damaged.unlink()

    # ^C in the middle of a copy: the partial file goes.
    folder = checks.folder()
    program = subprocess.Popen([ext2.program, str(ext2.image)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, cwd=folder)
    program.stdin.write(b"copy /blocks/over4g.bin big.bin\n")
    program.stdin.flush()
    problems = []
    wait_for_copy(program.pid, folder)
    program.send_signal(signal.SIGINT)
    out, _ = program.communicate(timeout=60)
    problems += same(out, ext2.session(b"^C\r\n"))
    if program.returncode != 0:
        problems.append(f"exit status {program.returncode}")
    checks.verdict("^C during a copy", problems, folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = pathlib.Path(options.work).resolve()
    checks = Checks(work / "copies")
    shutil.rmtree(checks.work, ignore_errors=True)
    checks.work.mkdir(parents=True)
    program = str(pathlib.Path(options.program).resolve())
    disks = {name: Disk(run_sessions.build_disk(name, work).resolve(), program) for name in DISKS}
    for disk in disks.values():
        for path, size in disk.regular_files():
            copy_and_type(checks, disk, path, size)
    failures(checks, disks["files/ext2"], disks["files/ext4"])
    shutil.rmtree(checks.work)
    print(f"copies: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
