#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""copy of a directory tree by ARDENTIN.COM under DOSBox, on a volume made
with mke2fs -d, against a model of the tree walked here in debugfs's
on-disk order with DOS names made by the rule of the README:

  - every regular file byte for byte under the name the model gives (a
    valid DOS name uppercased, any other BASE~N.EXT), and exactly the
    folders and files the model has: no temporary file, nothing more;
  - a link to a file copied as that file's bytes; a link to a folder, a
    dangling link, a loop, a fifo and a device skipped;
  - folders past 64 characters of path skipped with all they hold;
  - what it says: "PATH as NAME", "Skipped PATH", "Damaged file PATH" and
    the summary, in that order;
  - a second copy into the same folder: made names get new numbers, kept
    ones meet the question (answered by the end of input);
  - Ctrl-C in the middle of the tree (STOPKEY.COM): "^C", no summary, and
    only whole files left;
  - a floppy that fills up in the middle: "Disk full", the summary, whole
    files only, no cluster lost or written for nothing;
  - 100,000 entries in one folder without XMS, where the walk keeps one
    directory block.

Exit status: 0 when all holds, 1 otherwise (dosbox missing too).
"""
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import copy_test  # noqa: E402
import run_dosbox  # noqa: E402
from big_directory_disk import ENVIRONMENT  # noqa: E402  (mke2fs's settings for the test disks)

REFUSED = set(b' "*+,./:;<=>?[\\]|')
problems = []


def check(condition, what):
    if not condition:
        problems.append(what)
    return condition


def make_source(root):
    def file(rel, data):
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)

    file("top.txt", b"top\r\n")
    file("docs/notes.txt", b"notes\n" * 300)
    file("docs/sub/data.bin", bytes(range(256)) * 40)
    for name in ("My Letter.txt", ".bashrc", "archive.tar.gz", "Long-Name.text", "Long-Name.texts",
                 "many.dots.in.name", "README", "x+y.c", "a.b.c.d"):
        file(f"names/{name}", name.encode() + b"\r\n")
    file(os.fsdecode(b"names/caf\xc3\xa9.txt"), b"coffee\r\n")
    file("hard1", b"two names\r\n")
    os.link(root / "hard1", root / "docs" / "hard2")
    with open(root / "sparse.bin", "wb") as f:
        f.seek(300000)
        f.write(b"after a hole")
    file("damaged.bin", b"d" * 30000)
    (root / "empty").mkdir()
    for rel, text in {"docs/rel": "../top.txt", "abs": "/docs/notes.txt", "chain": "docs/rel",
                      "dirlink": "docs", "dangling": "nowhere", "loop": "loop"}.items():
        os.symlink(text, root / rel)
    os.mkfifo(root / "pipe")
    # Folders of 8 characters a level: C:\T1\HDA1\DEEP is 15 of the 64.
    deep = root / "deep"
    for level in range(1, 9):
        deep = deep / f"level{level:02d}"
        file(str((deep / "f.txt").relative_to(root)), b"%d\r\n" % level)
    big = bytes((i * 7) & 0xFF for i in range(600 * 1024))
    for n in range(1, 4):  # 1.8 MB: more than the floppy holds
        file(f"bigs/big{n}.bin", big[n:] + big[:n])


def build_disk(work):
    source = work / "source"
    if source.exists():
        shutil.rmtree(source)
    make_source(source)
    fs = work / "fs.img"
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", str(source), str(fs), "8M"],
                   check=True, env=ENVIRONMENT)
    subprocess.run(["debugfs", "-w", "-f", "-", str(fs)], input=b"mknod device c 1 3\nsif damaged.bin block[0] 99999999\n",
                   check=True, capture_output=True)
    disk = work / "tree.img"
    size = fs.stat().st_size
    with open(disk, "wb") as f:
        f.truncate(2048 * 512 + size + 2048 * 512)
    subprocess.run(["sfdisk", "-q", "--label", "dos", str(disk)], input=f"start=2048, size={size // 512}, type=83\n",
                   text=True, check=True, capture_output=True)
    subprocess.run(["dd", f"if={fs}", f"of={disk}", "bs=512", "seek=2048", "conv=notrunc", "status=none"], check=True)
    return disk, fs, source


class Volume:
    """What debugfs sees: entries in on-disk order, kinds, link texts."""

    def __init__(self, fs):
        self.fs = fs

    def debugfs(self, command, path, *rest):
        """`command "PATH" REST...`, the path as the disk's bytes."""
        line = command + b' "' + path + b'"' + b"".join(b" " + os.fsencode(r) for r in rest)
        return subprocess.run([b"debugfs", b"-R", line, os.fsencode(self.fs)], capture_output=True).stdout

    def entries(self, path):
        # ls -p: /inode/mode/uid/gid/name/size/ per line, in on-disk order.
        found = []
        for line in self.debugfs(b"ls -p", path).split(b"\n"):
            fields = line.split(b"/")
            if len(fields) >= 7 and fields[1] != b"0" and fields[5] not in (b".", b".."):
                found.append((b"/".join(fields[5:-2]), int(fields[2], 8)))
        return found

    def link(self, path):
        text = self.debugfs(b"stat", path)
        found = re.search(rb'Fast link dest: "(.*)"', text)
        if found:
            return found.group(1)
        out = self.fs.with_suffix(".link")
        self.debugfs(b"dump", path, out)
        return out.read_bytes()

    def dump(self, path):
        out = self.fs.with_suffix(".dump")
        out.unlink(missing_ok=True)
        self.debugfs(b"dump", path, out)
        return out.read_bytes()

    def kind(self, path):
        """(kind, path it leads to) following links as a file reader."""
        for _ in range(41):
            parent, _, name = path.rpartition(b"/")
            mode = dict(self.entries(parent or b"/")).get(name)
            if mode is None:
                return None, path
            if mode >> 12 != 0o12:
                return mode >> 12, path
            text = self.link(path)
            path = os.path.normpath(text if text.startswith(b"/") else parent + b"/" + text)
        return None, path


def valid(name):
    base, dot, extension = name.partition(b".")
    return (1 <= len(base) <= 8 and (not dot or 1 <= len(extension) <= 3) and b"." not in extension
            and all(0x20 < c < 0x7F and c not in REFUSED for c in base + extension))


def made(name, taken):
    """The made name, as the README's rule gives it."""
    name = name.upper().replace(b" ", b"").lstrip(b".")
    base, dot, extension = name.rpartition(b".")
    if not dot:
        base, extension = name, b""
    fix = lambda part: bytes(c if 0x20 < c < 0x7F and c not in REFUSED else ord("_") for c in part)
    base, extension = fix(base.replace(b".", b"")) or b"_", fix(extension[:3])
    for n in range(1, 1000000):
        tail = b"~%d" % n
        candidate = base[:8 - len(tail)] + tail + (b"." + extension if extension else b"")
        if candidate not in taken:
            return candidate


def model(volume, source_path, dos_root, local_root, shown="", taken_before=None):
    """(lines, {local path: bytes}, [folders], files, bytes) of a copy of
    source_path into local_root (a host path, the folder made), whose DOS
    path is dos_root."""
    lines, files, folders = [], {}, [local_root]
    count = [0, 0]
    taken_before = taken_before or {}

    def walk(path, dos, local, shown):
        taken = set(taken_before.get(local, set()))
        for name, mode in volume.entries(path):
            rel = (shown + "/" if shown else "") + name.decode("latin-1")
            full = path.rstrip(b"/") + b"/" + name
            kind, target = mode >> 12, full
            if kind == 0o12:
                kind, target = volume.kind(full)
            if kind not in (0o10, 0o4) or (mode >> 12 == 0o12 and kind != 0o10):
                lines.append(b"Skipped " + rel.encode("latin-1"))
                continue
            if valid(name):
                local_name = name.upper()
            else:
                local_name = made(name, taken)
                lines.append(rel.encode("latin-1") + b" as " + local_name)
            kept = valid(name) and local_name in taken
            taken.add(local_name)
            dos_path, host_path = dos + "\\" + local_name.decode(), local / local_name.decode()
            if kind == 0o4:
                if len(dos_path) - 2 > 64:
                    lines.append(b"Skipped " + rel.encode("latin-1"))
                    continue
                folders.append(host_path)
                walk(full, dos_path, host_path, rel)
            elif kept:
                # The end of input answers the first question, and every
                # later one unasked.
                if not any(line.startswith(b"Overwrite ") for line in lines):
                    lines.append(b"Overwrite " + rel.encode("latin-1") + b" (y/n/a)? ")
                files[host_path] = taken_before[host_path]
            elif name == b"damaged.bin":
                lines.append(b"Damaged file " + rel.encode("latin-1"))
            else:
                files[host_path] = volume.dump(target)
                count[0] += 1
                count[1] += len(files[host_path])

    walk(source_path, dos_root, local_root, shown)
    return lines, files, folders, count


def said(output):
    """The lines of the first command."""
    return output.split(b"/dev/hda1/>")[1].split(b"\r\n")[:-1]


def compare(label, local_root, files, folders):
    got_files = {p for p in local_root.rglob("*") if p.is_file()}
    got_folders = {p for p in local_root.rglob("*") if p.is_dir()} | {local_root}
    check(got_files == set(files), f"{label}: files {sorted(map(str, got_files ^ set(files)))}")
    check(got_folders == set(folders), f"{label}: folders {sorted(map(str, got_folders ^ set(folders)))}")
    for path, data in files.items():
        check(not path.is_file() or path.read_bytes() == data, f"{label}: {path} differs")


def floppy_tree(path, folder):
    """{NAME: bytes} of one folder of the FAT12 floppy's root, and the
    clusters in use that no file holds (copy_test's reader, one level
    down)."""
    image = path.read_bytes()
    fat = image[512:512 + 9 * 512]

    def entry(n):
        v = fat[n * 3 // 2] | fat[n * 3 // 2 + 1] << 8
        return v >> 4 if n & 1 else v & 0xFFF

    held = set()

    def chain(cluster):
        data = bytearray()
        while 2 <= cluster < 0xFF8 and cluster not in held:
            held.add(cluster)
            data += image[(33 + cluster - 2) * 512:(34 + cluster - 2) * 512]
            cluster = entry(cluster)
        return data

    def records(data):
        for at in range(0, len(data), 32):
            record = data[at:at + 32]
            if record[0] == 0:
                return
            if record[0] != 0xE5 and not record[11] & 0x08 and record[0] != ord("."):
                name = (record[:8].decode("latin-1").rstrip() + "." + record[8:11].decode("latin-1").rstrip()).rstrip(".")
                yield name, record[11], struct.unpack_from("<H", record, 26)[0], struct.unpack_from("<I", record, 28)[0]

    files = {}
    for name, attributes, cluster, size in records(image[19 * 512:33 * 512]):
        if name == folder and attributes & 0x10:
            for inner, _, first, length in records(chain(cluster)):
                files[inner] = bytes(chain(first)[:length])
        else:
            chain(cluster)
    lost = [n for n in range(2, 2849) if entry(n) != 0 and n not in held]
    return files, lost


def many(options, work, runs):
    """100,000 entries in one folder, every 1,000th a file and the rest
    fifos, copied without XMS: the walk holds one directory block, not the
    folder's 1.7 MB of entries."""
    disk = work / "fifos100000.img"
    if not disk.exists():
        subprocess.run([sys.executable, str(HERE / "big_directory_disk.py"), "100000", str(disk) + ".partial",
                        str(work / "scratch-fifos"), "1000"], check=True, stdout=subprocess.DEVNULL)
        os.rename(str(disk) + ".partial", disk)
    drive = runs / "many"
    drive.mkdir()
    shutil.copy(options.com, drive / "ARDENTIN.COM")
    (drive / "I0001.TXT").write_bytes(b"copy /big C:\\B\n")
    batch = run_dosbox.batch_step("C:\\ARDENTIN.COM < C:\\I0001.TXT > C:\\O0001.TXT", 1)
    geometry = run_dosbox.plan({"args": [], "disks": [str(disk)]})
    finished = run_dosbox.start_dosbox(options.dosbox, drive, disk, geometry, batch, 300, xms=False)
    out = (drive / "O0001.TXT").read_bytes() if (drive / "O0001.TXT").exists() else b""
    want = b"".join(b"Skipped f%06d\r\n" % i for i in range(100000) if i % 1000) + b"100 files, 0 bytes copied\r\n"
    check(finished and out.split(b"/dev/hda1/>")[1:2] == [want], f"100,000 entries: {out[-300:]!r}")
    names = sorted(p.name for p in (drive / "B").iterdir()) if (drive / "B").is_dir() else []
    check(names == [f"F{i:06d}" for i in range(0, 100000, 1000)], f"100,000 entries: C:\\B holds {len(names)} files")


def main():
    parser = run_dosbox.arguments("stopkey")
    options, work = run_dosbox.options_and_work(parser, "the DOS tree copy")
    runs = work / "runs"
    shutil.rmtree(runs, ignore_errors=True)
    runs.mkdir()
    disk, fs, _ = build_disk(work)
    volume = Volume(fs)
    geometry = run_dosbox.plan({"args": [], "disks": [str(disk)]})
    drive = runs / "c"
    drive.mkdir()
    shutil.copy(options.com, drive / "ARDENTIN.COM")
    shutil.copy(options.stopkey, drive / "STOPKEY.COM")
    floppy = runs / "floppy.img"
    copy_test.make_floppy(floppy)
    sessions = [
        ("T1", "copy /\n", ""),               # the whole volume: C:\T1\HDA1
        ("T2", "copy /names C:\\T2\ncopy /names C:\\T2\n", ""),  # twice into one folder
        ("T3", "copy / OUT\n", "12 INT23"),   # Ctrl-C at the 12th write after the first create
        ("T4", "copy /bigs A:\\\n", ""),      # the floppy fills up
    ]
    batch = [f'imgmount a "{floppy}" -t floppy']
    for n, (folder, commands, stopkey) in enumerate(sessions, 1):
        (drive / folder).mkdir()
        (drive / f"I{n:04d}.TXT").write_bytes(commands.encode())
        if stopkey:
            batch.append(f"C:\\STOPKEY.COM {stopkey}")
        batch += [f"CD \\{folder}"] + run_dosbox.batch_step(f"C:\\ARDENTIN.COM < C:\\I{n:04d}.TXT > C:\\O{n:04d}.TXT", n)
        batch.append("CD \\")
    finished = run_dosbox.start_dosbox(options.dosbox, drive, disk, geometry, batch, 300)
    check(finished, "DOSBox did not finish in time")
    out = [(drive / f"O{n:04d}.TXT").read_bytes() if (drive / f"O{n:04d}.TXT").exists() else b""
           for n in range(1, len(sessions) + 1)]

    # The whole volume.
    lines, files, folders, (count, size) = model(volume, b"/", "C:\\T1\\HDA1", drive / "T1" / "HDA1")
    want = lines + [b"%d files, %d bytes copied" % (count, size)]
    check(said(out[0]) == want, f"whole volume: said\n  {said(out[0])}\nwant\n  {want}")
    compare("whole volume", drive / "T1" / "HDA1", files, folders)

    # Twice into C:\T2: the second copy's made names take new numbers, the
    # kept ones are asked about; the end of input answers.
    first = model(volume, b"/names", "C:\\T2\\NAMES", drive / "T2" / "NAMES")
    taken = {drive / "T2" / "NAMES": {p.name.encode() for p in first[1]}} | first[1]
    second = model(volume, b"/names", "C:\\T2\\NAMES", drive / "T2" / "NAMES", taken_before=taken)
    body = out[1].split(b"/dev/hda1/>")
    check(said(b"/dev/hda1/>" + body[1]) == first[0] + [b"%d files, %d bytes copied" % tuple(first[3])],
          f"first copy into T2: {body[1]!r}")
    check(said(b"/dev/hda1/>" + body[2]) == second[0] + [b"%d files, %d bytes copied" % tuple(second[3])],
          f"second copy into T2: {body[2]!r}, want {second[0]}")
    compare("twice into one folder", drive / "T2" / "NAMES", first[1] | second[1], first[2])

    # Ctrl-C: ^C alone, whole files only.
    lines, files, folders, _ = model(volume, b"/", "C:\\T3\\OUT", drive / "T3" / "OUT")
    stopped = out[2].split(b"/dev/hda1/>")[1]
    check(stopped.endswith(b"\r\n^C\r\n") and b" files, " not in stopped, f"Ctrl-C: {out[2]!r}")
    left = [p for p in (drive / "T3" / "OUT").rglob("*") if p.is_file()]
    check(0 < len(left) < len(files) and all(files.get(p) == p.read_bytes() for p in left),
          f"Ctrl-C: left {sorted(map(str, left))}")

    # The floppy: Disk full, then the summary; whole files, no lost cluster.
    copied, lost = floppy_tree(floppy, "BIGS")
    summary = said(out[3])
    check(len(summary) == 2 and summary[0] == b"Disk full" and summary[1] == b"%d files, %d bytes copied" % (
        len(copied), sum(map(len, copied.values()))), f"floppy: said {summary}")
    check(copied and all(volume.dump(b"/bigs/" + name.lower().encode()) == data for name, data in copied.items()) and not lost,
          f"floppy: {sorted(copied)}, {len(lost)} lost clusters")

    many(options, work, runs)
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"DOS tree copy: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
