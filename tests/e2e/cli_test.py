#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The host program's own command line: a wrong one, or a disk that cannot
be opened, gives its message on stderr, exit status 2 and nothing on
stdout; options may come before or after DISK, spelled out in full."""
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
    work = pathlib.Path(options.work).resolve()
    program = str(pathlib.Path(options.program).absolute())
    disk = str(run_sessions.build_disk("nav", work))
    # A directory where "-" names the disk: "-" is a DISK like any other.
    here = work / "cli"
    here.mkdir(parents=True, exist_ok=True)
    dash = here / "-"
    if not dash.is_symlink():
        dash.symlink_to(disk)
    geometry = "bad geometry (HEADS 1-256, SECTORS 0-63): "
    # A wrong command line: this message, then the pointer to --help.
    usage_errors = [
        ([], "no DISK given"),
        (["--"], "no DISK given"),
        (["--bogus", disk], "unknown option --bogus"),
        (["-x", disk], "unknown option -x"),
        (["-xyz", disk], "unknown option -xyz"),
        (["---", disk], "unknown option ---"),
        # Only whole option names, no abbreviations.
        (["--geom", "16,63", disk], "unknown option --geom"),
        (["--geom=16,63", disk], "unknown option --geom=16,63"),
        (["--geom"], "unknown option --geom"),
        (["--vers"], "unknown option --vers"),
        (["--help=x"], "unknown option --help=x"),
        (["--geometry"], "--geometry needs HEADS,SECTORS"),
        ([disk, "--geometry"], "--geometry needs HEADS,SECTORS"),
        (["--geometry", disk], geometry + disk),
        (["--geometry", "16", disk], geometry + "16"),
        (["--geometry", "0,63", disk], geometry + "0,63"),
        (["--geometry", "257,63", disk], geometry + "257,63"),
        (["--geometry", "16,64", disk], geometry + "16,64"),
        (["--geometry", "16,63x", disk], geometry + "16,63x"),
        (["--geometry=", disk], geometry),
        # The value is the next argument, whatever it looks like.
        (["--geometry", "--chs-only", disk], geometry + "--chs-only"),
        ([disk] * 9, "more than 8 DISKs: " + disk),
        # Judged left to right; after "--" every argument is a DISK.
        ([disk] * 9 + ["--bogus"], "more than 8 DISKs: " + disk),
        ([disk, disk, "--bogus"], "unknown option --bogus"),
        (["--device", disk], "no DISK given"),
        (["--device", "hda1", "--device", "hdb1", disk], "more than one DEVICE: hdb1"),
        ([disk, "--device"], "--device needs DEVICE"),
        (["--dev", "hda1", disk], "unknown option --dev"),
        (["--list", "--device", "hda1", disk], "--list takes no --device"),
    ]
    # A DISK that cannot be opened: one line, starting so.
    open_errors = [
        (["/nonexistent/disk.img"], "cannot open /nonexistent/disk.img: No such file or directory"),
        (["/"], "cannot open /: "),
        (["--", "--help"], "cannot open --help: "),
        (["--", disk, "--bogus"], "cannot open --bogus: "),
    ]
    accepted = [
        (["--geometry", "16,63", disk], b"/dev/hda1/>"),
        (["--geometry=16,63", "--chs-only", disk], b"/dev/hda1/>"),
        ([disk, "--chs-only", "--geometry", "16,63"], b"/dev/hda1/>"),
        (["--", disk], b"/dev/hda1/>"),
        (["-"], b"/dev/hda1/>"),
        (["--help"], b"Usage: ardentine"),
        # Acted on where it stands: what follows is not looked at.
        (["--help", "--bogus"], b"Usage: ardentine"),
        (["--version"], b"\nLicense: MIT "),
        ([disk, disk, "--device", "HDB1"], b"/dev/hdb1/>"),
        (["--list", disk, disk], b"\r\n/dev/hdb1 83 "),
    ]
    passed = failed = 0
    # A bare file system without --partition-image gets a hint on stderr.
    bare = str(run_sessions.build_disk("bare/1", work))
    for args, hinted in (([bare], True), (["--partition-image", bare], False), ([disk], False)):
        run = subprocess.run([program, *args], input=b"exit\n", capture_output=True, timeout=30)
        if (b"--partition-image" in run.stderr) == hinted and run.stderr.count(b"\n") <= 1:
            passed += 1
        else:
            failed += 1
            print(f"FAIL hint for {args}: stderr {run.stderr!r}")
    # A volume refused for features it uses: the refusal on stdout as ever,
    # and on stderr the features by name (or value).
    for recipe, named in (("corrupt/incompat-0x8000", "inline_data"), ("corrupt/incompat-0x1000", "dirdata"),
                          ("corrupt/incompat-0x1", "compression"),
                          ("corrupt/incompat-0x80000000", "0x80000000")):
        image = str(run_sessions.build_disk(recipe, work))
        run = subprocess.run([program, image], input=b"exit\n", capture_output=True, timeout=30)
        want = f"ardentine: /dev/hda1 uses features this program does not read: {named}\n".encode()
        if run.returncode == 1 and run.stdout.endswith(b"\xfe Invalide Linux partition /dev/hda1\r\n") and \
                run.stderr == want:
            passed += 1
        else:
            failed += 1
            print(f"FAIL refused {recipe}: status {run.returncode}, stdout {run.stdout[-60:]!r}, stderr {run.stderr!r}")
    hint = "\nTry 'ardentine --help' for more information.\n"
    refused = [(args, f"ardentine: {message}{hint}", True) for args, message in usage_errors]
    refused += [(args, f"ardentine: {message}", False) for args, message in open_errors]
    for args, wanted, whole in refused:
        run = subprocess.run([program, *args], input=b"exit\n", capture_output=True, timeout=30, cwd=here)
        stderr = run.stderr.decode(errors="replace")
        if whole:
            right = stderr == wanted
        else:
            right = stderr.startswith(wanted) and stderr.count("\n") == 1 and stderr.endswith("\n")
        if run.returncode == 2 and run.stdout == b"" and right:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {args}: status {run.returncode}, stdout {run.stdout[:80]!r}, stderr {run.stderr[:200]!r}")
    for args, wanted in accepted:
        run = subprocess.run([program, *args], input=b"exit\n", capture_output=True, timeout=30, cwd=here)
        if run.returncode == 0 and wanted in run.stdout and run.stderr == b"":
            passed += 1
        else:
            failed += 1
            print(f"FAIL {args}: status {run.returncode}, stdout {run.stdout[:200]!r}")
    print(f"command line: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
