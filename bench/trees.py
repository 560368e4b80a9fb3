# SPDX-License-Identifier: MIT
"""The tree benchmarks, run by bench/run.py in the same rounds as the
others: a copy of a whole volume (ardentine's `copy / DEST`) against
debugfs rdump, 7zz x, tsk_recover -e and cp -a of the source tree, on the
trees of make_trees.py; and a table of what each of them keeps of the
small tree of every kind of entry.

Copies go to a fresh directory for every run (made and removed outside
the timing). Every copy is checked once against the source tree: every
regular file there, with its bytes. A command that fails or gets files
wrong is reported as failing and not timed.
"""
import hashlib
import os
import re
import shutil
import stat
import statistics
import subprocess
import sys
from pathlib import Path

import files

HERE = Path(__file__).resolve().parent
PARTITION_OFFSET = 2048 * 512
# A peer that takes longer than this to copy a tree once is not timed.
TIMEOUT = 300

# name in make_trees.py, label
TREES = [
    ("spread", "ext4, 10,000 files of 1-64 KiB in 100 folders"),
    ("spread-ext2", "ext2, 1 KiB blocks, the same 10,000 files"),
    ("large", "ext4, 16 files of 64 MiB"),
    ("flat", "ext4, 100,000 files of 0-32 bytes in one folder"),
]
KINDS = ("kinds", "ext4, one entry of every kind")
ARDENTINE = "ardentine copy /"
REFERENCE = "cp -a of the source"
PEERS = ("debugfs rdump", "7zz x", "tsk_recover -e")
# What the copies add of their own, left out of the comparisons.
OWN_ENTRIES = ("lost+found", "[SYS]")


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(args, **options):
    return subprocess.run(args, check=True, capture_output=True, text=True, **options).stdout


class Tree:
    """One tree: its source on the host and its disk, built once per
    recipe and checked with e2fsck before they are kept."""

    def __init__(self, name, label, work):
        self.name, self.label = name, label
        recipe = (HERE / "make_trees.py").read_bytes() + (HERE / "make_disk.py").read_bytes()
        digest = hashlib.sha256(recipe + name.encode()).hexdigest()[:16]
        self.directory = work / "trees" / f"{name}-{digest}"
        self.source = self.directory / "source"
        self.disk = self.directory / "disk.img"
        self.volume = f"{self.disk}?offset={PARTITION_OFFSET}"
        if not self.directory.exists():
            self.build()

    def build(self):
        partial = self.directory.with_suffix(".partial")
        shutil.rmtree(partial, ignore_errors=True)
        partial.parent.mkdir(parents=True, exist_ok=True)
        log(f"building the tree {self.directory.name}" + (" (minutes: 100,000 files in one folder)"
                                                          if self.name == "flat" else ""))
        run([sys.executable, str(HERE / "make_trees.py"), self.name, str(partial)])
        volume = f"{partial / 'disk.img'}?offset={PARTITION_OFFSET}"
        check = subprocess.run(["e2fsck", "-fn", volume], capture_output=True, text=True)
        if check.returncode != 0:
            sys.exit(f"e2fsck finds {partial} unclean:\n{check.stdout}{check.stderr}")
        # Every inode of the source, and the 11 of a new volume (lost+found's included).
        source = partial / "source"
        inodes = {p.lstat().st_ino for p in source.rglob("*")}
        used = int(re.search(r"(\d+)/\d+ files", check.stdout).group(1))
        if used != len(inodes) + 11:
            sys.exit(f"{partial}: {used} inodes in use, not {len(inodes) + 11}")
        if self.name == "kinds":
            check_kind_times(source, volume)
        partial.rename(self.directory)

    def reference(self):
        """{relative path: (size, sha256)} of the source's regular files."""
        found = {}
        for path in regular_files(self.source):
            found[str(path.relative_to(self.source))] = (path.stat().st_size, files.digest_file(path))
        return found


def regular_files(top):
    return sorted(p for p in top.rglob("*") if p.is_file() and not p.is_symlink())


def check_kind_times(source, volume):
    """The times the image holds are the source's, nanoseconds and all."""
    for path in [source, *source.rglob("*")]:
        name = "/" if path == source else f"/{path.relative_to(source)}"
        listing = run(["debugfs", "-R", f"stat {name}", volume])
        seconds, extra = re.search(r"mtime: 0x([0-9a-f]+):([0-9a-f]+)", listing).groups()
        held = int(seconds, 16) * 10**9 + (int(extra, 16) >> 2)
        if held != path.lstat().st_mtime_ns:
            sys.exit(f"the kinds image holds {held} as the time of {path}, not {path.lstat().st_mtime_ns}")


def commands_for(Command, tree, program, copies, with_peers):
    """The copy of one tree by every tool, into a fresh folder; each
    command's `produces` is the top of its copy."""
    dest = copies / "trees"

    def copy(who, args, top, stdin_text=""):
        command = Command(tree.label, "tree", who, args, stdin_text)
        command.fresh, command.cwd, command.produces = dest, dest, top
        return command

    disk = str(tree.disk)
    commands = [copy(ARDENTINE, [str(program), disk], dest / "copy", f"copy / {dest / 'copy'}\nexit\n")]
    if with_peers:
        commands += [
            copy("debugfs rdump", ["debugfs", "-R", f"rdump / {dest}", tree.volume], dest),
            copy("7zz x", ["7zz", "x", "-text.mbr", disk, f"-o{dest}", "-y"], dest),
            copy("tsk_recover -e", ["tsk_recover", "-e", "-o", "2048", disk, str(dest)], dest),
            copy(REFERENCE, ["cp", "-a", str(tree.source), str(dest / "copy")], dest / "copy"),
        ]
    return commands


def run_once(command, environment):
    """(exit status or None after the time-out, stdout and stderr) of one
    copy into its fresh folder, which the caller cleans up."""
    files.fresh_directory(command)
    try:
        result = subprocess.run(command.args, input=command.stdin_text.encode(), capture_output=True,
                                env=environment, cwd=command.cwd, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, ""
    return result.returncode, (result.stdout + result.stderr).decode(errors="replace")


def compare_files(reference, top):
    missing = wrong = 0
    for relative, (size, digest) in reference.items():
        path = top / relative
        if not path.is_file() or path.is_symlink():
            missing += 1
        elif path.stat().st_size != size or files.digest_file(path) != digest:
            wrong += 1
    if missing or wrong:
        return f"{missing:,} of {len(reference):,} files missing, {wrong:,} wrong"
    return None


def verify(commands, trees, environment):
    """Runs every copy once; returns {key: reason} for those that fail."""
    failures = {}
    references = {}
    for command in commands:
        tree = trees[command.disk_label]
        if tree.label not in references:
            references[tree.label] = tree.reference()
        status, output = run_once(command, environment)
        if status is None:
            failures[command.key] = f"not done in {TIMEOUT} s"
        elif status != 0:
            last = output.strip().splitlines()[-1:] or [""]
            failures[command.key] = f"exit {status}: {last[0][:50]}"
        else:
            problem = compare_files(references[tree.label], Path(command.produces))
            if problem:
                failures[command.key] = problem
        files.clean_up(command)
        if command.key in failures:
            log(f"{command.disk_label}: {command.who} fails: {failures[command.key]}")
    return failures


# What each copy keeps of the kinds tree, worked out from the copy itself.

def walk(top):
    """{relative path: lstat} of everything under top, top itself as ''."""
    found = {"": top.lstat()}
    for path in top.rglob("*"):
        relative = str(path.relative_to(top))
        if relative.split("/")[0] not in OWN_ENTRIES:
            found[relative] = path.lstat()
    return found


def share(kept, total):
    if total == 0:
        return "-"
    return "yes" if kept == total else "no" if kept == 0 else f"{kept}/{total}"


PRECISIONS = ((1, "ns"), (100, "100 ns"), (1000, "1 us"), (10**6, "1 ms"), (10**9, "1 s"))


def precision(pairs):
    """The coarsest unit to which every copied time matches its source."""
    if not pairs:
        return "-"
    coarsest = 0
    for source_ns, copy_ns in pairs:
        units = [i for i, (unit, _) in enumerate(PRECISIONS) if source_ns // unit == copy_ns // unit]
        if not units:
            kept = sum(1 for a, b in pairs if a // 10**9 == b // 10**9)
            return f"no ({kept}/{len(pairs)})" if kept else "no"
        coarsest = max(coarsest, units[0])
    return PRECISIONS[coarsest][1]


KIND_NAMES = {stat.S_IFIFO: "fifo", stat.S_IFCHR: "device", stat.S_IFBLK: "device", stat.S_IFSOCK: "socket",
              stat.S_IFREG: "regular file", stat.S_IFDIR: "folder", stat.S_IFLNK: "link"}


def kept_of(source, top, status, output, umask):
    """The rows of the table for one copy: {row: cell}."""
    theirs = walk(source)
    ours = walk(top) if top.is_dir() else {}
    kinds = {}
    for relative, info in theirs.items():
        kinds.setdefault(stat.S_IFMT(info.st_mode), []).append(relative)
    regular, links, folders = (kinds.get(k, []) for k in (stat.S_IFREG, stat.S_IFLNK, stat.S_IFDIR))
    odd_kinds = [r for k, names in kinds.items() if k not in (stat.S_IFREG, stat.S_IFLNK, stat.S_IFDIR) for r in names]

    def same_kind(relative):
        return relative in ours and stat.S_IFMT(ours[relative].st_mode) == stat.S_IFMT(theirs[relative].st_mode)

    rows = {"exit status": "time-out" if status is None else str(status)}
    copied = [r for r in regular if same_kind(r)]
    rows["file bytes"] = share(sum(1 for r in copied
                                   if (top / r).read_bytes() == (source / r).read_bytes()), len(regular))
    rows["links as links, same text"] = share(sum(1 for r in links if same_kind(r)
                                                  and os.readlink(top / r) == os.readlink(source / r)), len(links))
    empty = [r for r in folders if not any(True for _ in (source / r).iterdir())]
    rows["empty folders"] = share(sum(1 for r in empty if same_kind(r)), len(empty))
    for row, names in (("file times", regular), ("link times", links), ("folder times", folders)):
        rows[row] = precision([(theirs[r].st_mtime_ns, ours[r].st_mtime_ns) for r in names if same_kind(r)])
    for row, names in (("file modes", regular), ("folder modes", folders)):
        moded = [r for r in names if same_kind(r)]
        exact = sum(1 for r in moded if stat.S_IMODE(ours[r].st_mode) == stat.S_IMODE(theirs[r].st_mode))
        masked = sum(1 for r in moded if stat.S_IMODE(ours[r].st_mode) == stat.S_IMODE(theirs[r].st_mode) & ~umask)
        rows[row] = ("-" if not moded else "yes" if exact == len(moded) else
                     f"less umask {umask:03o}" if masked == len(moded) else f"no ({max(exact, masked)}/{len(moded)})")
    sparse = [r for r in regular if theirs[r].st_size > 16 * theirs[r].st_blocks * 512]
    cells = []
    for r in sparse:
        if same_kind(r):
            kib = ours[r].st_blocks // 2
            cells.append(f"{'yes' if ours[r].st_blocks <= theirs[r].st_blocks else 'no'} ({kib:,} KiB)")
        else:
            cells.append("-")
    rows[f"holes (source: {sum(theirs[r].st_blocks for r in sparse) // 2} KiB)"] = ", ".join(cells) or "-"
    groups = {}
    for r in regular:
        groups.setdefault(theirs[r].st_ino, []).append(r)
    pairs = [names for names in groups.values() if len(names) > 1]
    rows["hard links"] = share(sum(1 for names in pairs if all(same_kind(r) for r in names)
                                   and len({ours[r].st_ino for r in names}) == 1), len(pairs))
    for r in odd_kinds:
        kind = KIND_NAMES.get(stat.S_IFMT(theirs[r].st_mode), "other")
        if same_kind(r):
            cell = "kept"
        elif r in ours:
            cell = f"as a {KIND_NAMES.get(stat.S_IFMT(ours[r].st_mode), 'other')}"
        elif re.search(rf"(^|/|\s){re.escape(r)}\b", output, re.M):
            cell = "skipped, said so"
        else:
            cell = "dropped silently"
        rows[kind + "s" if kind != "other" else kind] = cell
    return rows


def kept_table(Command, tree, program, copies, environment, with_peers):
    umask = os.umask(0)
    os.umask(umask)
    columns = {}
    for command in commands_for(Command, tree, program, copies / "kinds", with_peers):
        status, output = run_once(command, environment)
        columns[command.who] = kept_of(tree.source, Path(command.produces), status, output, umask)
        files.clean_up(command)
    rows = list(next(iter(columns.values())))
    first = max(len(r) for r in rows) + 2
    widths = {who: max(len(who), *(len(cells.get(r, "")) for r in rows)) + 2 for who, cells in columns.items()}
    lines = [f"what each copy keeps of the kinds tree ({tree.label}); times: the coarsest unit "
             f"to which every copied time matches its source's",
             "  " + " " * first + "".join(f"{who:>{widths[who]}}" for who in columns)]
    for row in rows:
        lines.append(f"  {row:<{first}}" + "".join(f"{cells.get(row, ''):>{widths[who]}}"
                                                   for who, cells in columns.items()))
    return "\n".join(lines) + "\n"


def median_ratio(a, b):
    return statistics.median(x / y for x, y in zip(a.times, b.times))


def report(commands, trees, failures, rounds, kept):
    by_key = {c.key: c for c in commands}
    lines = [f"tree copies: {rounds} rounds after a warm-up; 'x cp -a' is the median of per-round ratios "
             f"command / {REFERENCE}", ""]
    for tree in trees.values():
        group = [c for c in commands if c.disk_label == tree.label]
        reference = tree.reference_summary
        lines.append(f"{tree.label}: {reference}")
        lines.append(f"  {'command':<22}{'median ms':>11}{'x cp -a':>9}{'peak KiB':>10}")
        base = by_key.get((tree.label, "tree", REFERENCE))
        base = base if base and base.times else None
        timed = [c for c in group if c.times]
        for c in sorted(timed, key=lambda c: statistics.median(c.times)):
            ratio = f"{median_ratio(c, base):>9.3f}" if base else f"{'':>9}"
            lines.append(f"  {c.who:<22}{statistics.median(c.times):>11.1f}{ratio}{c.peak_kib:>10}")
        for c in group:
            if c.key in failures:
                lines.append(f"  {c.who:<22}fails: {failures[c.key]}")
        mine = by_key.get((tree.label, "tree", ARDENTINE))
        peers = [c for c in timed if c.who in PEERS]
        if mine and mine.times and peers:
            fastest = min(peers, key=lambda c: statistics.median(c.times))
            lines.append(f"  ardentine / the fastest peer ({fastest.who}): {median_ratio(mine, fastest):.3f}")
        lines.append("")
    if kept:
        lines.append(kept)
    return "\n".join(lines)


def build_trees(work):
    """{label: Tree} of the timed trees, each with a one-line summary."""
    trees = {}
    for name, label in TREES:
        tree = Tree(name, label, work)
        found = regular_files(tree.source)
        folders = sum(1 for p in tree.source.rglob("*") if p.is_dir()) + 1
        size = sum(p.stat().st_size for p in found)
        tree.reference_summary = (f"{len(found):,} files, {size:,} bytes, {folders:,} "
                                  f"folder{'s' if folders > 1 else ''}")
        trees[label] = tree
    return trees
