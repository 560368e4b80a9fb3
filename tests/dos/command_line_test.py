#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ARDENTIN.COM's command tail under DOSBox, on two disks (parts/dos as
hda, parts/stick as hdb), against the host program given the same choice:

    ARDENTIN /?              the usage on stdout, ERRORLEVEL 0
    ARDENTIN /X, hda1 hdb1,  the usage on stderr (nothing on stdout),
    /L hda1, /               ERRORLEVEL 2
    ARDENTIN /l, hdb, ...    the host's --list, --device bytes
    LOADFIX ARDENTIN hda5    the same: DOSBox's LOADFIX repeats the
                             tail's last word (hda5 hda5), and gives the
                             program's path for an empty tail
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
import run_dosbox  # noqa: E402
import run_sessions  # noqa: E402

INPUT = b"ls\nexit\n"
# The tail, and the host's arguments whose bytes it must give (None: the
# usage on stderr and ERRORLEVEL 2; "usage": the usage on stdout, 0).
CASES = [
    ("/?", "usage"),
    ("hda1 /?", "usage"),
    ("/X", None),
    ("hda1 hdb1", None),
    ("/L hda1", None),
    ("/", None),
    ("/l", ["--list"]),
    ("  /L  ", ["--list"]),
    ("hdb", ["--device", "hdb"]),
    ("/dev/HDA6", ["--device", "/dev/HDA6"]),
    ("hda3", ["--device", "hda3"]),
    ("LOADFIX", ["--device", "hda5"]),
    ("hda5 hda5", ["--device", "hda5"]),
]


def main():
    parser = run_dosbox.arguments()
    options, work = run_dosbox.options_and_work(parser, "DOS command line test")
    disks = [run_sessions.build_disk(name, work) for name in ("parts/dos", "parts/stick")]
    geometry = run_dosbox.plan({"args": [], "disks": [str(d) for d in disks]})
    folder = pathlib.Path(tempfile.mkdtemp(prefix="tail-", dir=work)) / "c"
    folder.mkdir()
    shutil.copy(options.com, folder / "ARDENTIN.COM")
    (folder / "IN.TXT").write_bytes(INPUT)
    batch = []
    for n, (tail, _) in enumerate(CASES, 1):
        command = f"ARDENTIN.COM {tail}" if tail != "LOADFIX" else "LOADFIX -64 C:\\ARDENTIN.COM hda5"
        batch += run_dosbox.batch_step(f"{command} < IN.TXT > O{n:04d}.TXT", n)
    finished = run_dosbox.start_dosbox(options.dosbox, folder, disks, geometry, batch, 120)
    problems = [] if finished else ["DOSBox did not finish in time (a hang?)"]
    heads, sectors, _ = geometry
    for n, (tail, host_args) in enumerate(CASES, 1):
        out = (folder / f"O{n:04d}.TXT").read_bytes() if (folder / f"O{n:04d}.TXT").exists() else None
        status = run_dosbox.read_status(folder, n)
        if host_args is None:
            want, want_status = b"", "2 or more"
        elif host_args == "usage":
            want, want_status = None, 0
            if not (out or b"").startswith(b"Usage: ARDENTIN [DEVICE]") or b"/L" not in out or b"part" not in out:
                problems.append(f"{tail}: want the usage, got {out!r}")
        else:
            run = subprocess.run([options.host, "--geometry", f"{heads},{sectors}", "--chs-only", *host_args,
                                  *map(str, disks)], input=INPUT, capture_output=True, timeout=60)
            want, want_status = run.stdout, run.returncode
        if tail == "LOADFIX" and out is not None:
            out = out.replace(b"64 kb allocated.\r\n", b"").replace(b"64 kb freed.\r\n", b"")
            status = want_status  # LOADFIX gives no exit status
        if (want is not None and out != want) or status != want_status:
            problems.append(f"ARDENTIN {tail}: status {status}, want {want_status}; output {out!r}, want {want!r}")
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"DOS command line: {len(CASES)} tails, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
