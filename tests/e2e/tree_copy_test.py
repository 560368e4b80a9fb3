#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""copy of a directory on the host, against the tree the volume was made
from (mke2fs -d) and against debugfs's rdump of it.

The source tree has every kind of entry: nested and empty folders, links
of every kind, a fifo and a device (skipped), names with spaces, leading
and many dots and bytes past 7Fh, a hard-linked pair, a sparse file,
modes and times with nanoseconds, and a file whose extent header is
broken. Its copy must hold every regular file's bytes, every folder, each
link as a link with its text, the modes less the umask, every time, the
hard link as one, the holes as holes, and say exactly what it skipped.
Then: a second copy into the copy (the question, y/n/a and the end of
input), a link in the way of a file (replaced, never followed), a folder
deeper than PATH_MAX (skipped with what is in it), 100,000 entries in one
folder, a disk that fills up mid-tree (a tmpfs, in a mount namespace of
the test's own), and the tmpfs a copy went to unmounting at the prompt.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "dos"))
from big_directory_disk import ENVIRONMENT  # noqa: E402  (mke2fs's settings for the test disks)

UMASK = 0o022
PROMPT = b"/dev/hda1/>"
problems = []


def check(condition, what):
    if not condition:
        problems.append(what)
    return condition


def make_source(root):
    """The tree; returns the names the copy must skip and the damaged one."""
    def file(rel, data, mode=0o644, mtime=None):
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        path.chmod(mode)
        if mtime is not None:
            os.utime(path, ns=(mtime, mtime))

    file("top.txt", b"top\n", 0o600, 1_234_567_890_123_456_789)
    file("docs/notes.txt", b"notes\n" * 100, 0o640, 1_049_522_828_123_456_789)
    file("docs/sub/deep/data.bin", bytes(range(256)) * 400, 0o755)
    file("docs/sub/deep/exec", b"#!/bin/sh\n", 0o4755)
    file("My Letter.txt", b"Dear\n")
    file(".bashrc", b"alias l=ls\n")
    file("archive.tar.gz", b"\x1f\x8b" + b"z" * 5000)
    file("many.dots.in.a.name.txt", b"dots\n")
    file(os.fsdecode(b"caf\xc3\xa9.txt"), b"coffee\n")
    file("zbig.bin", os.urandom(3 << 20))  # what fills the small disk
    file("Long-Name.text", b"one\n")
    file("Long-Name.texts", b"two\n")
    file("old.txt", b"1969\n", 0o444, -86_400 * 365 * 10**9)
    file("future.txt", b"2200\n", 0o644, 7_258_118_400 * 10**9 + 5)
    file("damaged.bin", b"d" * 10000)
    file("hard1", b"shared bytes\n")
    os.link(root / "hard1", root / "docs" / "hard2")
    with open(root / "sparse.bin", "wb") as f:
        f.truncate(64 << 20)
        f.seek(5 << 20)
        f.write(b"island")
        f.seek((64 << 20) - 3)
        f.write(b"end")
    (root / "empty").mkdir()
    file("private/secret", b"mine\n", 0o600)
    file("locked/inside", b"read only\n")
    (root / "private").chmod(0o700)
    (root / "locked").chmod(0o500)
    (root / "empty2" / "inner").mkdir(parents=True)
    links = {"docs/rel": "../top.txt", "abs": "/etc/hostname", "dangling": "nowhere", "dirlink": "docs",
             "loop": "loop", "docs/sub/up": "../../docs/sub", "slow": "s" * 200 + "/x"}
    for rel, text in links.items():
        os.symlink(text, root / rel)
    os.mkfifo(root / "pipe")
    for rel in links:
        os.utime(root / rel, ns=(1_100_000_000_000_000_001, 1_100_000_000_000_000_001), follow_symlinks=False)
    # Folders' times last: what was made in them changed them.
    for folder, time in (("docs/sub/deep", 1_000_000_000_000_000_005), ("docs", 1_300_000_000_000_000_007),
                         ("empty", 1_200_000_000_999_999_999)):
        os.utime(root / folder, ns=(time, time))
    return ["pipe", "device"], "damaged.bin"


def make_volume(source, image, kind):
    options = {"ext4": ["-t", "ext4", "-I", "256"], "ext2": ["-t", "ext2", "-b", "1024", "-I", "256"]}[kind]
    subprocess.run(["mke2fs", "-q", "-F", *options, "-d", str(source), str(image), "96M"], check=True,
                   env=ENVIRONMENT)
    # What mke2fs -d cannot take from a tree made without root: a device;
    # and a file whose first block pointer (ext2) or extent header (ext4)
    # is broken.
    # mke2fs -d keeps whole seconds of 32 bits: nanoseconds and a date
    # past 2106 come from debugfs.
    bad = "0" if kind == "ext4" else "4000000000"
    commands = ["mknod device c 1 3", f"sif damaged.bin block[0] {bad}", "sif top.txt mtime_extra 0x1d6f3454",
                "sif docs mtime_extra 0x1c", "sif dangling mtime_extra 0x10", "sif future.txt mtime_extra 0x16"]
    subprocess.run(["debugfs", "-w", "-f", "-", str(image)], input="\n".join(commands).encode(), check=True,
                   capture_output=True)


def volume_times(image, paths):
    """{path: mtime in nanoseconds} as debugfs reads the inodes."""
    commands = "".join(f'stat "/{rel}"\n' for rel in paths)
    out = subprocess.run(["debugfs", "-f", "-", str(image)], input=commands.encode(), capture_output=True).stdout
    times = {}
    for block in out.decode("utf-8", "surrogateescape").split('debugfs: stat "/')[1:]:
        rel = block.split("\n", 1)[0][:-1]
        found = re.search(r" mtime: 0x([0-9a-f]+)(?::([0-9a-f]+))?", block)
        seconds = int(found.group(1), 16)
        seconds -= (seconds & 0x80000000) << 1
        extra = int(found.group(2) or "0", 16)
        times[rel] = (seconds + ((extra & 3) << 32)) * 10**9 + (extra >> 2)
    return times


def session(program, image, commands, cwd, **options):
    return subprocess.run([program, "--partition-image", str(image)], input=commands, capture_output=True, cwd=cwd,
                          preexec_fn=lambda: os.umask(UMASK), timeout=600, **options)


def entries(root):
    """{relative path: os.lstat result} of everything under root."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = pathlib.Path(folder) / name
            found[str(path.relative_to(root))] = path.lstat()
    return found


def allocated(path):
    return os.lstat(path).st_blocks * 512


def compare_tree(source, copy, image, skipped, damaged, label):
    """The copy against the source, entry by entry, and its times against
    the volume's."""
    want, got = entries(source), entries(copy)
    times = volume_times(image, want)
    absent = set(skipped) | {damaged, "lost+found"}
    for rel, status in want.items():
        if rel in absent:
            check(rel not in got or rel == "lost+found", f"{label}: {rel} copied")
            continue
        mine = got.get(rel)
        if not check(mine is not None, f"{label}: {rel} missing"):
            continue
        src, dst = source / rel, copy / rel
        if os.path.islink(src):
            check(os.path.islink(dst) and os.readlink(dst) == os.readlink(src), f"{label}: {rel} not the same link")
        elif src.is_dir():
            check(dst.is_dir() and not dst.is_symlink(), f"{label}: {rel} not a folder")
            check(mine.st_mode & 0o7777 == status.st_mode & 0o7777 & ~UMASK,
                  f"{label}: folder {rel} mode {mine.st_mode & 0o7777:o}, want {status.st_mode & 0o7777 & ~UMASK:o}")
        else:
            check(dst.read_bytes() == src.read_bytes(), f"{label}: {rel} bytes differ")
            check(mine.st_mode & 0o7777 == status.st_mode & 0o7777 & ~UMASK,
                  f"{label}: {rel} mode {mine.st_mode & 0o7777:o}, want {status.st_mode & 0o7777 & ~UMASK:o}")
            check(allocated(dst) <= max(allocated(src), 4096), f"{label}: {rel} takes {allocated(dst)} bytes")
        check(mine.st_mtime_ns == times[rel], f"{label}: {rel} time {mine.st_mtime_ns}, want {times[rel]}")
    for rel in got:
        check(rel in want or rel == "lost+found", f"{label}: {rel} not in the source")
    # What the times test: nanoseconds, a date past 2106, before 1970.
    check(times["top.txt"] % 10**9 == 123456789 and times["future.txt"] > 2**32 * 10**9 and times["old.txt"] < 0,
          f"{label}: the volume's times are not what the test wants: {times}")
    check(os.lstat(copy / "hard1").st_ino == os.lstat(copy / "docs" / "hard2").st_ino,
          f"{label}: hard1 and docs/hard2 not one file")


def expected_summary(source, skipped, damaged):
    files = [p for p in source.rglob("*") if p.is_file() and not p.is_symlink()]
    kept = [p for p in files if str(p.relative_to(source)) not in {damaged} | set(skipped)]
    return f"{len(kept)} files, {sum(p.stat().st_size for p in kept)} bytes copied".encode()


def against_rdump(image, copy, label):
    """Every regular file debugfs dumps, the copy has with the same bytes."""
    with tempfile.TemporaryDirectory(dir=copy.parent) as oracle:
        subprocess.run(["debugfs", "-R", f"rdump / {oracle}", str(image)], check=True, capture_output=True)
        # rdump names its folder after nothing: the root's entries land in it.
        for path in pathlib.Path(oracle).rglob("*"):
            rel = path.relative_to(oracle)
            if path.is_file() and not path.is_symlink() and rel.parts[0] != "lost+found" and rel.name != "damaged.bin":
                check((copy / rel).read_bytes() == path.read_bytes(), f"{label}: {rel} differs from rdump's")


def whole_tree(program, work, kind):
    source = work / f"source-{kind}"
    skipped, damaged = make_source(source)
    image = work / f"tree-{kind}.img"
    make_volume(source, image, kind)
    run = session(program, image, b"copy / out\n", work)
    copy = work / "out"
    compare_tree(source, copy, image, skipped, damaged, kind)
    against_rdump(image, copy, kind)
    lines = run.stdout.split(PROMPT)[1].split(b"\r\n")
    want = sorted([b"Skipped " + s.encode() for s in skipped] + [b"Damaged file " + damaged.encode()])
    check(sorted(lines[:-2]) == want, f"{kind}: said {lines[:-2]}, want {want}")
    check(lines[-2] == expected_summary(source, skipped, damaged), f"{kind}: summary {lines[-2]!r}")
    check(run.returncode == 0, f"{kind}: status {run.returncode}")
    return source, image, copy


def second_copy(program, work, image, copy):
    """Into the copy again: DEST now exists, so the tree goes inside it
    (out/hda1); then into out itself through its own name, which asks."""
    run = session(program, image, b"copy / out\n", work)
    check(b"Overwrite" not in run.stdout and (copy / "hda1" / "docs" / "notes.txt").exists(),
          f"copy into an existing DEST: {run.stdout[-200:]!r}")
    shutil.rmtree(copy / "hda1")
    (copy / "top.txt").write_bytes(b"mine")
    (copy / "docs" / "notes.txt").write_bytes(b"mine")
    # The order the questions come in is the disk's: answer n to the
    # first, y to the second; the end of input answers the third and
    # every later one unasked.
    run = session(program, image, b"copy /docs out\nn\ny\n", work)
    said = run.stdout.split(PROMPT)[1]
    asked = re.findall(rb"Overwrite ([^ ]+) \(y/n/a\)\? ", said)
    mine = [name for name in asked[:2] if (copy / "docs" / name.decode()).read_bytes() == b"mine"]
    check(len(asked) == 3 and said.endswith(b"? \r\n1 files, 600 bytes copied\r\n") and mine == [b"notes.txt"][:len(mine)],
          f"questions: {said!r}")
    # "a" replaces this one and every later one unasked.
    (copy / "docs" / "notes.txt").write_bytes(b"mine")
    run = session(program, image, b"copy /docs out\na\n", work)
    check(run.stdout.count(b"Overwrite") == 1 and (copy / "docs" / "notes.txt").read_bytes() != b"mine",
          f"a: {run.stdout!r}")


def link_in_the_way(program, work, image):
    """A link where a file is copied is replaced itself when the user
    agrees, and what it leads to stays as it was, whatever the answer."""
    place = work / "way" / "hda1"
    victim = work / "victim"
    victim.write_bytes(b"untouched")
    (place / "docs").mkdir(parents=True)
    os.symlink(victim, place / "top.txt")
    os.symlink(victim, place / "docs" / "notes.txt")
    run = session(program, image, b"copy / way\nn\ny\n", work)
    check(victim.read_bytes() == b"untouched", "a copy went through a link in its way")
    kinds = sorted(os.path.islink(place / rel) for rel in ("top.txt", "docs/notes.txt"))
    check(run.stdout.count(b"Overwrite") == 2 and kinds == [False, True], f"link in the way: {run.stdout[-300:]!r}")
    # A crafted directory that names a link and then a file "dupe": the
    # file meets the link the copy just made, and is skipped.
    crafted = work / "dupe.img"
    shutil.copy(image, crafted)
    subprocess.run(["debugfs", "-w", "-f", "-", str(crafted)], check=True, capture_output=True,
                   input=f"symlink dupe {victim}\nwrite {victim} dupf\n".encode())
    data = bytearray(crafted.read_bytes())
    at = data.find(b"dupf")
    data[at:at + 4] = b"dupe"
    crafted.write_bytes(data)
    run = session(program, crafted, b"copy / crafted\n", work)
    check(victim.read_bytes() == b"untouched" and os.readlink(work / "crafted" / "dupe") == str(victim)
          and b"\r\nSkipped dupe\r\n" in run.stdout, f"a name twice: {run.stdout[-300:]!r}")


def deep(program, work):
    """Folders of 250-character names, deeper than PATH_MAX: each folder
    whose local path does not fit is skipped with all it holds."""
    source = work / "source-deep"
    source.mkdir()
    name = "d" * 250
    here = os.open(source, os.O_RDONLY)
    for level in range(20):
        with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=here), "wb") as f:
            f.write(b"%d\n" % level)
        os.mkdir(name, dir_fd=here)
        inner = os.open(name, os.O_RDONLY, dir_fd=here)
        os.close(here)
        here = inner
    os.close(here)
    image = work / "deep.img"
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-d", str(source), str(image), "8M"], check=True,
                   env=ENVIRONMENT)
    run = session(program, image, b"copy / out-deep\n", work)
    lines = run.stdout.split(PROMPT)[1].split(b"\r\n")
    # out-deep/ is 9 bytes, each level 251 more: 16 levels fit in 4,095.
    fits = (4095 - len("out-deep")) // 251
    shown = "/".join([name] * (fits + 1))
    check(lines[:-2] == [b"Skipped " + shown.encode()], f"deep: said {lines[:-2]!r}")
    check(lines[-2] == f"{fits + 1} files, {sum(len(b'%d' % i) + 1 for i in range(fits + 1))} bytes copied".encode(),
          f"deep: {lines[-2]!r}")


def many(program, work):
    """100,000 entries in one folder (the DOS tests' disk)."""
    image = work / "big100000.img"
    if not image.exists():
        subprocess.run([sys.executable, str(HERE.parent / "dos" / "big_directory_disk.py"), "100000",
                        str(image) + ".partial", str(work / "scratch-big")], check=True, stdout=subprocess.DEVNULL)
        os.rename(str(image) + ".partial", image)
    run = subprocess.run([PROGRAM, str(image)], input=b"copy /big\n", capture_output=True, cwd=work, timeout=600,
                         preexec_fn=lambda: os.umask(UMASK))
    names = os.listdir(work / "big")
    check(len(names) == 100000 and run.stdout.split(PROMPT)[1] == b"100000 files, 0 bytes copied\r\n",
          f"100,000 entries: {len(names)} copied, {run.stdout[-200:]!r}")


def full(program, work, image):
    """A 2 MiB tmpfs: the copy stops at Disk full with the summary, every
    file in it is whole, and no temporary file is left."""
    place = work / "small"
    place.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(place)], check=True)
    try:
        run = session(program, image, b"copy /docs small/docs\ncopy / small/all\n", work)
        lines = run.stdout.split(PROMPT)[2].split(b"\r\n")
        check(lines[-3] == b"Disk full" and re.fullmatch(rb"\d+ files, \d+ bytes copied", lines[-2]),
              f"full: {lines!r}")
        source = work / "source-ext4"
        for path in (place / "all").rglob("*"):
            if path.is_file() and not path.is_symlink():
                rel = path.relative_to(place / "all")
                check(path.read_bytes() == (source / rel).read_bytes(), f"full: {rel} not whole")
        check(not [p for p in place.rglob("*ardentine*")], "full: a temporary file left")
    finally:
        subprocess.run(["umount", str(place)], check=True)


def unmount_at_prompt(program, work, image):
    """Back at the prompt after a tree copy, nothing of the copy is open:
    the file system it went to unmounts while the program waits."""
    place = work / "stick"
    place.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(place)], check=True)
    mounted = True
    child = subprocess.Popen([program, "--partition-image", str(image)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, cwd=work)
    try:
        child.stdin.write(b"copy / stick/all\n")
        child.stdin.flush()
        said = b""
        while not re.search(rb"bytes copied\r\n" + re.escape(PROMPT) + rb"$", said):
            chunk = os.read(child.stdout.fileno(), 4096)
            check(chunk, f"unmount: the program ended: {said[-200:]!r}")
            if not chunk:
                return
            said += chunk
        unmounted = subprocess.run(["umount", str(place)], capture_output=True)
        mounted = unmounted.returncode != 0
        check(not mounted, f"unmount at the prompt: {unmounted.stderr!r}")
    finally:
        child.stdin.close()
        child.wait(timeout=60)
        if mounted:
            subprocess.run(["umount", str(place)], check=True)


def main():
    global PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    if os.geteuid() == 0 and "ARDENTINE_NAMESPACE" not in os.environ:
        # A mount namespace of the test's own, for the tmpfs.
        os.environ["ARDENTINE_NAMESPACE"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv])
    PROGRAM = options.program
    work = pathlib.Path(options.work)
    work.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=work) as here:
        here = pathlib.Path(here)
        for kind in ("ext2", "ext4"):
            folder = here / kind
            folder.mkdir()
            source, image, copy = whole_tree(PROGRAM, folder, kind)
            if kind == "ext4":
                second_copy(PROGRAM, folder, image, copy)
                link_in_the_way(PROGRAM, folder, image)
                if os.geteuid() == 0:
                    full(PROGRAM, folder, image)
                    unmount_at_prompt(PROGRAM, folder, image)
        deep(PROGRAM, here)
        many(PROGRAM, work)
        shutil.rmtree(work / "big", ignore_errors=True)
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"tree copy: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
