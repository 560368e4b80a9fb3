#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times ardentine against its peers and against the benchmark's own two
floors, round-robin: after a warm-up round, every command runs once per
round, in a fresh shuffled order, and each figure is the median over the
rounds of the per-round ratio. Absolute times on a shared machine move a
lot between runs; ratios taken within one round move far less.

Three sets: the listings (cd and ls on the disks of make_disk.py), the
file reads (copy and type on the disks of make_file_disks.py, see
files.py) and the tree copies (copy of a whole volume, on the disks of
make_trees.py, see trees.py); --only picks one.

Run through bench/run.sh, which builds what this needs.
"""
import argparse
import hashlib
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import files
import trees

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
PARTITION_OFFSET = 2048 * 512
BLOCK_SIZES = (1024, 4096)
DEEP_PATH = "/".join(f"d{i:02d}" for i in range(1, 51))

# name, ardentine's input, what the peers list (None: no peer runs it)
SCENARIOS = [
    ("big", "cd big\nls\nexit\n", "/big"),
    ("mid", "cd mid\nls\nexit\n", None),
    ("root", "ls\nexit\n", "/"),
    ("deep", f"cd {DEEP_PATH}\nexit\n", "/" + DEEP_PATH),
]
TITLES = {
    "big": "cd big, ls (100,002 entries)",
    "mid": "cd mid, ls (10,002 entries)",
    "root": "start-up and ls of / (10 entries)",
    "deep": "cd along a 50-level path",
}


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(args, **options):
    return subprocess.run(args, check=True, capture_output=True, text=True, **options).stdout


def build_disk(block_size, work):
    """The benchmark disk for one block size, built once per recipe and
    checked with e2fsck and debugfs before it is kept."""
    recipe = (HERE / "make_disk.py").read_bytes()
    digest = hashlib.sha256(recipe + str(block_size).encode()).hexdigest()[:16]
    disk = work / "disks" / f"bench-{block_size}-{digest}.img"
    if disk.exists():
        return disk
    disk.parent.mkdir(parents=True, exist_ok=True)
    partial = disk.with_suffix(".partial")
    log(f"building {disk.name}")
    run([sys.executable, str(HERE / "make_disk.py"), str(block_size), str(partial)])
    volume = f"{partial}?offset={PARTITION_OFFSET}"
    check = subprocess.run(["e2fsck", "-fn", volume], capture_output=True, text=True)
    if check.returncode != 0:
        sys.exit(f"e2fsck finds {partial} unclean:\n{check.stdout}{check.stderr}")
    for path, entries in (("/big", 100002), ("/mid", 10002), ("/", 10), ("/" + DEEP_PATH, 2)):
        listed = debugfs(volume, f"ls -l {path}")
        if len(entry_lines(listed)) != entries:
            sys.exit(f"debugfs lists {len(entry_lines(listed))} entries in {path}, not {entries}")
    blocks = debugfs(volume, "stat /big")
    if block_size == 1024 and "(DIND)" not in blocks:
        sys.exit("/big should need the double-indirect block with 1 KiB blocks")
    partial.rename(disk)
    return disk


def debugfs(volume, request):
    return run(["debugfs", "-R", request, volume])


def entry_lines(listing):
    return [line for line in listing.splitlines() if line.strip()]


def inode_of(volume, path):
    parent, _, name = path.rpartition("/")
    for line in entry_lines(debugfs(volume, f"ls -l {parent or '/'}")):
        fields = line.split()
        if fields[-1] == name:
            return int(fields[0])
    sys.exit(f"no {path} on {volume}")


def dirlist_record_size():
    """What the DirList keeps of one entry of /big: the inode number (4
    bytes), the name's length (1) and the name (f000000)."""
    return 4 + 1 + len("f000000")


class Command:
    def __init__(self, disk_label, scenario, who, args, stdin_text=""):
        self.disk_label, self.scenario, self.who = disk_label, scenario, who
        self.args, self.stdin_text = args, stdin_text
        self.times = []
        self.peak_kib = None
        self.fresh = None        # a directory made anew before each run, removed after
        self.cwd = None
        self.stdout_path = None  # where stdout goes, if not /dev/null
        self.produces = None     # what files.verify checks
        self.untimed = False     # only its peak memory counts

    @property
    def key(self):
        return (self.disk_label, self.scenario, self.who)


def commands_for(disk, block_size, program, floor, with_peers):
    label = f"{block_size // 1024} KiB"
    volume = f"{disk}?offset={PARTITION_OFFSET}"
    commands = []
    for scenario, script, listed in SCENARIOS:
        commands.append(Command(label, scenario, "ardentine", [str(program), str(disk)], script))
        commands.append(Command(label, scenario, "floor: mapped", [str(floor), "mapped", str(disk)], script))
        commands.append(Command(label, scenario, "floor: sector reads", [str(floor), "pread", str(disk)], script))
        if not with_peers or listed is None:
            continue
        grub_path = "(loop0,msdos1)" + listed
        commands.append(Command(label, scenario, "grub-fstest ls", ["grub-fstest", str(disk), "ls", grub_path]))
        commands.append(Command(label, scenario, "debugfs ls -l", ["debugfs", "-R", f"ls -l {listed}", volume]))
        commands.append(Command(label, scenario, "e2ls -l", ["e2ls", "-l", f"{volume}:{listed}"]))
        if scenario != "deep":  # fls takes an inode, so it would skip the walk
            inode = inode_of(volume, listed) if listed != "/" else 2
            commands.append(Command(label, scenario, "fls -l", ["fls", "-f", "ext2", "-l", "-o", "2048", str(disk),
                                                             str(inode)]))
        if scenario == "big":  # it lists the whole volume, whatever is asked
            commands.append(Command(label, scenario, "7zz l", ["7zz", "l", "-text.mbr", str(disk)]))
    return commands


def spawn_timed(command, timer, inputs):
    """Milliseconds from spawn to exit, as the timer measures them."""
    redirect = ["-o", str(command.stdout_path)] if command.stdout_path else []
    files.fresh_directory(command)
    try:
        nanoseconds = run([str(timer), *redirect, str(inputs[command.stdin_text]), *command.args], env=ENVIRONMENT,
                          cwd=command.cwd)
    finally:
        files.clean_up(command)
    return int(nanoseconds) / 1e6


def peak_memory(command, devnull):
    """GNU time's maximum resident set size, in KiB."""
    with tempfile.TemporaryFile() as stdin, tempfile.NamedTemporaryFile("r") as report:
        stdin.write(command.stdin_text.encode())
        stdin.seek(0)
        files.fresh_directory(command)
        try:
            with open(command.stdout_path or os.devnull, "wb") as stdout:
                subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *command.args], stdin=stdin,
                               stdout=stdout, stderr=devnull, env=ENVIRONMENT, check=True, cwd=command.cwd)
        finally:
            files.clean_up(command)
        return int(report.read().split()[-1])


def round_order(commands, warm_up, rng):
    """Every command once. The commands of one disk and scenario run
    together, those that took over a second first, so that ardentine, its
    floors and the quick peers meet the machine in the same state: the
    load of a shared machine drifts within a 25-second round."""
    groups = {}
    for command in commands:
        groups.setdefault((command.disk_label, command.scenario), []).append(command)
    keys = list(groups)
    rng.shuffle(keys)
    order = []
    for key in keys:
        slow = [c for c in groups[key] if warm_up.get(c.key, 0) > 1000]
        quick = [c for c in groups[key] if c not in slow]
        rng.shuffle(slow)
        rng.shuffle(quick)
        order += slow + quick
    return order


def check_reads(commands):
    """The floors must make exactly ardentine's requests, or they are no floor."""
    counts = {}
    for command in commands:
        if command.who == "ardentine" or command.who.startswith("floor"):
            result = subprocess.run(command.args, input=command.stdin_text.encode(), capture_output=True,
                                    env={**ENVIRONMENT, "ARDENTINE_COUNT_READS": "1"}, check=True)
            found = re.search(rb"BIOS reads: (\d+)", result.stderr)
            if not found:
                sys.exit(f"{command.who} printed no read count")
            counts.setdefault((command.disk_label, command.scenario), {})[command.who] = int(found.group(1))
    for key, by_who in counts.items():
        if len(set(by_who.values())) != 1:
            sys.exit(f"{key}: the floors do not make ardentine's reads: {by_who}")
    return {key: next(iter(by_who.values())) for key, by_who in counts.items()}


def median_ratio(a, b):
    return statistics.median(x / y for x, y in zip(a.times, b.times))


def report(commands, reads, rounds, node_size):
    by_key = {c.key: c for c in commands}
    lines = [f"ardentine benchmark: {rounds} rounds after a warm-up, medians; "
             f"'ardentine x' is the median of per-round ratios ardentine / command", ""]
    targets = []
    for label in sorted({c.disk_label for c in commands}):
        for scenario, _, _ in SCENARIOS:
            group = [c for c in commands if c.disk_label == label and c.scenario == scenario]
            if not group:
                continue
            mine = by_key[(label, scenario, "ardentine")]
            lines.append(f"{label} blocks, {TITLES[scenario]}: {reads[(label, scenario)]} BIOS reads")
            lines.append(f"  {'command':<22}{'median ms':>11}{'ardentine x':>13}{'peak KiB':>10}")
            for c in sorted(group, key=lambda c: statistics.median(c.times)):
                ratio = median_ratio(mine, c)
                lines.append(f"  {c.who:<22}{statistics.median(c.times):>11.2f}{ratio:>13.3f}{c.peak_kib:>10}")
            peers = [c for c in group if c.who != "ardentine" and not c.who.startswith("floor")]
            mapped = by_key[(label, scenario, "floor: mapped")]
            if peers:
                fastest = min(peers, key=lambda c: statistics.median(c.times))
                limit = 0.35 if scenario == "big" else 1.0
                targets.append((f"{label} {scenario}: <= {limit}x the fastest peer ({fastest.who})",
                                median_ratio(mine, fastest), limit))
            if scenario != "mid":
                limit = 3.0 if scenario == "big" else 2.0
                targets.append((f"{label} {scenario}: <= {limit}x the mapped floor", median_ratio(mine, mapped), limit))
            if scenario == "big":
                nodes = 100002
                budget_kib = (1.5 * node_size * nodes + 4 * 1024 * 1024) / 1024
                targets.append((f"{label} big: peak memory <= 1.5 x {nodes} DirList records of {node_size} bytes + 4 MiB"
                                f" = {budget_kib:.0f} KiB (KiB)", mine.peak_kib, budget_kib))
                mid = by_key[(label, "mid", "ardentine")]
                targets.append((f"{label}: ls of 100,002 entries <= 12x ls of 10,002 entries",
                                median_ratio(mine, mid), 12.0))
            lines.append("")
    lines.append("targets")
    for what, value, limit in targets:
        lines.append(f"  {'met    ' if value <= limit else 'NOT met'}  {what}: {value:.3f}"
                     if isinstance(value, float) else
                     f"  {'met    ' if value <= limit else 'NOT met'}  {what}: {value}")
    return "\n".join(lines) + "\n"


ENVIRONMENT = {"PATH": os.environ.get("PATH", "/usr/bin:/bin") + ":/sbin:/usr/sbin", "LC_ALL": "C",
               "HOME": os.environ.get("HOME", "/tmp")}


def default_copies(work):
    """In memory where there is room: every command here writes 1 GiB a
    round, and on a disk the kernel's writeback then throttles whichever
    writer comes next, which moved single figures by half."""
    shm = Path("/dev/shm")
    if shm.is_dir() and os.access(shm, os.W_OK):
        room = os.statvfs(shm)
        if room.f_bavail * room.f_frsize > 4 << 30:
            return shm / f"ardentine-bench-{os.getuid()}"
    return work / "copies"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--timer", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--no-peers", action="store_true", help="only ardentine and the floors")
    parser.add_argument("--copy-floor", required=True)
    parser.add_argument("--only", choices=("listings", "files", "trees"), help="run one set of benchmarks")
    parser.add_argument("--copies", help="where the copies go (default: a folder in /dev/shm when it "
                        "has room, else WORK/copies)")
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    work = Path(options.work).resolve()
    program = Path(options.program).resolve()
    options.timer = str(Path(options.timer).resolve())  # copies run in other directories
    with_peers = not options.no_peers

    commands = []
    if options.only in (None, "listings"):
        for block_size in BLOCK_SIZES:
            disk = build_disk(block_size, work)
            commands += commands_for(disk, block_size, program, Path(options.floor).resolve(), with_peers)
        reads = check_reads(commands)
        node_size = dirlist_record_size()
    listing_commands = list(commands)

    setups = []
    file_commands = []
    copies = Path(options.copies).resolve() if options.copies else default_copies(work)
    if options.only in (None, "files"):
        floor = Path(options.copy_floor).resolve()
        for label, name, fs_type, path in files.LARGE_FILES:
            setup = files.FileSetup(label, files.build_disk(name, work), fs_type, path, work)
            setups.append(setup)
            file_commands += files.large_file_commands(Command, setup, program, floor, copies, with_peers)
            if name.endswith("-1g"):
                file_commands.append(files.small_copy_command(Command, setup, program, copies))
        many_disk = files.build_disk("ext4-many", work)
        file_commands += files.many_commands(Command, many_disk, program, work, copies, with_peers)
    commands += file_commands

    tree_commands = []
    kept = ""
    if options.only in (None, "trees"):
        tree_set = trees.build_trees(work)
        for tree in tree_set.values():
            tree_commands += trees.commands_for(Command, tree, program, copies, with_peers)
        kinds = trees.Tree(*trees.KINDS, work)
        kept = trees.kept_table(Command, kinds, program, copies, ENVIRONMENT, with_peers)
    commands += tree_commands

    inputs = {}
    for command in commands:
        if command.stdin_text not in inputs:
            inputs[command.stdin_text] = work / f"input-{len(inputs)}.txt"
            inputs[command.stdin_text].write_text(command.stdin_text)

    if file_commands:
        many_reference = files.many_digest_of_disk(many_disk, work)
        failures = files.verify(file_commands, setups, many_reference, options.timer, inputs, ENVIRONMENT, work)
        counts = files.read_counts(file_commands, ENVIRONMENT)
        # A command that gets the bytes wrong is not timed.
        commands = [c for c in commands if c.key not in failures]
    if tree_commands:
        tree_failures = trees.verify(tree_commands, tree_set, ENVIRONMENT)
        commands = [c for c in commands if c.key not in tree_failures]

    rng = random.Random(7)
    with open(os.devnull, "wb") as devnull:
        for command in commands:
            command.peak_kib = peak_memory(command, devnull)
    commands = [c for c in commands if not c.untimed]
    warm_up = {}
    for round_number in range(options.rounds + 1):
        started = time.monotonic()
        for command in round_order(commands, warm_up, rng):
            elapsed = spawn_timed(command, options.timer, inputs)
            if round_number == 0:  # round 0 warms the caches up
                warm_up[command.key] = elapsed
            else:
                command.times.append(elapsed)
        log(f"round {round_number}/{options.rounds}: {time.monotonic() - started:.1f} s")

    text = ""
    if listing_commands:
        text += report([c for c in commands if c in listing_commands], reads, options.rounds, node_size)
    if file_commands:
        text += ("\n" if text else "") + files.report(file_commands, setups, failures, counts, options.rounds)
    if tree_commands:
        text += ("\n" if text else "") + trees.report(tree_commands, tree_set, tree_failures, options.rounds, kept)
    Path(options.out).write_text(text)
    print(text, end="")
    print(f"written to {options.out}")


if __name__ == "__main__":
    main()
