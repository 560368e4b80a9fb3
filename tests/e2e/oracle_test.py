#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists directories of real images with the program and checks every line
against debugfs's view of the same disk (debugfs_listing.py): entry order,
names, inode modes, owners, sizes and change times."""
import argparse
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import debugfs_listing  # noqa: E402
import run_sessions  # noqa: E402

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
    "ext4/bigalloc-1k": ["/", "/usr/lib", "/many"],
    "ext4/bigalloc-meta-bg": ["/", "/usr/lib", "/many"],
    "ext4/recover": ["/", "/usr/lib", "/many"],
    "ext4/deep": ["/", "/frag", "/fill"],
}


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
            want = debugfs_listing.listing(image, directory)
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
