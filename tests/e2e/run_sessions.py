#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Replays the end-to-end sessions: each names one or more disk recipes,
the host program's arguments, the input lines, and the exact output bytes
and exit status expected on each disk. Disks are built once per recipe
text (and the project's mke2fs.conf) into the work folder.

A session file holds cases separated by lines '=== NAME'. Inside a case:
  disk: RECIPE[/VARIANT], ...
                           the disks that the expect: and status: after it
                           hold for: recipe tests/e2e/disks/RECIPE.sh, run
                           with VARIANT; disk: lines in a row make one list;
                           A+B is one run with A as the first BIOS disk and
                           B as the second
  args: ...                extra host options (before the disk)
  input:                   the lines that follow, each sent with LF
  input-raw: TEXT          one Python-escaped byte string, sent as it is
  expect:                  the lines that follow, each expected with CR LF
  status: N                the exit status; ends the input or expect lines
Input and expected lines take the escapes \\xHH, \\r, \\n, \\t and \\\\.

One input may be checked on disks that print different bytes: after the
first disk:/expect:/status:, another disk: line starts the next group,
with its own expect: and status:. Every disk of a case is run with the
same args and input, and must print exactly its group's bytes:

  === listing on two block sizes
  disk: bare/1, bare/odd
  args: --partition-image
  input:
  ls
  expect:
  ...
  status: 0
  disk: bare/2
  expect:
  ...
  status: 0

An expected line may hold {debugfs ls DIR}: the listing of DIR as
debugfs_listing.py makes it from debugfs's view of that disk, one line per
entry, the text before it leading the first line and the text after it
ending the last. A listing too long to write out is checked that way,
byte for byte still.
"""
import argparse
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import debugfs_listing

HERE = pathlib.Path(__file__).resolve().parent
DISKS = HERE / "disks"
MKE2FS_CONFIG = DISKS / "mke2fs.conf"
KEYS = ("disk", "args", "input", "input-raw", "expect", "status")
DEBUGFS_LS = re.compile(rb"\{debugfs ls ([^}]+)\}")


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


class Outcome:
    """What a group of disks must print."""

    def __init__(self, disks):
        self.disks, self.expect, self.status = disks, b"", None

    def expected(self, image):
        """The exact bytes, with each {debugfs ls DIR} made from `image`."""
        def listing(match):
            return b"\r\n".join(debugfs_listing.listing(image, match[1].decode("latin-1")))
        return DEBUGFS_LS.sub(listing, self.expect)


class Case:
    def __init__(self, source, name):
        self.source, self.name = source, name
        self.args, self.input, self.outcomes = [], b"", []

    @property
    def id(self):
        return f"{self.source}::{self.name}"

    def runs(self):
        """(id, disk, outcome) for every disk the case names, in order."""
        return [(f"{self.id} [{disk}]", disk, outcome)
                for outcome in self.outcomes for disk in outcome.disks]


def parse(path):
    cases, case, section = [], None, None
    keys = tuple(key + ":" for key in KEYS)

    def fail(number, why):
        sys.exit(f"{path}:{number}: {why}")

    for number, line in enumerate(path.read_text(encoding="latin-1").splitlines(), 1):
        if line.startswith("=== "):
            case = Case(path.name, line[4:].strip())
            cases.append(case)
            section = None
            continue
        if case is None:
            continue  # the file's own comments
        if section in ("input", "expect") and not line.startswith(keys):
            if section == "input":
                case.input += unescape(line) + b"\n"
            else:
                case.outcomes[-1].expect += unescape(line) + b"\r\n"
            continue
        if line.startswith("#") or not line.strip():
            continue
        key, _, value = line.partition(":")
        value = value.strip()
        last = case.outcomes[-1] if case.outcomes else None
        if key == "disk":
            # Disk lines in a row, or before the first expect:, make one list.
            if last is None or last.status is not None or section == "expect":
                case.outcomes.append(Outcome([]))
            case.outcomes[-1].disks += [d.strip() for d in value.split(",") if d.strip()]
        elif key in ("args", "input", "input-raw") and (len(case.outcomes) > 1 or last and last.expect):
            fail(number, f"{key}: belongs before the first expect: (every disk gets the same)")
        elif key == "args":
            case.args = value.split()
        elif key == "input-raw":
            case.input += unescape(value)
        elif key in ("expect", "status") and (last is None or last.status is not None):
            fail(number, f"{key}: needs a disk: line before it")
        elif key == "status":
            last.status = int(value)
        elif key not in ("input", "expect"):
            fail(number, f"unknown line {line!r}")
        section = key if key in ("input", "expect") else None
    for c in cases:
        disks = [d for o in c.outcomes for d in o.disks]
        if not disks or any(o.status is None or not o.disks for o in c.outcomes):
            sys.exit(f"{path}: case {c.name!r} needs disk: and status: for each expect:")
        if len(set(disks)) != len(disks):
            sys.exit(f"{path}: case {c.name!r} names a disk twice")
    return cases


def all_cases():
    cases = []
    for path in sorted((HERE / "sessions").glob("*.txt")):
        cases += parse(path)
    return cases


def all_runs(pattern=None):
    """(case, run id, disk, outcome) for every case on every disk it names;
    with `pattern`, only the runs whose id (case and disk) holds it."""
    return [(case, run_id, disk, outcome) for case in all_cases() for run_id, disk, outcome in case.runs()
            if not pattern or pattern in run_id]


def build_disk(name, work):
    """Builds disk RECIPE[/VARIANT] once per recipe text and mke2fs.conf;
    returns its path."""
    recipe, _, variant = name.partition("/")
    script = DISKS / f"{recipe}.sh"
    digest = hashlib.sha256(
        (DISKS / "lib.sh").read_bytes() + MKE2FS_CONFIG.read_bytes() + script.read_bytes() + variant.encode()
    ).hexdigest()[:16]
    image = work / "disks" / f"{recipe}-{variant or 'disk'}-{digest}.img"
    if not image.exists():
        scratch = work / "scratch" / f"{recipe}-{variant or 'disk'}"
        scratch.mkdir(parents=True, exist_ok=True)
        image.parent.mkdir(parents=True, exist_ok=True)
        partial = image.with_suffix(".partial")
        command = f'. "{DISKS}/lib.sh"; . "{script}"'
        subprocess.run(["sh", "-c", command, "recipe", str(partial), str(scratch), variant],
                       check=True, cwd=HERE.parent.parent, stdout=sys.stderr,
                       env=dict(os.environ, ARDENTINE_DISKS=str(DISKS)))
        partial.rename(image)
    return image


def build_disks(name, work):
    """The disks of a run, "A+B" naming two."""
    return [build_disk(part, work) for part in name.split("+")]


def show(data):
    return repr(data)[2:-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="run the cases whose id (with the disk's name) holds this text")
    parser.add_argument("--export", help="write each case on each of its disks as JSON here and stop")
    parser.add_argument("--print", action="store_true", help="print what the program wrote")
    options = parser.parse_args()
    work = pathlib.Path(options.work)
    work.mkdir(parents=True, exist_ok=True)
    program = str(pathlib.Path(options.program).resolve())
    runs = all_runs(options.only)

    if options.export:
        exported = [{"id": run_id, "disks": [str(image) for image in build_disks(disk, work)], "args": case.args,
                     "input": case.input.decode("latin-1"), "status": outcome.status}
                    for case, run_id, disk, outcome in runs]
        pathlib.Path(options.export).write_text(json.dumps(exported, indent=1))
        return 0

    passed = failed = 0
    for case, run_id, disk, outcome in runs:
        images = build_disks(disk, work)
        expect = outcome.expected(images[0])
        before = [os.stat(image).st_mtime_ns for image in images]
        # Each run in an empty folder of its own: copy writes there.
        with tempfile.TemporaryDirectory(dir=work) as here:
            run = subprocess.run([program, *case.args, *(str(image.resolve()) for image in images)],
                                 input=case.input, capture_output=True, timeout=60, cwd=here)
            left = sorted(name for name in os.listdir(here) if name.startswith(".ardentine-"))
        problems = [f"temporary files left behind: {left}"] if left else []
        if options.print:
            print(f"--- {run_id}\n{show(run.stdout)}\nstatus {run.returncode}")
        if run.stdout != expect:
            got, want = run.stdout.split(b"\r\n"), expect.split(b"\r\n")
            for i in range(max(len(got), len(want))):
                g = got[i] if i < len(got) else b"<none>"
                w = want[i] if i < len(want) else b"<none>"
                if g != w:
                    problems.append(f"line {i + 1}:\n  got:  {show(g)}\n  want: {show(w)}")
                    break
        if run.returncode != outcome.status:
            problems.append(f"exit status {run.returncode}, want {outcome.status}")
        if [os.stat(image).st_mtime_ns for image in images] != before:
            problems.append("the disk image was modified")
        if problems:
            failed += 1
            print(f"FAIL {run_id}\n" + "\n".join(problems))
            if run.stderr:
                print("  stderr: " + run.stderr.decode(errors="replace")[:2000])
        else:
            passed += 1
    print(f"end-to-end: {passed} passed, {failed} failed ({len(all_cases())} cases)"
          if not options.only else f"end-to-end: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
