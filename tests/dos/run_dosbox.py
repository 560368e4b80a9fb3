#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Replays the end-to-end sessions with ARDENTIN.COM under DOSBox and
compares each byte it writes, and its exit status, with what the host
program writes on the same disk when it plays DOSBox's BIOS:

    ardentine --geometry H,S --chs-only DISK < IN

DOSBox runs headless; each start mounts a folder of inputs, attaches the
session's disk as BIOS drive 0x80 (and a second as 0x81) and runs a batch
of sessions, one after another, each with the command tail that stands
for the host's --device DEVICE or --list (DEVICE, /L):

    imgmount 2 DISK -size 512,S,H,C -t hdd -fs none
    imgmount 3 SECOND -size 512,S,H,C2 -t hdd -fs none
    ARDENTIN.COM hdb1 < I0001.TXT > O0001.TXT

The geometry is the session's --geometry, else the host's default 255,63
(0 sectors: the 64 that function 08h shows as 0), with the cylinders the
host's BIOS reports through 08h: one fewer than the whole cylinders the
image holds (at most 1,024; a disk of less than two shows one). DOSBox's
08h reports every cylinder it is given and keeps none, and its reads take
any cylinder, head and sector of the image unchecked, so it cannot be
given the disk's own cylinders: rounded up, they would show a partial
last cylinder that the host's BIOS, as a real one, does not read by CHS;
given exactly, the last whole one that the host's keeps. Given what the
host reports, the program reads by CHS the same sectors on both. A session
is left out only when DOSBox cannot attach its disk that way (a disk of
2,880 KiB or less is taken for a floppy), or when its host options have no
DOSBox counterpart. DOSBox's BIOS reads past the end of an image without
an error, so where the host ends on a failed read the DOS program is held
to the host's output before that line only.

The build whose heap stays in its 64 KiB segment (as under a memory
manager, where the CPU runs DOS in V86 mode) is held to the same bytes:
what grows with the disk lives in its store outside the segment.

Exit status: 0 when every session agrees, 1 otherwise (dosbox missing too).
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
RUN_SESSIONS = HERE.parent / "e2e" / "run_sessions.py"

FLOPPY_LIMIT = 2880 * 1024
MAX_CYLINDERS = 1024
SECTORS_BEHIND_ZERO = 64  # --geometry H,0: what 08h's 6-bit field shows as 0
DEFAULT_GEOMETRY = (255, 63)  # the host's own default
BATCH_SIZE = 25
SECONDS_PER_START = 30
SECONDS_PER_SESSION = 10
READ_FAILURES = (b"\xfe Read error\r\n", b"\xfe Error while reading MBR\r\n")
OUT_OF_MEMORY = b"\xfe Out of memory\r\n"

CONFIG = """\
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize={memsize}
[cpu]
core=normal
cputype=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[dos]
xms={xms}
ems=false
umb=true
[autoexec]
mount c "{folder}"
{mounts}
c:
RUN.BAT
exit
"""


def arguments(*tools):
    """The options of every script that starts DOSBox: ARDENTIN.COM, the
    host program, a work folder, the dosbox to run, and --NAME for each
    DOS tool NAME.COM it needs; each script adds its own."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--com", required=True, help="ARDENTIN.COM")
    for tool in tools:
        parser.add_argument(f"--{tool}", required=True, help=f"{tool.upper()}.COM")
    parser.add_argument("--host", required=True, help="the host program, build/ardentine")
    parser.add_argument("--work", required=True)
    parser.add_argument("--dosbox", default="dosbox")
    return parser


def options_and_work(parser, what, missing_status=1):
    """The parsed options and the work folder, made. Without dosbox the
    script ends here with `missing_status`: 1 for a test, which ctest must
    not show passed, 77 for a benchmark, which is only not run."""
    options = parser.parse_args()
    if not shutil.which(options.dosbox):
        print(f"{'FAIL ' if missing_status == 1 else ''}{options.dosbox} not found: "
              f"{what} not run (install dosbox)")
        sys.exit(missing_status)
    options.host = str(pathlib.Path(options.host).resolve())  # run from folders of its own
    work = pathlib.Path(options.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    return options, work


def plan(case):
    """(heads, sectors, cylinders) for DOSBox, or the reason it cannot run."""
    heads, sectors = DEFAULT_GEOMETRY
    # Local paths differ by nature (DOS joins with "\\", wants 8.3 names):
    # copy_test.py replays copies on DOS against answers written for DOS.
    if any(line.split(" ", 1)[0] in ("copy", "cp") for line in case.get("input", "").splitlines()):
        return "copy writes the local side, which copy_test.py checks on DOS"
    args = list(case["args"])
    while args:
        arg = args.pop(0)
        if arg == "--chs-only":
            continue  # DOSBox's BIOS has no extensions anyway
        if arg == "--geometry" and args:
            arg = "--geometry=" + args.pop(0)
        if arg.startswith("--geometry="):
            try:
                heads, sectors = (int(v) for v in arg.split("=", 1)[1].split(","))
            except ValueError:
                return f"unreadable {arg}"
            continue
        # The host's choices are the DOS program's command tail.
        if arg == "--device" and args:
            case["tail"] = args.pop(0)
            continue
        if arg == "--list":
            case["tail"] = "/L"
            continue
        return f"host option {arg} has no DOSBox counterpart"
    if len(case["disks"]) > 2:
        return "DOSBox attaches two hard disks"
    if any(os.stat(disk).st_size <= FLOPPY_LIMIT for disk in case["disks"]):
        return "DOSBox takes a disk of 2,880 KiB or less for a floppy"
    size = os.stat(case["disks"][0]).st_size
    if not 1 <= heads <= 256 or not 0 <= sectors <= 63:
        return f"DOSBox cannot attach {heads} heads, {sectors} sectors"
    return heads, sectors, reported_cylinders(size, heads, sectors or SECTORS_BEHIND_ZERO)


def above_segment_kib(com):
    """The KiB a program takes past its 64 KiB data segment: its code in
    the two-segment build, none for a .COM of one segment (its ELF beside
    it says which). LOADFIX figures that leave a program of one segment a
    given room above it leave the same to this one when they take that
    much less."""
    elf = pathlib.Path(com).with_name("ardentin.elf")
    if not elf.exists():
        return 0
    symbols = subprocess.run(["nm", str(elf)], capture_output=True, text=True, check=True).stdout
    found = re.search(r"^([0-9a-f]+) \S __code_end$", symbols, re.M)
    return -(-int(found[1], 16) // 1024) if found else 0


def reported_cylinders(size, heads, sectors):
    """The cylinders the host's BIOS reports through function 08h."""
    whole = min(max(size // (heads * sectors * 512), 1), MAX_CYLINDERS)
    return max(whole - 1, 1)


def run_host(host, case, geometry):
    heads, sectors, _ = geometry
    # In an empty folder of its own, as the sessions run on the host.
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run([host, "--geometry", f"{heads},{sectors}", "--chs-only", *case["args"],
                              *(os.path.abspath(disk) for disk in case["disks"])],
                             input=case["input"].encode("latin-1"), capture_output=True,
                             timeout=60, cwd=folder)
    return run.stdout, run.returncode


def batch_step(command, n):
    """Lines of RUN.BAT that run `command`, then put its ERRORLEVEL in S<n>.TXT."""
    return [
        command,
        f"IF ERRORLEVEL 2 GOTO H{n:04d}",
        f"IF ERRORLEVEL 1 GOTO E{n:04d}",
        f"ECHO 0 > S{n:04d}.TXT",
        f"GOTO N{n:04d}",
        f":E{n:04d}",
        f"ECHO 1 > S{n:04d}.TXT",
        f"GOTO N{n:04d}",
        f":H{n:04d}",
        f"ECHO 2 or more > S{n:04d}.TXT",
        f":N{n:04d}",
    ]


def batch_file(tails):
    """RUN.BAT: each session (with its command tail), then its ERRORLEVEL
    in S<number>.TXT."""
    lines = []
    for n, tail in enumerate(tails, 1):
        lines += batch_step(f"ARDENTIN.COM{' ' + tail if tail else ''} < I{n:04d}.TXT > O{n:04d}.TXT", n)
    return lines


def start_dosbox(dosbox, folder, disk, geometry, batch, timeout, memsize=16, xms=True):
    """One headless DOSBox start that mounts `folder` as C:, attaches `disk`
    (or a list of two: BIOS drives 80h and 81h) and runs the `batch` lines
    as RUN.BAT; False when it had to be killed."""
    heads, sectors, cylinders = geometry
    sectors = sectors or SECTORS_BEHIND_ZERO
    disks = disk if isinstance(disk, (list, tuple)) else [disk]
    mounts = []
    for index, image in enumerate(disks):
        if index:  # the first one's are given; the rest are the host's for their size
            cylinders = reported_cylinders(os.stat(image).st_size, heads, sectors)
        mounts.append(f'imgmount {2 + index} "{image}" -size 512,{sectors},{heads},{cylinders} -t hdd -fs none')
    (folder / "RUN.BAT").write_bytes("\r\n".join(batch + ["EXIT"]).encode("ascii") + b"\r\n")
    config = folder.parent / (folder.name + ".conf")
    config.write_text(CONFIG.format(folder=folder, mounts="\n".join(mounts), memsize=memsize,
                                    xms="true" if xms else "false"))
    environment = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                       HOME=str(folder.parent))
    with open(folder.parent / (folder.name + ".log"), "wb") as log:
        process = subprocess.Popen([dosbox, "-conf", str(config), "-noconsole"],
                                   stdout=log, stderr=subprocess.STDOUT, env=environment,
                                   start_new_session=True)
        try:
            process.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait()
            return False


def read_status(folder, n):
    """The ERRORLEVEL batch_step recorded: 0, 1, a text, or None if it never ran."""
    status_file = folder / f"S{n:04d}.TXT"
    if not status_file.exists():
        return None
    status_text = status_file.read_text(errors="replace").strip()
    return int(status_text) if status_text in ("0", "1") else status_text


def run_dosbox(options, folder, disk, geometry, cases):
    """Runs the batch in one DOSBox start; [(stdout, status or None)]."""
    folder.mkdir(parents=True)
    shutil.copy(options.com, folder / "ARDENTIN.COM")
    for n, case in enumerate(cases, 1):
        (folder / f"I{n:04d}.TXT").write_bytes(case["input"].encode("latin-1"))
    timeout = SECONDS_PER_START + SECONDS_PER_SESSION * len(cases)
    start_dosbox(options.dosbox, folder, list(disk), geometry, batch_file([c.get("tail") for c in cases]), timeout)
    results = []
    for n in range(1, len(cases) + 1):
        status = read_status(folder, n)
        output_file = folder / f"O{n:04d}.TXT"
        if status is None:
            results.append((None, None))  # never finished: a hang, or DOSBox died
            continue
        results.append((output_file.read_bytes() if output_file.exists() else b"", status))
    return results


def judge(options, host_out, host_status, dos_out, dos_status):
    """'same', 'read past the image' when accepted, else a problem."""
    if dos_out is None:
        return "did not finish (hung or crashed DOSBox); later sessions of its batch did not run"
    if dos_out == host_out and dos_status == host_status:
        return "same"
    for failure in READ_FAILURES:
        if host_out.endswith(failure) and dos_out.startswith(host_out[:-len(failure)]):
            return "read past the image"
    got, want = dos_out.split(b"\r\n"), host_out.split(b"\r\n")
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else b"<none>"
        w = want[i] if i < len(want) else b"<none>"
        if g != w:
            return (f"line {i + 1}:\n  DOS:  {repr(g)[2:-1]}\n  host: {repr(w)[2:-1]}"
                    + (f"\n  exit status DOS {dos_status}, host {host_status}"
                       if dos_status != host_status else ""))
    return f"exit status DOS {dos_status}, host {host_status}"


def main():
    parser = arguments()
    parser.add_argument("--only", help="run the sessions whose id holds this text")
    parser.add_argument("--jobs", type=int, default=3, help="DOSBox processes at once")
    options, work = options_and_work(parser, "DOS sessions")
    export = work / "cases.json"
    command = [sys.executable, str(RUN_SESSIONS), "--program", options.host,
               "--work", str(work / "e2e"), "--export", str(export)]
    if options.only:
        command += ["--only", options.only]
    subprocess.run(command, check=True)
    cases = json.loads(export.read_text())

    batches, skipped = {}, []
    for case in cases:
        geometry = plan(case)
        if isinstance(geometry, str):
            skipped.append((case["id"], geometry))
        else:
            batches.setdefault((tuple(case["disks"]), geometry), []).append(case)
    jobs = []
    for (disk, geometry), group in batches.items():
        for start in range(0, len(group), BATCH_SIZE):
            jobs.append((disk, geometry, group[start:start + BATCH_SIZE]))

    runs = pathlib.Path(tempfile.mkdtemp(prefix="runs-", dir=work))
    tally = {"same": 0, "read past the image": 0}
    failed = 0

    def run_job(index):
        disks, geometry, group = jobs[index]
        before = [os.stat(disk).st_mtime_ns for disk in disks]
        results = run_dosbox(options, runs / f"b{index:03d}", disks, geometry, group)
        modified = [os.stat(disk).st_mtime_ns for disk in disks] != before
        return [(case, geometry, result, modified) for case, result in zip(group, results)]

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for finished in pool.map(run_job, range(len(jobs))):
            for case, geometry, (dos_out, dos_status), modified in finished:
                host_out, host_status = run_host(options.host, case, geometry)
                verdict = judge(options, host_out, host_status, dos_out, dos_status)
                if modified:
                    verdict = "the disk image was modified"
                if verdict in tally:
                    tally[verdict] += 1
                    if verdict != "same":
                        print(f"accepted ({verdict}): {case['id']}")
                else:
                    failed += 1
                    heads, sectors, cylinders = geometry
                    print(f"FAIL {case['id']} (geometry {heads},{sectors}, {cylinders} cylinders)\n{verdict}")
    for case_id, reason in skipped:
        print(f"not run under DOSBox: {case_id}: {reason}")
    if failed == 0:
        shutil.rmtree(runs)
    print(f"DOSBox: {tally['same']} same as the host, "
          f"{tally['read past the image']} held up to a host read error, {failed} failed, "
          f"{len(skipped)} not run")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
