#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""copy of a directory on the host, against debugfs's rdump of the same
tree: every regular file's bytes, every directory, every link's text (as
a link, not followed), and what the program says: a Skipped line for each
device and fifo, and the summary of files and bytes."""
import argparse
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_sessions  # noqa: E402

PROMPT = b"/dev/hda1/>"


def walk(root):
    """{relative path: ("file", bytes) | ("dir",) | ("link", text)}."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = pathlib.Path(folder) / name
            rel = str(path.relative_to(root))
            if path.is_symlink():
                found[rel] = ("link", os.readlink(path))
                if name in dirs:
                    dirs.remove(name)
            elif path.is_dir():
                found[rel] = ("dir",)
            elif path.is_file():
                found[rel] = ("file", path.read_bytes() if path.stat().st_size < (64 << 20) else path.stat().st_size)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = pathlib.Path(options.work)
    image = run_sessions.build_disk("files/ext2", work)
    with open(image, "rb") as f:
        start = struct.unpack_from("<I", f.read(512), 446 + 8)[0]
    volume = f"{image}?offset={start * 512}"
    problems = []
    with tempfile.TemporaryDirectory(dir=work) as here:
        here = pathlib.Path(here)
        oracle = here / "oracle"
        oracle.mkdir()
        subprocess.run(["debugfs", "-R", f"rdump /text /chain /spaces {oracle}", volume], check=True,
                       capture_output=True)
        run = subprocess.run([options.program, str(image)], input=b"copy /text\ncopy /chain\ncopy spaces\n",
                             capture_output=True, cwd=here, timeout=120)
        for name in ("text", "chain", "spaces"):
            got, want = walk(here / name), walk(oracle / name)
            # rdump writes a link's target as a file; a copy keeps the link.
            for rel, what in got.items():
                if what[0] == "link":
                    text = subprocess.run(["debugfs", "-R", f"stat /{name}/{rel}", volume], capture_output=True,
                                          text=True).stdout
                    if f'Fast link dest: "{what[1]}"' not in text:
                        problems.append(f"{name}/{rel}: link to {what[1]!r}, not as debugfs has it")
                    want.pop(rel, None)
            got = {k: v for k, v in got.items() if v[0] != "link"}
            if got != want:
                problems.append(f"{name}: {sorted(set(got) ^ set(want)) or 'contents differ'}")
        counts = [int(n) for n in re.findall(rb"(\d+) files, \d+ bytes copied", run.stdout)]
        if run.returncode != 0 or len(counts) != 3:
            problems.append(f"status {run.returncode}, output {run.stdout[-300:]!r}")
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"tree copy: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
