#!/usr/bin/env python3
"""Drafts a session case from what the program prints now, for a developer
to check line by line against debugfs before committing it:
  draft_case.py PROGRAM DISK_NAME WORK NAME [ARGS...] < INPUT_LINES"""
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


program, disk, work, name, *args = sys.argv[1:]
lines = sys.stdin.read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
image = run_sessions.build_disk(disk, pathlib.Path(work))
run = subprocess.run([program, *args, str(image)], input="".join(l + "\n" for l in lines).encode("latin-1"),
                     capture_output=True)
out = run.stdout.split(b"\r\n")
assert out[-1] == b"", "output must end with a line end"
print(f"=== {name}\ndisk: {disk}")
if args:
    print("args: " + " ".join(args))
print("input:")
for line in lines:
    print(line)
print("expect:")
for line in out[:-1]:
    print(escape(line))
print(f"status: {run.returncode}\n")
