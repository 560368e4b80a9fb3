#!/usr/bin/env python3
"""The host program's own command line: a wrong one, or a disk that cannot
be opened, gives one message on stderr, exit status 2 and nothing on stdout."""
import argparse
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_sessions  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    disk = str(run_sessions.build_disk("nav", pathlib.Path(options.work)))
    refused = [
        [],
        ["/nonexistent/disk.img"],
        ["/"],
        ["--bogus", disk],
        ["--geometry", disk],
        ["--geometry", "16", disk],
        ["--geometry", "0,63", disk],
        ["--geometry", "257,63", disk],
        ["--geometry", "16,64", disk],
        ["--geometry", "16,63x", disk],
        [disk, disk],
    ]
    accepted = [
        (["--geometry", "16,63", disk], b"/dev/hda1/>"),
        (["--geometry=16,63", "--chs-only", disk], b"/dev/hda1/>"),
        (["--", disk], b"/dev/hda1/>"),
        (["--help"], b"Usage: ardentine"),
        (["--version"], b"ardentine "),
    ]
    passed = failed = 0
    # A bare file system without --partition-image gets a hint on stderr.
    bare = str(run_sessions.build_disk("bare/1", pathlib.Path(options.work)))
    for args, hinted in (([bare], True), (["--partition-image", bare], False), ([disk], False)):
        run = subprocess.run([options.program, *args], input=b"exit\n", capture_output=True, timeout=30)
        if (b"--partition-image" in run.stderr) == hinted and run.stderr.count(b"\n") <= 1:
            passed += 1
        else:
            failed += 1
            print(f"FAIL hint for {args}: stderr {run.stderr!r}")
    for args in refused:
        run = subprocess.run([options.program, *args], input=b"exit\n", capture_output=True, timeout=30)
        lines = run.stderr.decode(errors="replace").strip().splitlines()
        if run.returncode == 2 and run.stdout == b"" and lines and lines[0].startswith("ardentine: "):
            passed += 1
        else:
            failed += 1
            print(f"FAIL {args}: status {run.returncode}, stdout {run.stdout[:80]!r}, stderr {run.stderr[:200]!r}")
    for args, wanted in accepted:
        run = subprocess.run([options.program, *args], input=b"exit\n", capture_output=True, timeout=30)
        if run.returncode == 0 and wanted in run.stdout:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {args}: status {run.returncode}, stdout {run.stdout[:200]!r}")
    print(f"command line: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
