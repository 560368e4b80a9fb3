# SPDX-License-Identifier: MIT
"""The file benchmarks, run by bench/run.py in the same rounds as the
listings: copy of three large files to a local file, type of them to
/dev/null, and a session copying 10,000 small files of one directory.

Copies go to a fresh directory for every run (made and removed outside
the timing). Every copy and every print is checked once against the file
as debugfs dumps it; a command that gets the bytes wrong is reported as
failing and not timed.
"""
import hashlib
import re
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
PARTITION_OFFSET = 2048 * 512
MIB = 1 << 20

# label, disk, file system type (for icat), path of the file
LARGE_FILES = [
    ("ext2 4 KiB, 1 GiB (double-indirect)", "ext2-1g", "ext2", "/big"),
    ("ext4, 1 GiB, 10 extents", "ext4-1g", "ext4", "/big"),
    ("ext4, 256 MiB, 1,540 extents, depth 2", "ext4-frag", "ext4", "/big"),
]
MANY_LABEL = "ext4, 10,000 files of 1-8 KiB in one directory"
MANY_FILES = 10000
FLOOR_COPY = "floor: mapped, 32 KiB writes"
FLOOR_GATHER = "floor: mapped, 128 KiB writes"
FLOOR_NULL = "floor: mapped, to /dev/null"
# Peers: what the targets compare with. cp and the floors are references.
COPY_PEERS = ("7zz e", "icat", "e2cp", "debugfs dump", "grub-fstest cp")
PRINT_PEERS = ("7zz e -so", "icat", "e2cp", "debugfs cat", "grub-fstest cat")


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(args, **options):
    return subprocess.run(args, check=True, capture_output=True, text=True, **options).stdout


def build_disk(name, work):
    """One disk, built once per recipe and checked before it is kept."""
    recipe = (HERE / "make_file_disks.py").read_bytes() + (HERE / "make_disk.py").read_bytes()
    digest = hashlib.sha256(recipe + name.encode()).hexdigest()[:16]
    disk = work / "disks" / f"file-{name}-{digest}.img"
    if disk.exists():
        return disk
    disk.parent.mkdir(parents=True, exist_ok=True)
    partial = disk.with_suffix(".partial")
    log(f"building {disk.name}")
    run([sys.executable, str(HERE / "make_file_disks.py"), name, str(partial)])
    volume = f"{partial}?offset={PARTITION_OFFSET}"
    check = subprocess.run(["e2fsck", "-fn", volume], capture_output=True, text=True)
    if check.returncode != 0:
        sys.exit(f"e2fsck finds {partial} unclean:\n{check.stdout}{check.stderr}")
    sys.path.insert(0, str(HERE))
    from make_file_disks import extent_summary
    if name == "ext2-1g" and "(DIND)" not in run(["debugfs", "-R", "stat /big", volume]):
        sys.exit("/big should need the double-indirect block")
    if name == "ext4-1g" and not 8 <= extent_summary(partial, "/big")[0] <= 12:
        sys.exit(f"/big should have about 10 extents: {extent_summary(partial, '/big')}")
    if name == "ext4-frag":
        extents, depth = extent_summary(partial, "/big")
        if depth != 2 or not 1450 <= extents <= 1650:
            sys.exit(f"/big should have about 1,540 extents at depth 2, not {extents} at {depth}")
    if name == "ext4-many":
        entries = [line for line in run(["debugfs", "-R", "ls -l /many", volume]).splitlines() if line.strip()]
        if len(entries) != MANY_FILES + 2:
            sys.exit(f"/many lists {len(entries)} entries, not {MANY_FILES + 2}")
    partial.rename(disk)
    return disk


def block_runs(volume, path, disk, size):
    """The file's data as contiguous runs (disk byte offset, bytes), from
    debugfs's block list: map blocks (IND, DIND, ETB...) left out."""
    listing = run(["debugfs", "-R", f"stat {path}", volume])
    block_size = int(re.search(r"Block size:\s*(\d+)", run(["debugfs", "-R", "stats", volume])).group(1))
    blocks_text = listing.split("BLOCKS:" if "BLOCKS:" in listing else "EXTENTS:", 1)[1]
    runs = []
    for first, last, start, end in re.findall(r"\((\d+)(?:-(\d+))?\):(\d+)(?:-(\d+))?", blocks_text):
        count = int(last or first) - int(first) + 1
        if int(end or start) - int(start) + 1 != count:
            sys.exit(f"debugfs's block list of {path} does not add up")
        at = PARTITION_OFFSET + int(start) * block_size
        if runs and runs[-1][0] + runs[-1][1] == at:
            runs[-1][1] += count * block_size
        else:
            runs.append([at, count * block_size])
    excess = sum(r[1] for r in runs) - size
    if excess < 0 or excess >= block_size:
        sys.exit(f"debugfs's blocks of {path} do not cover its {size} bytes")
    runs[-1][1] -= excess
    return runs


def file_size(volume, path):
    return int(re.search(r"Size:\s*(\d+)", run(["debugfs", "-R", f"stat {path}", volume])).group(1))


class FileSetup:
    """What the commands of one disk need: the disk, the reference copy,
    the floor's runs, the fresh destination directory."""

    def __init__(self, label, disk, fs_type, path, work):
        self.label, self.disk, self.fs_type, self.path = label, disk, fs_type, path
        self.volume = f"{disk}?offset={PARTITION_OFFSET}"
        self.name = path.rsplit("/", 1)[-1]
        self.size = file_size(self.volume, path)
        self.reference = work / "references" / f"{disk.stem}-{self.name}"
        if not self.reference.exists():
            self.reference.parent.mkdir(parents=True, exist_ok=True)
            partial = self.reference.with_suffix(".partial")
            run(["debugfs", "-R", f"dump {path} {partial}", self.volume])
            partial.rename(self.reference)
        self.runs_file = work / "references" / f"{disk.stem}-{self.name}.runs"
        runs = block_runs(self.volume, path, disk, self.size)
        self.runs_file.write_text(f"{self.size}\n" + "".join(f"{at} {count}\n" for at, count in runs))
        self.runs = len(runs)
        self.inode = int(re.search(r"Inode:\s*(\d+)", run(["debugfs", "-R", f"stat {path}", self.volume])).group(1))


def large_file_commands(Command, setup, program, floor, copies, with_peers):
    """Copy (to a fresh directory) and print (to /dev/null) of one file."""
    label, disk, volume, name = setup.label, str(setup.disk), setup.volume, setup.name
    dest = copies / "large"
    target = str(dest / name)
    grub_path = "(loop0,msdos1)" + setup.path
    sevenzip_path = setup.path.lstrip("/")

    def copy(who, args, **options):
        command = Command(label, "copy", who, args, **options)
        command.fresh, command.cwd, command.produces = dest, dest, target
        return command

    def show(who, args, **options):
        command = Command(label, "type", who, args, **options)
        command.produces = None if who == "ardentine type" else "stdout"
        return command

    runs = str(setup.runs_file)
    commands = [
        copy("ardentine copy", [str(program), disk], stdin_text=f"copy {setup.path}\nexit\n"),
        copy(FLOOR_COPY, [str(floor), "32", disk, runs, target]),
        copy(FLOOR_GATHER, [str(floor), "128", disk, runs, target]),
        show("ardentine type", [str(program), disk], stdin_text=f"type {setup.path}\nexit\n"),
        show(FLOOR_NULL, [str(floor), "32", disk, runs, "-"]),
    ]
    if with_peers:
        commands += [
            copy("7zz e", ["7zz", "e", "-text.mbr", disk, f"-o{dest}", sevenzip_path, "-y"]),
            copy("icat", ["icat", "-f", setup.fs_type, "-o", "2048", disk, str(setup.inode)]),
            copy("e2cp", ["e2cp", f"{volume}:{setup.path}", target]),
            copy("debugfs dump", ["debugfs", "-R", f"dump {setup.path} {target}", volume]),
            copy("grub-fstest cp", ["grub-fstest", disk, "cp", grub_path, target]),
            copy("cp of a host file", ["cp", str(setup.reference), target]),
            show("7zz e -so", ["7zz", "e", "-so", "-text.mbr", disk, sevenzip_path]),
            show("icat", ["icat", "-f", setup.fs_type, "-o", "2048", disk, str(setup.inode)]),
            show("e2cp", ["e2cp", f"{volume}:{setup.path}", "-"]),
            show("debugfs cat", ["debugfs", "-R", f"cat {setup.path}", volume]),
            show("grub-fstest cat", ["grub-fstest", disk, "cat", grub_path]),
        ]
        for command in commands:
            if command.who == "icat" and command.scenario == "copy":
                command.stdout_path = target  # icat writes to stdout only
    return commands


def small_copy_command(Command, setup, program, copies):
    """ardentine's copy of a 1 MiB file: only its peak memory counts."""
    dest = copies / "large"
    command = Command(setup.label, "copy", "ardentine copy, 1 MiB", [str(program), str(setup.disk)],
                      stdin_text="copy /small\nexit\n")
    command.fresh, command.cwd, command.produces = dest, dest, None
    command.untimed = True
    return command


def many_commands(Command, disk, program, work, copies, with_peers):
    volume = f"{disk}?offset={PARTITION_OFFSET}"
    names = [f"f{i:05d}" for i in range(MANY_FILES)]
    dest = copies / "many"

    def session(who, args, **options):
        command = Command(MANY_LABEL, "many", who, args, **options)
        command.fresh, command.cwd, command.produces = dest, dest, "many"
        return command

    script = "cd many\n" + "".join(f"copy {name}\n" for name in names) + "exit\n"
    commands = [session("ardentine, a copy line per file", [str(program), str(disk)], stdin_text=script)]
    if with_peers:
        dumps = work / "references" / "many-dumps.debugfs"
        dumps.parent.mkdir(parents=True, exist_ok=True)
        dumps.write_text("".join(f"dump /many/{name} {dest / name}\n" for name in names))
        commands += [
            session("debugfs rdump", ["debugfs", "-R", f"rdump /many {dest}", volume]),
            session("debugfs -f, a dump line per file", ["debugfs", "-f", str(dumps), volume]),
            session("e2cp", ["e2cp", *(f"{volume}:/many/{name}" for name in names), str(dest)]),
            session("7zz x", ["7zz", "x", "-text.mbr", str(disk), f"-o{dest}", "many", "-y"]),
        ]
    return commands


def fresh_directory(command):
    if command.fresh:
        shutil.rmtree(command.fresh, ignore_errors=True)
        command.fresh.mkdir(parents=True)


def clean_up(command):
    if command.fresh:
        shutil.rmtree(command.fresh, ignore_errors=True)


def digest_file(path):
    hasher = hashlib.sha256()
    with open(path, "rb") as data:
        while piece := data.read(4 * MIB):
            hasher.update(piece)
    return hasher.hexdigest()


def many_digest(directory):
    """Names, sizes and bytes of the files under `directory`, whatever
    subdirectory each tool puts them in."""
    files = sorted(p for p in directory.rglob("*") if p.is_file())
    hasher = hashlib.sha256()
    for path in files:
        hasher.update(path.name.encode() + b"\0" + path.read_bytes())
    return len(files), hasher.hexdigest()


def verify(commands, setups, many_reference, timer, inputs, environment, scratch):
    """Runs every command once; returns {key: reason} for those that fail."""
    failures = {}
    digests = {s.label: digest_file(s.reference) for s in setups}
    for command in commands:
        if command.scenario not in ("copy", "type", "many") or command.produces is None:
            continue
        fresh_directory(command)
        out = scratch / "verify-stdout"
        args = [str(timer), "-o", str(out), str(inputs[command.stdin_text]), *command.args]
        result = subprocess.run(args, capture_output=True, text=True, env=environment, cwd=command.cwd)
        if result.returncode != 0:
            failures[command.key] = f"exit: {result.stderr.strip()[:60]}"
        elif command.scenario == "many":
            found = many_digest(command.fresh)
            if found != many_reference:
                failures[command.key] = f"wrong files ({found[0]} found)"
        else:
            through_stdout = command.produces == "stdout" or command.stdout_path
            produced = out if through_stdout else Path(command.produces)
            if not produced.exists() or digest_file(produced) != digests[command.disk_label]:
                size = produced.stat().st_size if produced.exists() else 0
                failures[command.key] = f"wrong bytes ({size} bytes)"
        clean_up(command)
        out.unlink(missing_ok=True)
        if command.key in failures:
            log(f"{command.disk_label}: {command.who} fails: {failures[command.key]}")
    return failures


def read_counts(commands, environment):
    """BIOS requests of ardentine's copy and the floor's, per file."""
    counts = {}
    for command in commands:
        if command.scenario != "copy" or command.who not in ("ardentine copy", FLOOR_COPY):
            continue
        fresh_directory(command)
        result = subprocess.run(command.args, input=command.stdin_text.encode(), capture_output=True,
                                env={**environment, "ARDENTINE_COUNT_READS": "1"}, cwd=command.cwd, check=True)
        clean_up(command)
        found = re.search(rb"BIOS reads: (\d+)", result.stderr)
        counts.setdefault(command.disk_label, {})[command.who] = int(found.group(1)) if found else None
    return counts


def median_ratio(a, b):
    import statistics
    if not a.times or not b.times:
        return float("inf")  # one of them failed
    return statistics.median(x / y for x, y in zip(a.times, b.times))


def report(commands, setups, failures, counts, rounds):
    import statistics
    by_key = {c.key: c for c in commands}
    lines = [f"file benchmarks: {rounds} rounds after a warm-up; 'x floor' is the median of per-round ratios "
             f"command / mapped floor (copies: {FLOOR_COPY}; prints: {FLOOR_NULL})", ""]
    targets = []

    def table(group, base, peers):
        lines.append(f"  {'command':<36}{'median ms':>11}{'x floor':>9}{'peak KiB':>10}")
        timed = [c for c in group if c.times]
        for c in sorted(timed, key=lambda c: statistics.median(c.times)):
            ratio = f"{median_ratio(c, base):>9.3f}" if base else f"{'':>9}"
            lines.append(f"  {c.who:<36}{statistics.median(c.times):>11.1f}{ratio}{c.peak_kib:>10}")
        for c in group:
            if c.key in failures:
                lines.append(f"  {c.who:<36}{'fails: ' + failures[c.key]:>30}")
        working = [c for c in timed if c.who in peers]
        return min(working, key=lambda c: statistics.median(c.times)) if working else None

    for setup in setups:
        label = setup.label
        count = counts.get(label, {})
        lines.append(f"{label}: {setup.size} bytes in {setup.runs} runs of blocks; BIOS reads of the copy: "
                     f"ardentine {count.get('ardentine copy')}, floor {count.get(FLOOR_COPY)} (data only)")
        group = [c for c in commands if c.disk_label == label and c.scenario == "copy" and not c.untimed]
        floor = by_key[(label, "copy", FLOOR_COPY)]
        mine = by_key[(label, "copy", "ardentine copy")]
        lines.append(" copy to a local file")
        fastest = table(group, floor, COPY_PEERS)
        if fastest:
            targets.append((f"{label}: copy ahead of the fastest peer ({fastest.who}): ardentine / it < 1",
                            median_ratio(mine, fastest), 1.0, False))
        if setup.size >= 1 << 30:
            targets.append((f"{label}: copy <= 0.75x the mapped floor", median_ratio(mine, floor), 0.75, True))
        group = [c for c in commands if c.disk_label == label and c.scenario == "type"]
        lines.append(" print to /dev/null")
        table(group, by_key[(label, "type", FLOOR_NULL)], PRINT_PEERS)
        peer = by_key.get((label, "type", "7zz e -so"))
        if peer and peer.times:
            mine_type = by_key[(label, "type", "ardentine type")]
            targets.append((f"{label}: type no slower than 7zz e -so: ardentine / it <= 1",
                            median_ratio(mine_type, peer), 1.0, True))
        small = by_key.get((label, "copy", "ardentine copy, 1 MiB"))
        if small:
            lines.append(f"  peak RSS: 1 GiB copy {mine.peak_kib} KiB, 1 MiB copy {small.peak_kib} KiB")
            targets.append((f"{label}: peak RSS of the 1 GiB copy - the 1 MiB copy's <= 1024 KiB (KiB)",
                            mine.peak_kib - small.peak_kib, 1024, True))
        lines.append("")

    group = [c for c in commands if c.scenario == "many"]
    if group:
        lines.append(MANY_LABEL)
        rdump = by_key.get((MANY_LABEL, "many", "debugfs rdump"))
        base = rdump if rdump and rdump.times else None
        lines[-1] += ("; 'x floor' here: x debugfs rdump" if base else "")
        table(group, base, ())
        if base:
            mine = by_key[(MANY_LABEL, "many", "ardentine, a copy line per file")]
            targets.append(("10,000 files: ardentine's session <= 1.5x debugfs rdump", median_ratio(mine, base),
                            1.5, True))
        lines.append("")

    lines.append("file targets")
    for what, value, limit, inclusive in targets:
        met = value <= limit if inclusive else value < limit
        shown = f"{value:.3f}" if isinstance(value, float) else f"{value}"
        lines.append(f"  {'met    ' if met else 'NOT met'}  {what}: {shown}")
    return "\n".join(lines) + "\n"


def many_digest_of_disk(disk, work):
    """The 10,000 files as debugfs dumps them, digested once."""
    reference = work / "references" / "many"
    shutil.rmtree(reference, ignore_errors=True)
    reference.mkdir(parents=True)
    run(["debugfs", "-R", f"rdump /many {reference}", f"{disk}?offset={PARTITION_OFFSET}"])
    found = many_digest(reference)
    shutil.rmtree(reference)
    if found[0] != MANY_FILES:
        sys.exit(f"debugfs dumps {found[0]} of the {MANY_FILES} files")
    return found
