#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ARDENTIN.COM's heap in extended memory, under DOSBox, on the disk
dir10000 (/big: 10,000 entries; /mid: 4,000). A DirList keeps a record of
some 15 bytes per entry here, so both fit conventional memory alone. Two
DOSBox starts, side by side.

With XMS (DOSBox's default 16 MiB machine), one batch:

    XMSFREE                          the free extended memory
    ARDENTIN < LIST.TXT              cd big, ls, end of input: the host's
                                     bytes, status 0
    XMSFREE                          the same free memory again
    XMSFREE LEAVE 1024               all but 1 MiB taken (and kept)
    ARDENTIN < BOTH.TXT              cd mid, ls, cd ../big, ls: the host's
                                     bytes, status 0
    XMSFREE                          1,024 KiB free again

The build whose heap stays in its segment (ARDSEG.COM) keeps its store
in one XMS block, then above its segment. In the same batch:

    LOADFIX -552 ARDSEG < ROOT.TXT   ls, cd lost+found, ls, cd .., ls
                                     with no 16 KiB left above the
                                     segment: the host's bytes (LOADFIX
                                     gives no exit status)
    ARDSEG < EXIT.TXT                ls, exit: the host's bytes, status 0
    ARDSEG < LIST.TXT                cd big, ls: the host's bytes, status 0
    XMSFREE LEAVE 16                 all but one chunk's 16 KiB taken
    LOADFIX -552 ARDSEG < LIST.TXT   the descriptor table takes that
                                     chunk: "Out of memory" through Fatal
                                     at cd big, after the host's bytes
    XMSFREE after each               the same free memory again

Without XMS (xms=false): XMSFREE finds no driver, LIST.TXT gives the
host's bytes, status 0, from conventional memory alone; ARDSEG gives the
host's bytes for ROOT.TXT from conventional memory, and "Out of memory"
under the same LOADFIX, which shows that the store had to be in XMS
above.
A batch that does not finish in time (a hang) fails the test.

Exit status: 0 when all holds, 1 otherwise (dosbox missing too).
"""
import concurrent.futures
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
import run_dosbox  # noqa: E402
import run_sessions  # noqa: E402

LIST = b"cd big\nls\n"
BOTH = b"cd mid\nls\ncd ../big\nls\n"
ROOT = b"ls\ncd lost+found\nls\ncd ..\nls\n"
EXIT = b"ls\nexit\n"
# Conventional memory LOADFIX takes, so that DOSBox leaves ARDSEG.COM its
# segment and less than a 16 KiB chunk above it.
EAT_KIB = 552  # for a program of one segment; less what the code takes above it where it has its own
EATEN = None
ENTRIES = 10000
LEAVE_KIB = 1024
SECONDS_PER_START = 180
FREE = re.compile(rb"XMS free: largest block (\d+) KiB, total (\d+) KiB\r\n")


def host_output(host, disk, geometry, data):
    heads, sectors, _ = geometry
    run = subprocess.run([host, "--geometry", f"{heads},{sectors}", "--chs-only", str(disk)],
                         input=data, capture_output=True, timeout=120)
    return run.stdout, run.returncode


def read(folder, name):
    path = folder / name
    return path.read_bytes() if path.exists() else None


def run_start(options, folder, disk, geometry, batch, xms):
    folder.mkdir(parents=True)
    shutil.copy(options.com, folder / "ARDENTIN.COM")
    shutil.copy(options.xmsfree, folder / "XMSFREE.COM")
    shutil.copy(options.segment_com, folder / "ARDSEG.COM")
    for name, data in (("LIST", LIST), ("BOTH", BOTH), ("ROOT", ROOT), ("EXIT", EXIT)):
        (folder / f"{name}.TXT").write_bytes(data)
    lines = []
    for n, command in enumerate(batch, 1):
        lines += run_dosbox.batch_step(command, n)
    finished = run_dosbox.start_dosbox(options.dosbox, folder, disk, geometry, lines,
                                       SECONDS_PER_START, xms=xms)
    return finished, [run_dosbox.read_status(folder, n) for n in range(1, len(batch) + 1)]


def main():
    parser = run_dosbox.arguments("xmsfree")
    parser.add_argument("--segment-com", required=True,
                        help="the ARDENTIN.COM whose heap stays in its segment")
    options, work = run_dosbox.options_and_work(parser, "XMS test")
    global EAT_KIB, EATEN
    EAT_KIB -= run_dosbox.above_segment_kib(options.segment_com)
    EATEN = re.compile(rb"%d kb allocated\.\r\n(.*)%d kb freed\.\r\n" % (EAT_KIB, EAT_KIB), re.S)
    disk = run_sessions.build_disk("dir10000", work)
    geometry = run_dosbox.plan({"args": [], "disks": [str(disk)]})
    problems = []

    # The host is the oracle; first make sure it is one here.
    list_host, list_status = host_output(options.host, disk, geometry, LIST)
    both_host, _ = host_output(options.host, disk, geometry, BOTH)
    root_host, root_status = host_output(options.host, disk, geometry, ROOT)
    if root_status != 0 or b"lost+found" not in root_host:
        print("FAIL the host does not list the root and lost+found")
        return 1
    exit_host, exit_status = host_output(options.host, disk, geometry, EXIT)
    listed = re.findall(rb" entry(\d{5})\r\n", list_host)
    if list_status != 0 or listed != [b"%05d" % i for i in range(1, ENTRIES + 1)]:
        print(f"FAIL the host does not list entry00001 to entry{ENTRIES:05d} in order")
        return 1

    runs = pathlib.Path(tempfile.mkdtemp(prefix="xms-", dir=work))
    with_xms = [
        "XMSFREE > F1.TXT",
        "ARDENTIN.COM < LIST.TXT > O1.TXT",
        "XMSFREE > F2.TXT",
        f"XMSFREE LEAVE {LEAVE_KIB} > F3.TXT",
        "ARDENTIN.COM < BOTH.TXT > O2.TXT",
        "XMSFREE > F4.TXT",
        f"LOADFIX -{EAT_KIB} ARDSEG.COM < ROOT.TXT > O3.TXT",
        "XMSFREE > F5.TXT",
        "ARDSEG.COM < EXIT.TXT > O4.TXT",
        "XMSFREE > F6.TXT",
        "ARDSEG.COM < LIST.TXT > O5.TXT",
        "XMSFREE > F7.TXT",
        "XMSFREE LEAVE 16 > F8.TXT",
        f"LOADFIX -{EAT_KIB} ARDSEG.COM < LIST.TXT > O6.TXT",
        "XMSFREE > F9.TXT",
    ]
    without_xms = ["XMSFREE > F1.TXT", "ARDENTIN.COM < LIST.TXT > O1.TXT", "ARDSEG.COM < ROOT.TXT > O2.TXT",
                   f"LOADFIX -{EAT_KIB} ARDSEG.COM < ROOT.TXT > O3.TXT"]
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        xms_run = pool.submit(run_start, options, runs / "xms", disk, geometry, with_xms, True)
        plain_run = pool.submit(run_start, options, runs / "no-xms", disk, geometry, without_xms, False)
        (xms_finished, xms_status), (plain_finished, plain_status) = xms_run.result(), plain_run.result()

    def expect(condition, text):
        if not condition:
            problems.append(text)

    def free(folder, name):
        match = FREE.fullmatch(read(folder, name) or b"")
        return (int(match[1]), int(match[2])) if match else None

    folder = runs / "xms"
    expect(xms_finished, "with XMS: DOSBox did not finish in time (a hang?)")
    before, after = free(folder, "F1.TXT"), free(folder, "F2.TXT")
    expect(before is not None and before[1] >= 4096,
           f"with XMS: XMSFREE found too little extended memory for the test: {read(folder, 'F1.TXT')!r}")
    expect(read(folder, "O1.TXT") == list_host and xms_status[1] == 0,
           f"with XMS: the 10,000-entry listing differs from the host's (status {xms_status[1]})")
    expect(after == before, f"with XMS: free extended memory {before} before the listing, {after} after")
    squeezed, left = free(folder, "F3.TXT"), free(folder, "F4.TXT")
    expect(squeezed is not None and squeezed[0] == LEAVE_KIB,
           f"with XMS: XMSFREE LEAVE {LEAVE_KIB} left {squeezed}")
    expect(read(folder, "O2.TXT") == both_host and xms_status[4] == 0,
           "with XMS and 1 MiB of it: want /mid and /big listed as the host does, status 0; "
           f"status {xms_status[4]}, output ends {(read(folder, 'O2.TXT') or b'')[-60:]!r}")
    expect(left == squeezed, f"with XMS: free extended memory {squeezed} before the run, {left} after")
    eaten = EATEN.fullmatch(read(folder, "O3.TXT") or b"")
    expect(eaten and eaten[1] == root_host,
           f"with XMS, ARDSEG.COM under LOADFIX -{EAT_KIB}: want the host's bytes; "
           f"output {(read(folder, 'O3.TXT') or b'')[-80:]!r}")
    expect(read(folder, "O4.TXT") == exit_host and xms_status[8] == exit_status,
           f"with XMS, ARDSEG.COM: ls and exit differ from the host's (status {xms_status[8]})")
    expect(read(folder, "O5.TXT") == list_host and xms_status[10] == 0,
           f"with XMS, ARDSEG.COM: want /big listed as the host does, status 0; status "
           f"{xms_status[10]}, output ends {(read(folder, 'O5.TXT') or b'')[-60:]!r}")
    for name, how in (("F5.TXT", "the end of input"), ("F6.TXT", "exit"), ("F7.TXT", "the end of input")):
        expect(free(folder, name) == left,
               f"with XMS, ARDSEG.COM: free extended memory {left} before, {free(folder, name)} after {how}")
    one_chunk = free(folder, "F8.TXT")
    expect(one_chunk is not None and one_chunk[0] == 16, f"with XMS: XMSFREE LEAVE 16 left {one_chunk}")
    eaten = EATEN.fullmatch(read(folder, "O6.TXT") or b"")
    expect(eaten and eaten[1].endswith(run_dosbox.OUT_OF_MEMORY)
           and list_host.startswith(eaten[1][:-len(run_dosbox.OUT_OF_MEMORY)]) and b"/dev/hda1/>" in eaten[1],
           f"with XMS, ARDSEG.COM under LOADFIX -{EAT_KIB} with one chunk of XMS: want the host's bytes cut by "
           f"Out of memory; output {(read(folder, 'O6.TXT') or b'')[-80:]!r}")
    expect(free(folder, "F9.TXT") == one_chunk,
           f"with XMS, ARDSEG.COM: free extended memory {one_chunk} before, {free(folder, 'F9.TXT')} after a Fatal")

    folder = runs / "no-xms"
    expect(plain_finished, "without XMS: DOSBox did not finish in time (a hang?)")
    expect(read(folder, "F1.TXT") == b"XMS: no driver\r\n" and plain_status[0] == 1,
           f"without XMS: XMSFREE says {read(folder, 'F1.TXT')!r}")
    expect(read(folder, "O1.TXT") == list_host and plain_status[1] == 0,
           "without XMS: want the host's bytes, status 0; "
           f"status {plain_status[1]}, output ends {(read(folder, 'O1.TXT') or b'')[-60:]!r}")
    expect(read(folder, "O2.TXT") == root_host and plain_status[2] == root_status,
           f"without XMS, ARDSEG.COM: ROOT.TXT differs from the host's (status {plain_status[2]})")
    eaten = EATEN.fullmatch(read(folder, "O3.TXT") or b"")
    expect(eaten and eaten[1].endswith(run_dosbox.OUT_OF_MEMORY)
           and b"Linux partition found" in eaten[1] and root_host.startswith(eaten[1][:-len(run_dosbox.OUT_OF_MEMORY)]),
           f"without XMS, ARDSEG.COM under LOADFIX -{EAT_KIB}: want the host's bytes cut by Out of memory "
           f"(no room left for the store); output {(read(folder, 'O3.TXT') or b'')[-80:]!r}")

    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        print(f"the DOSBox folders are kept in {runs}")
        return 1
    shutil.rmtree(runs)
    print(f"XMS: {ENTRIES:,} entries listed as the host does; free extended memory {before[1]} KiB "
          f"before and after; the same with {LEAVE_KIB} KiB of it and without XMS, the block given back; "
          f"the segment-heap build's store in XMS where conventional memory has no room, given back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
