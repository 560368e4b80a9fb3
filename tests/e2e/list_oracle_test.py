#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the partition listing (--list) against what sfdisk and blkid say
of the same disks: one line per partition that sfdisk shows (no extended
container), its number, type byte or "gpt", size as printf's %.2f of its
mebibytes; the kind and label blkid finds for an ext2/3/4 volume in it,
with " (refused)" where dumpe2fs names a feature this program documents as
unread."""
import argparse
import json
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_sessions  # noqa: E402

# Each run lists these disks as hda, hdb, ...
RUNS = [
    ["parts/dos", "parts/stick"],
    ["gpt/entry-3", "mbr/logical", "gpt/root-type"],
    ["mbr/slots-2-and-4", "mbr/extended-only", "ext4/4k"],
]
EXTENDED = {"5", "f", "85"}
UNREAD = {"compression", "journal_dev", "dirdata", "inline_data"}


def expected_lines(image, letter):
    table = json.loads(subprocess.run(["sfdisk", "-J", str(image)], capture_output=True, text=True,
                                      check=True).stdout)["partitiontable"]
    lines = []
    for part in table["partitions"]:
        number = int(re.search(r"(\d+)$", part["node"]).group(1))
        kind = "gpt" if table["label"] == "gpt" else part["type"].lower()
        if kind in EXTENDED:
            continue
        line = f"/dev/hd{letter}{number} {kind.zfill(2) if kind != 'gpt' else kind} " \
               f"{part['size'] * 512 / 1048576:.2f} Mo"
        offset, size = part["start"] * 512, part["size"] * 512
        probe = subprocess.run(["blkid", "-p", "-o", "export", "-O", str(offset), "-S", str(size), str(image)],
                               capture_output=True, text=True).stdout
        fields = dict(l.split("=", 1) for l in probe.splitlines() if "=" in l)
        if fields.get("TYPE") in ("ext2", "ext3", "ext4"):
            line += " " + fields["TYPE"]
            header = subprocess.run(["dumpe2fs", "-h", f"{image}?offset={offset}"], capture_output=True,
                                    text=True).stdout
            features = re.search(r"^Filesystem features:\s+(.*)$", header, re.M)
            if features and UNREAD & set(features.group(1).split()):
                line += " (refused)"
            if fields.get("LABEL"):
                line += " " + fields["LABEL"].replace("\\ ", " ")
        lines.append(line.encode())
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = pathlib.Path(options.work)
    passed = failed = 0
    for names in RUNS:
        images = [run_sessions.build_disk(name, work) for name in names]
        want = [b"\x10 Ardentine <ardentine@example.org>"]
        for index, image in enumerate(images):
            want += expected_lines(image, "abcdefgh"[index])
        run = subprocess.run([options.program, "--list", *map(str, images)], capture_output=True, timeout=60)
        got = run.stdout.split(b"\r\n")
        if run.returncode == 0 and got == want + [b""]:
            passed += 1
        else:
            failed += 1
            print(f"FAIL --list {' '.join(names)}: status {run.returncode}")
            for line in sorted(set(got) ^ set(want + [b""])):
                print(f"  {'got ' if line in got else 'want'} {run_sessions.show(line)}")
    print(f"partition listing: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
