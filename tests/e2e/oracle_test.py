#!/usr/bin/env python3
"""Lists directories of real images with the program and checks every line
against debugfs's view of the same disk: entry order, names, inode modes,
owners, sizes and change times, formatted here independently."""
import argparse
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_sessions  # noqa: E402

PARTITION_OFFSET = 2048 * 512  # where the recipes put the file system

# disk recipe -> directories to list
CASES = {
    "nav": ["/", "/modes", "/usr", "/usr/lib"],
    "bigdir": ["/", "/single", "/double"],
    "deleted": ["/d"],
    "groups/2": ["/", "/far"],
    "groups/4": ["/", "/far"],
    "modern/rev1-128": ["/", "/usr/lib", "/many"],
    "modern/rev1-256": ["/", "/usr/lib", "/many"],
    "modern/ext2": ["/", "/usr/lib", "/many"],
    "modern/ext3": ["/", "/usr/lib", "/many"],
    "modern/blocks-64k": ["/", "/usr/lib", "/many"],
    "ext4/1k": ["/", "/usr/lib", "/many"],
    "ext4/4k": ["/", "/usr/lib", "/many"],
    "ext4/4k-no64": ["/", "/usr/lib", "/many"],
    "ext4/meta-bg": ["/", "/usr/lib", "/many"],
    "ext4/recover": ["/", "/usr/lib", "/many"],
    "ext4/deep": ["/", "/frag", "/fill"],
}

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


def debugfs(image, commands):
    run = subprocess.run(["debugfs", "-f", "-", f"{image}?offset={PARTITION_OFFSET}"],
                         input="\n".join(commands).encode(), capture_output=True, check=True)
    return run.stdout


def expected_lines(image, directory):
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


def listed_lines(program, image, directory):
    commands = (f"cd {directory}\n" if directory != "/" else "") + "ls\nexit\n"
    run = subprocess.run([program, str(image)], input=commands.encode(), capture_output=True, timeout=60)
    lines = run.stdout.split(b"\r\n")
    # Banner and report line first; the listing starts after the last prompt before it.
    body = b"\r\n".join(lines[2:])
    body = body[body.rindex(b">", 0, body.index(b"\r\n")) + 1:] if b"\r\n" in body else body
    out = body.split(b"\r\n")
    return out[:-2] if len(out) >= 2 else out  # drop the farewell prompt and line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    passed = failed = 0
    for disk, directories in CASES.items():
        image = run_sessions.build_disk(disk, pathlib.Path(options.work))
        for directory in directories:
            want = expected_lines(image, directory)
            got = listed_lines(options.program, image, directory)
            if got == want and want:
                passed += 1
                continue
            failed += 1
            print(f"FAIL {disk} {directory}: {len(got)} lines listed, debugfs has {len(want)}")
            for i, (g, w) in enumerate(zip(got, want)):
                if g != w:
                    print(f"  line {i + 1}\n  got:  {g!r}\n  want: {w!r}")
                    break
    print(f"oracle: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
