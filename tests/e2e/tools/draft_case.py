#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Drafts a session case from what the program prints now, for a developer
to check line by line against debugfs before committing it:
  draft_case.py PROGRAM DISK[,DISK...] WORK NAME [ARGS...] < INPUT_LINES
With several disks, those that print the same bytes share one expect:
(run_sessions.py's syntax), in the order given."""
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import run_sessions  # noqa: E402


def escape(data):
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append(f"\\x{b:02X}")
    return "".join(out)


program, disks, work, name, *args = sys.argv[1:]
lines = sys.stdin.read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
outcomes = {}  # (output, status) -> disks, in the order first seen
for disk in disks.split(","):
    image = run_sessions.build_disk(disk.strip(), pathlib.Path(work))
    run = subprocess.run([program, *args, str(image)], capture_output=True,
                         input="".join(l + "\n" for l in lines).encode("latin-1"))
    assert run.stdout.endswith(b"\r\n"), f"{disk}: output must end with a line end"
    outcomes.setdefault((run.stdout, run.returncode), []).append(disk.strip())
for n, ((stdout, status), same) in enumerate(outcomes.items()):
    if n == 0:
        print(f"=== {name}\ndisk: {', '.join(same)}")
        if args:
            print("args: " + " ".join(args))
        print("input:")
        for line in lines:
            print(line)
    else:
        print(f"disk: {', '.join(same)}")
    print("expect:")
    for line in stdout.split(b"\r\n")[:-1]:
        print(escape(line))
    print(f"status: {status}")
print()
