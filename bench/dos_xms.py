#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark side of ARDENTIN.COM's extended memory: the listing of a
100,000-entry directory (1 KiB blocks; tests/dos/big_directory_disk.py)
under DOSBox, timed, next to the host program's time on the same disk.
Slow under emulation, so not a CI test.

    memsize=64   XMSFREE, ARDENTIN < (cd big, ls), XMSFREE: the host's
                 bytes and status, the same free extended memory after
    memsize=16   the same batch: 100,000 records of the list (1.2 MB) fit
                 in 15 MiB as well

With --entries N the directory has N entries instead, and either outcome
("Out of memory" through Fatal after the host's bytes up to the listing,
status 1, the block given back) is held to what N records need.

Each DOSBox time is the whole DOSBox process, start and exit included; an
empty start (no program) is timed too, to show that share. The figures go
to stdout and to RESULTS (default WORK/results.txt).

Usage: dos_xms.py --com ARDENTIN.COM --xmsfree XMSFREE.COM --host ardentine --work DIR
Exit status: 0 when every check holds, 1 otherwise, 77 without dosbox.
"""
import hashlib
import pathlib
import re
import shutil
import subprocess
import sys
import time

TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests"
sys.path.insert(0, str(TESTS / "dos"))
import run_dosbox  # noqa: E402

LIST = b"cd big\nls\n"
BIG_PROMPT = b"/dev/hda1/big/>"
FREE = re.compile(rb"XMS free: largest block (\d+) KiB, total (\d+) KiB\r\n")
BUILDER = TESTS / "dos" / "big_directory_disk.py"
MKE2FS_CONFIG = TESTS / "e2e" / "disks" / "mke2fs.conf"  # what the builder's mke2fs reads
RECORD_BYTES = 12  # a list's record: 5 bytes and the 7-letter name
CONVENTIONAL_BYTES = 640 * 1024


def build_disk(work, entries):
    digest = hashlib.sha256(BUILDER.read_bytes() + MKE2FS_CONFIG.read_bytes()).hexdigest()[:16]
    image = work / f"big{entries}-{digest}.img"
    if not image.exists():
        partial = image.with_suffix(".partial")
        subprocess.run([sys.executable, str(BUILDER), str(entries), str(partial), str(work / "scratch")],
                       check=True)
        partial.rename(image)
    return image


def dosbox_run(options, folder, disk, geometry, batch, memsize):
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    shutil.copy(options.com, folder / "ARDENTIN.COM")
    shutil.copy(options.xmsfree, folder / "XMSFREE.COM")
    (folder / "LIST.TXT").write_bytes(LIST)
    lines = []
    for n, command in enumerate(batch, 1):
        lines += run_dosbox.batch_step(command, n)
    started = time.monotonic()
    finished = run_dosbox.start_dosbox(options.dosbox, folder, disk, geometry, lines,
                                       options.timeout, memsize=memsize)
    seconds = time.monotonic() - started
    return finished, seconds, [run_dosbox.read_status(folder, n) for n in range(1, len(batch) + 1)]


def read(folder, name):
    path = folder / name
    return path.read_bytes() if path.exists() else b""


def main():
    parser = run_dosbox.arguments("xmsfree")
    parser.add_argument("--results")
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--timeout", type=int, default=3600, help="seconds per DOSBox start")
    options, work = run_dosbox.options_and_work(parser, "the DOSBox listing benchmark", missing_status=77)
    results = pathlib.Path(options.results) if options.results else work / "results.txt"
    disk = build_disk(work, options.entries)
    geometry = run_dosbox.plan({"args": [], "disks": [str(disk)]})
    heads, sectors, _ = geometry
    command = [options.host, "--geometry", f"{heads},{sectors}", "--chs-only", str(disk)]

    host_times = []
    for _ in range(3):
        started = time.monotonic()
        host = subprocess.run(command, input=LIST, capture_output=True, timeout=600)
        host_times.append(time.monotonic() - started)
    host_out = host.stdout
    up_to_big = host_out[:host_out.index(BIG_PROMPT) + len(BIG_PROMPT)]

    lines, problems = [], []
    lines.append(f"disk: {disk.name}, /big with {options.entries:,} entries, geometry {geometry}")
    lines.append(f"host program: {min(host_times):.3f} s (best of 3), {len(host_out):,} bytes, "
                 f"status {host.returncode}")

    finished, empty_seconds, _ = dosbox_run(options, work / "empty", disk, geometry, [], 16)
    lines.append(f"DOSBox empty start and exit: {empty_seconds:.1f} s")

    batch = ["XMSFREE > F1.TXT", "ARDENTIN.COM < LIST.TXT > O1.TXT", "XMSFREE > F2.TXT"]
    for memsize in (64, 16):
        folder = work / f"memsize{memsize}"
        finished, seconds, status = dosbox_run(options, folder, disk, geometry, batch, memsize)
        out, before, after = read(folder, "O1.TXT"), read(folder, "F1.TXT"), read(folder, "F2.TXT")
        match = FREE.fullmatch(before)
        free_kib = int(match[2]) if match else 0
        # Must fit in extended memory alone; cannot fit with all of
        # conventional memory on top; either way in between.
        need = (options.entries + 2) * RECORD_BYTES
        fits = need < free_kib * 1024
        cannot = need > free_kib * 1024 + CONVENTIONAL_BYTES
        same = out == host_out and status[1] == host.returncode
        out_of_memory = out == up_to_big + run_dosbox.OUT_OF_MEMORY and status[1] == 1
        ok = (same and not cannot) or (out_of_memory and not fits)
        verdict = ("same bytes as the host" if same else
                   "Out of memory after the host's bytes, status 1" if out_of_memory else
                   f"NEITHER the host's bytes nor Out of memory (status {status[1]}, ends {out[-60:]!r})")
        if not ok and (same or out_of_memory):
            verdict += f", which {need:,} bytes of records should not give"
        if not finished:
            ok, verdict = False, "did not finish in time"
        if after != before or not match:
            ok = False
            verdict += f"; free extended memory {before!r} before, {after!r} after"
        lines.append(f"DOSBox memsize={memsize} ({free_kib} KiB of XMS free): {seconds:.1f} s, {verdict}")
        if not ok:
            problems.append(f"memsize={memsize}: {verdict} (kept in {folder})")

    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    results.write_text(text)
    for problem in problems:
        print(f"FAIL {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
