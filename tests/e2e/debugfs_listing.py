# SPDX-License-Identifier: MIT
"""A directory's listing as the program prints it, made from debugfs's view
of the disk rather than from the program: entry order, names, inode modes,
owners, sizes and change times, formatted here independently. Used by the
oracle test and by sessions whose listings are too long to write out."""
import re
import struct
import subprocess
import time

TYPES = {1: "p", 2: "c", 4: "d", 6: "b", 8: "-", 10: "l", 12: "s"}
LS_LINE = re.compile(rb"^\s*(\d+)\s+([0-7]+)\s+\((\d+)\)\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+\s+\S+ (.*)$")


def mode_text(mode):
    text = TYPES.get(mode >> 12, "?")
    for i, letter in enumerate("rwxrwxrwx"):
        text += letter if mode & (0x100 >> i) else "-"
    return text


def time_text(ctime):
    signed = ctime - (1 << 32) if ctime >= 1 << 31 else ctime
    text = time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(signed + 7200))
    return text.replace("Mon", "Min", 1) if text.startswith("Mon") else text


def partition_offset(image):
    """Where the first partition of the boot record starts, in bytes."""
    with open(image, "rb") as f:
        mbr = f.read(512)
    return struct.unpack_from("<I", mbr, 446 + 8)[0] * 512


def debugfs(image, commands):
    run = subprocess.run(["debugfs", "-f", "-", f"{image}?offset={partition_offset(image)}"],
                         input="\n".join(commands).encode(), capture_output=True, check=True)
    return run.stdout


def listing(image, directory):
    """The lines `ls` prints for `directory`, without their line ends."""
    entries = []
    for line in debugfs(image, [f"ls -l {directory}"]).split(b"\n"):
        m = LS_LINE.match(line)
        if m:
            entries.append((int(m[1]), int(m[2], 8), int(m[4]), int(m[5]), int(m[6]), m[7]))
    stats = debugfs(image, [f"stat <{e[0]}>" for e in entries])
    ctimes = [int(x, 16) for x in re.findall(rb"ctime: 0x([0-9a-f]+)", stats)]
    assert len(ctimes) == len(entries), (directory, len(ctimes), len(entries))
    lines = []
    for (inode, mode, uid, gid, size, name), ctime in zip(entries, ctimes):
        size32 = size & 0xFFFFFFFF
        size32 = size32 - (1 << 32) if size32 >= 1 << 31 else size32
        head = f"{mode_text(mode)}{uid:5d}{gid:5d}{size32:10d} {time_text(ctime)} ".encode()
        lines.append(head + name)
    return lines
