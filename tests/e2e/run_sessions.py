#!/usr/bin/env python3
"""Replays the end-to-end sessions: each names a disk recipe, the host
program's arguments, the input lines, and the exact output bytes and exit
status expected. Disks are built once per recipe text (and the project's
mke2fs.conf) into the work folder.

A session file holds cases separated by lines '=== NAME'. Inside a case:
  disk: RECIPE[/VARIANT]   recipe tests/e2e/disks/RECIPE.sh, run with VARIANT
  args: ...                extra host options (before the disk)
  input:                   the lines that follow, each sent with LF
  input-raw: TEXT          one Python-escaped byte string, sent as it is
  expect:                  the lines that follow, each expected with CR LF
  status: N                the exit status; ends the input or expect lines
Input and expected lines take the escapes \\xHH, \\r, \\n, \\t and \\\\.
"""
import argparse
import hashlib
import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
DISKS = HERE / "disks"
MKE2FS_CONFIG = DISKS / "mke2fs.conf"


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


class Case:
    def __init__(self, source, name):
        self.source, self.name = source, name
        self.disk, self.args, self.status = None, [], None
        self.input, self.expect = b"", b""

    @property
    def id(self):
        return f"{self.source}::{self.name}"


def parse(path):
    cases, case, section = [], None, None
    for number, line in enumerate(path.read_text(encoding="latin-1").splitlines(), 1):
        if line.startswith("=== "):
            case = Case(path.name, line[4:].strip())
            cases.append(case)
            section = None
            continue
        if case is None:
            continue  # the file's own comments
        if section in ("input", "expect") and not line.startswith(("status:", "expect:", "input:", "args:", "disk:")):
            if section == "input":
                case.input += unescape(line) + b"\n"
            else:
                case.expect += unescape(line) + b"\r\n"
            continue
        if line.startswith("#") or not line.strip():
            continue
        key, _, value = line.partition(":")
        value = value.strip()
        section = None
        if key == "disk":
            case.disk = value
        elif key == "args":
            case.args = value.split()
        elif key == "status":
            case.status = int(value)
        elif key in ("input", "expect"):
            section = key
        elif key == "input-raw":
            case.input += unescape(value)
        else:
            sys.exit(f"{path}:{number}: unknown line {line!r}")
    for c in cases:
        if c.disk is None or c.status is None:
            sys.exit(f"{path}: case {c.name!r} needs disk: and status:")
    return cases


def all_cases(pattern=None):
    cases = []
    for path in sorted((HERE / "sessions").glob("*.txt")):
        cases += parse(path)
    if pattern:
        cases = [c for c in cases if pattern in c.id]
    return cases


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


def show(data):
    return repr(data)[2:-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="run the cases whose id holds this text")
    parser.add_argument("--export", help="write the cases with their disks as JSON here and stop")
    parser.add_argument("--print", action="store_true", help="print what the program wrote")
    options = parser.parse_args()
    work = pathlib.Path(options.work)
    cases = all_cases(options.only)

    if options.export:
        exported = [{"id": c.id, "disk": str(build_disk(c.disk, work)), "args": c.args,
                     "input": c.input.decode("latin-1"), "status": c.status} for c in cases]
        pathlib.Path(options.export).write_text(json.dumps(exported, indent=1))
        return 0

    passed = failed = 0
    for case in cases:
        image = build_disk(case.disk, work)
        before = os.stat(image).st_mtime_ns
        run = subprocess.run([options.program, *case.args, str(image)], input=case.input,
                             capture_output=True, timeout=60)
        problems = []
        if options.print:
            print(f"--- {case.id}\n{show(run.stdout)}\nstatus {run.returncode}")
        if run.stdout != case.expect:
            got, want = run.stdout.split(b"\r\n"), case.expect.split(b"\r\n")
            for i in range(max(len(got), len(want))):
                g = got[i] if i < len(got) else b"<none>"
                w = want[i] if i < len(want) else b"<none>"
                if g != w:
                    problems.append(f"line {i + 1}:\n  got:  {show(g)}\n  want: {show(w)}")
                    break
        if run.returncode != case.status:
            problems.append(f"exit status {run.returncode}, want {case.status}")
        if os.stat(image).st_mtime_ns != before:
            problems.append("the disk image was modified")
        if problems:
            failed += 1
            print(f"FAIL {case.id}\n" + "\n".join(problems))
            if run.stderr:
                print("  stderr: " + run.stderr.decode(errors="replace")[:2000])
        else:
            passed += 1
    print(f"end-to-end: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
