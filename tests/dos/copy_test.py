#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""type and copy of ARDENTIN.COM under DOSBox, on the disk disks/files.sh
makes, and on dir10000 (where LOADFIX leaves the program so little
conventional memory that the copy buffer lies in extended memory and the
writes go through the bounce buffer). One DOSBox start per disk runs its
sessions, each in a folder of its own on C: (C:\\S01, ...) holding the
same few local files (SUB\\, OLD.TXT, KEEP.TXT), with a 1.44 MB FAT
floppy, made here, as A:, and a folder holding OLD.TXT mounted as a
CD-ROM, D:, where nothing can be written.

For each session:
  - the console bytes and exit status are the host program's, run in a
    folder of its own with the same local files, command for command; the
    few answers that differ by nature (a DOS path in a question, a name
    that is not 8.3, a file of 4 GiB, the device NUL) are written out;
  - every file the session copied is byte for byte what
    `debugfs -R "dump PATH OUT"` gives, and its folder holds exactly the
    local files and the copies: no temporary file is left, whatever failed.

The floppy's session fills it: a copy that fits, one that cannot ("Disk
full" at once, by int 21h 36h's figures), one that fits after it; then a
copy over the first that fits only once the old file is gone (which goes
first), and one over the small file that fits in no way ("Disk full"
before the question). Its root then holds the two copies only, every
cluster in use belongs to them, and every free cluster is as FORMAT left
it: nothing was written for a copy that could not be made.

The Ctrl-C sessions run STOPKEY.COM first: it stays resident and, once
the copy has created its temporary file, makes the next poll of the BIOS
keyboard find Ctrl-C, or raises int 23h in the next write as DOS's own ^C
check would. The copy stops with "^C", its temporary file goes, the next
command runs. With READ, int 23h comes while the program reads its first
line from a file: it ends with status 1 and the free extended memory
(XMSFREE.COM before and after) is what it was. With KEYS, the session is
typed at the keyboard, and SCRDUMP.COM shows the screen afterwards: ^C
at the prompt and at the overwrite question cancels the line, both as
DOS raises it and as DOSBox hands it over (a byte 03h in the line). A Fatal in the middle of a copy (Out
of memory, in the build whose heap stays in its segment, given two
store chunks) leaves no temporary file either: DOSBox's BIOS never fails a read, so this is the
Fatal it can give.

Exit status: 0 when all holds, 1 otherwise (dosbox missing too).
"""
import concurrent.futures
import hashlib
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
import run_dosbox  # noqa: E402
import run_sessions  # noqa: E402

E2E_DISKS = HERE.parent / "e2e" / "disks"
RECIPE = HERE / "disks" / "files.sh"
PROMPT = b"/dev/hda1/>"
ANY_PROMPT = re.compile(rb"(/dev/hda1/[^\r\n>]*>)")
SECONDS = 240
# Run by the host instead of a command whose DOS answer is written out: it
# prints nothing.
NOTHING = "cd ."

# The local files of every session folder, DOS and host alike.
FIXTURES = {"OLD.TXT": b"old\r\n", "KEEP.TXT": b"keep\r\n", "SUB/": None}


def step(dos, host=None, expect=None):
    """One command (with its answer line, if any). `host`: what the host
    runs instead (default the same); `expect`: the DOS bytes instead of
    the host's. {D} is the session's DOS folder, such as C:\\S03."""
    return {"dos": dos, "host": dos if host is None else host, "expect": expect}


SESSIONS = [
    {"name": "type", "steps": [
        step("type hello.txt"), step("type crlf.txt"), step("cat nofinal.txt"), step("type empty"),
        step("type binary.bin"), step("type dir"), step("type nothing"), step("type"),
        step("cat /dir/../hello.txt"),
    ], "files": {}},
    {"name": "copy with and without DEST", "steps": [
        step("copy hello.txt"), step("cp binary.bin"), step("copy big.bin BIG.BIN"),
        step("copy crlf.txt CRLF2.TXT"), step("copy nofinal.txt {D}\\NF.TXT", "copy nofinal.txt NF.TXT"),
        step("copy empty E.DAT"), step("copy Long-Name.text LONG.TXT"),
    ], "files": {"HELLO.TXT": "hello.txt", "BINARY.BIN": "binary.bin", "BIG.BIN": "big.bin",
                 "CRLF2.TXT": "crlf.txt", "NF.TXT": "nofinal.txt", "E.DAT": "empty",
                 "LONG.TXT": "Long-Name.text"}},
    {"name": "DEST a directory", "steps": [
        step("copy hello.txt {D}\\SUB", "copy hello.txt SUB"),
        step("copy binary.bin SUB\\", "copy binary.bin SUB/"),
        step("copy hello.txt {D}\\SUB\ny", "copy hello.txt SUB\ny",
             "Overwrite {D}\\SUB\\HELLO.TXT (y/n)? 6 bytes copied\r\n"),
        # A name DOS cannot hold gets one made, the next number where the
        # first is taken.
        step("copy Long-Name.text {D}\\SUB", NOTHING, "Long-Name.text as LONG-N~1.TEX\r\n23 bytes copied\r\n"),
        step("copy Long-Name.text SUB", NOTHING, "Long-Name.text as LONG-N~2.TEX\r\n23 bytes copied\r\n"),
        step("copy Long-Name.text", NOTHING, "Long-Name.text as LONG-N~1.TEX\r\n23 bytes copied\r\n"),
        step("cp nofinal.txt C:", NOTHING, "17 bytes copied\r\n"),
    ], "files": {"SUB/HELLO.TXT": "hello.txt", "SUB/BINARY.BIN": "binary.bin",
                 "NOFINAL.TXT": "nofinal.txt", "SUB/LONG-N~1.TEX": "Long-Name.text",
                 "SUB/LONG-N~2.TEX": "Long-Name.text", "LONG-N~1.TEX": "Long-Name.text"}},
    # A directory is copied whole: DEST not there is made as the copy.
    {"name": "a directory", "steps": [
        step("copy dir X.TXT"), step("copy dir SUB"),
    ], "files": {}, "folders": ["X.TXT/", "SUB/DIR/"]},
    {"name": "overwrite", "steps": [
        step("copy hello.txt OLD.TXT\ny"), step("copy binary.bin KEEP.TXT\nn"),
        step("copy crlf.txt KEEP.TXT\n"), step("copy binary.bin KEEP.TXT\nYes"),
        step("copy hello.txt KEEP.TXT"),  # end of input answers
    ], "files": {"OLD.TXT": "hello.txt", "KEEP.TXT": "binary.bin"}},
    {"name": "refusals", "steps": [
        step("copy huge.img", NOTHING, "Too big for DOS\r\n"),
        step("copy huge.img H.IMG", NOTHING, "Too big for DOS\r\n"),
        step("copy hello.txt NUL", NOTHING, "Cannot create NUL\r\n"),
        step("copy hello.txt C:\\NODIR\\X.TXT", NOTHING, "Cannot create C:\\NODIR\\X.TXT\r\n"),
        step("copy hello.txt SUB\\NODIR\\", NOTHING, "Cannot create SUB\\NODIR\\\r\n"),
        step("copy hello.txt A*.TXT", NOTHING, "Cannot create A*.TXT\r\n"),
        step('copy "hello.txt" "SUB\\?.TXT"', NOTHING, "Cannot create SUB\\?.TXT\r\n"),
        step("copy nothing X.TXT"), step("copy"),
        step("copy damaged.bin D.BIN"),  # 12 KiB written, then the damage
    ], "files": {}},
    {"name": "a full disk", "steps": [
        step("copy big.bin A:\\B1.BIN", "copy big.bin B1.BIN"),
        step("copy big.bin A:\\B2.BIN", NOTHING, "Disk full\r\n"),
        step("copy hello.txt A:\\H.TXT", "copy hello.txt H.TXT"),
        # Room for B1.BIN once, not twice: the old one goes first.
        step("copy big.bin A:\\B1.BIN\ny", "copy big.bin B1.BIN\ny",
             "Overwrite A:\\B1.BIN (y/n)? 1048699 bytes copied\r\n"),
        # No room even without H.TXT: said before any question.
        step("copy big.bin A:\\H.TXT", NOTHING, "Disk full\r\n"),
    ], "files": {}, "floppy": {"B1.BIN": "big.bin", "H.TXT": "hello.txt"}},
    # D: is a CD-ROM (read-only) holding OLD.TXT: no question is asked.
    {"name": "a read-only drive", "steps": [
        step("copy hello.txt D:\\OLD.TXT", NOTHING, "Cannot create D:\\OLD.TXT\r\n"),
    ], "files": {}},
    # Ctrl-C once the copy's temporary file exists.
    {"name": "Ctrl-C polled", "stopkey": "1", "steps": [
        step("ls", "ls"), step("copy big.bin STOPPED.BIN", NOTHING, "^C\r\n"), step("type hello.txt"),
    ], "files": {}},
    {"name": "Ctrl-C through int 23h", "stopkey": "1 INT23", "steps": [
        step("ls", "ls"), step("copy big.bin STOPPED.BIN", NOTHING, "^C\r\n"), step("type hello.txt"),
    ], "files": {}},
    # LOADFIX leaves the program its segment, the bounce buffer and some
    # 30 KiB of heap, less once /big's list has its first chunk there:
    # the 32 KiB buffer lies in extended memory, which DOS cannot reach.
    # (LOADFIX gives no exit status: 0 here, as the host's.)
    {"name": "a copy from extended memory", "disk": "dir10000", "loadfix": 512, "steps": [
        step("cd big"), step("ls"), step("copy entry00001 E1.TXT"),
        step("copy entry00003 SUB\\E3.TXT", "copy entry00003 SUB/E3.TXT"),
    ], "files": {"E1.TXT": "big/entry00001", "SUB/E3.TXT": "big/entry00003"}},
]
# Sessions that end the program, with status 1, after the first prompt:
# int 23h while a line is read from a file (a script, where nobody types),
# in both builds (the segment-heap one keeps its store in an XMS block).
# The ends give back what they hold: the free extended memory stays, and
# the temporary file goes.
ENDING = [
    {"name": "Ctrl-C at the prompt, the input a file", "stopkey": "1 READ", "input": "type hello.txt\n", "ends": b""},
    {"name": "Ctrl-C at the prompt, the segment-heap build", "com": "ARDSEG.COM", "stopkey": "1 READ",
     "input": "type hello.txt\n", "ends": b""},
]


# Typed at the keyboard (STOPKEY's KEYS: '#' Enter, '^' Ctrl-C, '~' Ctrl-Z), the
# program's output on the screen too, which SCRDUMP.COM then shows as a
# person saw it. ^C comes both ways a console has: as DOS raises it in
# the read (STOPKEY's READ: "^C" shown, then int 23h; at the 3rd and 7th
# reads), and as DOSBox hands it over, a byte 03h in the line it echoed.
# A cancelled line shows ^C once and the prompt again; at the overwrite
# question it is a no, silent; the session goes on to exit.
TYPED = [
    {"name": "Ctrl-C while a line is typed",
     "stopkey": "3,7 READ KEYS type hello.txt#cd us^#copy hello.txt OLD.TXT#^#copy hello.txt OLD.TXT#exit#",
     "screen": [b"{banner}", b"/dev/hda1/>type hello.txt", b"{hello}",
                b"/dev/hda1/>cd us\x03", b"^C",  # DOSBox's echo, then the program's ^C
                b"/dev/hda1/>^C",  # DOS's
                b"/dev/hda1/>copy hello.txt OLD.TXT", b"Overwrite OLD.TXT (y/n)? \x03", b"^C",
                b"/dev/hda1/>copy hello.txt OLD.TXT", b"Overwrite OLD.TXT (y/n)? ^C",
                b"/dev/hda1/>exit", b"\xfe Back to DOS."]},
    # Ctrl-Z Enter is the end of the input: a no at the question, and the
    # end at the prompt that follows, without a key more.
    {"name": "Ctrl-Z Enter typed at the question",
     "stopkey": "KEYS copy hello.txt OLD.TXT#~#",
     "screen": [b"{banner}", b"/dev/hda1/>copy hello.txt OLD.TXT", b"Overwrite OLD.TXT (y/n)? \x1a",
                b"Not copied", b"/dev/hda1/>", b"\xfe Back to DOS."]},
]
# The build whose heap stays in its segment with no room above it
# (LOADFIX) and XMS for two store chunks: the descriptor table and the
# root's list take them (a small file still copies), the block map of
# big.bin finds none after 12 KiB, and the copy ends on a Fatal, its
# temporary file gone. Last, as XMSFREE keeps what it took until DOSBox
# ends; LOADFIX gives no status.
LAST = [
    {"name": "a Fatal in a copy", "com": "ARDSEG.COM", "loadfix": 450, "xmsleave": 32, "input": "copy big.bin\n",
     "ends": b"\xfe Out of memory\r\n"},
]


def build_disk(work):
    """The recipe's disk, built once per recipe text."""
    digest = hashlib.sha256((E2E_DISKS / "lib.sh").read_bytes() + (E2E_DISKS / "mke2fs.conf").read_bytes()
                            + RECIPE.read_bytes()).hexdigest()[:16]
    image = work / f"files-{digest}.img"
    if not image.exists():
        scratch = work / "scratch"
        scratch.mkdir(parents=True, exist_ok=True)
        partial = image.with_suffix(".partial")
        subprocess.run(["sh", "-c", f'. "{E2E_DISKS}/lib.sh"; . "{RECIPE}"', "recipe", str(partial),
                        str(scratch)], check=True, stdout=sys.stderr,
                       env=dict(os.environ, ARDENTINE_DISKS=str(E2E_DISKS)))
        partial.rename(image)
    return image


def dump(disk, work, path, cache={}):
    """The file's bytes as debugfs sees them, from the partition's image."""
    if (disk, path) not in cache:
        partition = disk.with_suffix(".partition")
        if not partition.exists():
            subprocess.run(["dd", f"if={disk}", f"of={partition}", "bs=512", "skip=2048", "status=none"],
                           check=True)
        out = disk.with_suffix(".dump")
        out.unlink(missing_ok=True)
        subprocess.run(["debugfs", "-R", f"dump /{path} {out}", str(partition)], check=True,
                       capture_output=True)
        cache[disk, path] = out.read_bytes()
    return cache[disk, path]


def make_floppy(path):
    """An empty 1.44 MB FAT12 floppy, as FORMAT would leave it."""
    image = bytearray(2880 * 512)
    boot = struct.pack("<3s8sHBHBHHBHHHIIBBBI11s8s", b"\xeb\x3c\x90", b"ARDTEST ", 512, 1, 1, 2, 224,
                       2880, 0xF0, 9, 18, 2, 0, 0, 0, 0, 0x29, 0x12345678, b"NO NAME    ", b"FAT12   ")
    image[:len(boot)] = boot
    image[510:512] = b"\x55\xaa"
    for fat in (1, 10):
        image[fat * 512:fat * 512 + 3] = b"\xf0\xff\xff"
    path.write_bytes(image)


def floppy_files(path):
    """({NAME: bytes} of the root, clusters in use that no file holds,
    free clusters that are not all zeros)."""
    image = path.read_bytes()
    fat = image[512:512 + 9 * 512]

    def entry(n):
        v = fat[n * 3 // 2] | fat[n * 3 // 2 + 1] << 8
        return v >> 4 if n & 1 else v & 0xFFF

    files, held = {}, set()
    for at in range(19 * 512, 33 * 512, 32):
        record = image[at:at + 32]
        if record[0] == 0:
            break
        if record[0] == 0xE5 or record[11] & 0x08:
            continue
        name = record[:8].decode("latin-1").rstrip() + "." + record[8:11].decode("latin-1").rstrip()
        cluster, size = struct.unpack_from("<H", record, 26)[0], struct.unpack_from("<I", record, 28)[0]
        data = bytearray()
        while 2 <= cluster < 0xFF8 and cluster not in held:
            held.add(cluster)
            data += image[(33 + cluster - 2) * 512:(34 + cluster - 2) * 512]
            cluster = entry(cluster)
        files[name.rstrip(".")] = bytes(data[:size])
    lost = [n for n in range(2, 2849) if entry(n) != 0 and n not in held]
    written = [n for n in range(2, 2849) if entry(n) == 0 and any(image[(31 + n) * 512:(32 + n) * 512])]
    return files, lost, written


def lay_fixtures(folder):
    folder.mkdir(parents=True)
    for name, data in FIXTURES.items():
        if data is None:
            (folder / name).mkdir()
        else:
            (folder / name).write_bytes(data)


def listing(folder):
    return sorted(str(p.relative_to(folder)) + ("/" if p.is_dir() else "") for p in folder.rglob("*"))


def lines(session, side, dos_folder):
    if "ends" in session:
        return session["input"].encode("latin-1")
    text = "".join(s[side] + "\n" for s in session["steps"])
    return text.replace("{D}", dos_folder).encode("latin-1")


def run_host(options, disk, geometry, folder, data):
    heads, sectors, _ = geometry
    run = subprocess.run([options.host, "--geometry", f"{heads},{sectors}", "--chs-only", str(disk)],
                         input=data, capture_output=True, timeout=120, cwd=folder)
    return run.stdout, run.returncode


def expected(session, host_out, dos_folder):
    """The host's bytes, with the written-out DOS answers in place of
    what the host said to its stand-ins."""
    parts = ANY_PROMPT.split(host_out)  # chunk, prompt, chunk, ...
    steps = session["steps"]
    if len(parts) != 2 * len(steps) + 3:
        return None
    for n, s in enumerate(steps, 1):
        if s["expect"] is not None:
            parts[2 * n] = s["expect"].replace("{D}", dos_folder).encode("latin-1")
    return b"".join(parts)


def run_start(options, work, runs, disk, sessions):
    """One DOSBox start for `sessions` on `disk`, in a C: of its own; the
    problems found."""
    geometry = run_dosbox.plan({"args": [], "disks": [str(disk)]})
    drive = runs / disk.stem / "c"
    drive.mkdir(parents=True)
    for tool in (options.com, options.stopkey, options.xmsfree):
        shutil.copy(tool, drive / pathlib.Path(tool).name)
    shutil.copy(options.segment_com, drive / "ARDSEG.COM")
    floppy = runs / disk.stem / "floppy.img"
    make_floppy(floppy)

    shutil.copy(options.scrdump, drive / "SCRDUMP.COM")
    cdrom = runs / disk.stem / "cdrom"
    cdrom.mkdir()
    (cdrom / "OLD.TXT").write_bytes(b"old\r\n")
    batch = [f'imgmount a "{floppy}" -t floppy', f'mount d "{cdrom}" -t cdrom']
    for n, session in enumerate(sessions, 1):
        dos_folder = f"C:\\S{n:02d}"
        lay_fixtures(drive / f"S{n:02d}")
        if "screen" in session:
            # Nothing of the batch on the screen: "@" on every line but labels.
            command = run_dosbox.batch_step("C:\\ARDENTIN.COM", n)
            batch += ["@CLS", f"@C:\\STOPKEY.COM {session['stopkey']}", f"@CD \\S{n:02d}", "@" + command[0],
                      "@CD \\", f"@C:\\SCRDUMP.COM > C:\\V{n:04d}.TXT"]
            batch += [line if line.startswith(":") else "@" + line for line in command[1:]]
            continue
        (drive / f"I{n:04d}.TXT").write_bytes(lines(session, "dos", dos_folder))
        com = session.get("com", "ARDENTIN.COM")
        # A figure for a program of one segment, less what the code takes
        # above the segment where it has one of its own.
        if "loadfix" in session:
            session["eat"] = session["loadfix"] - run_dosbox.above_segment_kib(
                options.segment_com if com == "ARDSEG.COM" else options.com)
        loadfix = f"LOADFIX -{session['eat']} " if "loadfix" in session else ""
        command = run_dosbox.batch_step(f"{loadfix}C:\\{com} < C:\\I{n:04d}.TXT > C:\\O{n:04d}.TXT", n)
        if "xmsleave" in session:  # kept taken: this session comes last
            batch.append(f"C:\\XMSFREE.COM LEAVE {session['xmsleave']} > NUL")
        if "ends" in session:
            batch.append(f"C:\\XMSFREE.COM > C:\\F{n:04d}.TXT")
        if "stopkey" in session:
            batch.append(f"C:\\STOPKEY.COM {session['stopkey']}")
        batch += [f"CD \\S{n:02d}", command[0], "CD \\"] + command[1:]
        if "ends" in session:
            batch.append(f"C:\\XMSFREE.COM > C:\\G{n:04d}.TXT")
    finished = run_dosbox.start_dosbox(options.dosbox, drive, disk, geometry, batch, SECONDS)

    problems = []
    if not finished:
        problems.append(f"DOSBox did not finish in time on {disk.name} (a hang?)")
    for n, session in enumerate(sessions, 1):
        name, dos_folder = session["name"], f"C:\\S{n:02d}"
        status = run_dosbox.read_status(drive, n)
        output = drive / f"O{n:04d}.TXT"
        dos_out = output.read_bytes() if output.exists() else None
        if dos_out is not None and "loadfix" in session:
            eaten = b"%d kb allocated.\r\n" % session["eat"], b"%d kb freed.\r\n" % session["eat"]
            if dos_out.startswith(eaten[0]) and dos_out.endswith(eaten[1]):
                dos_out = dos_out[len(eaten[0]):-len(eaten[1])]
        folder = drive / f"S{n:02d}"
        if "screen" in session:
            problems += typed_problems(options, disk, geometry, runs, drive, n, session, status)
            if listing(folder) != sorted(FIXTURES) or (folder / "OLD.TXT").read_bytes() != FIXTURES["OLD.TXT"]:
                problems.append(f"{name}: {dos_folder} holds {listing(folder)}, OLD.TXT changed or not")
            continue
        if "ends" in session:
            host_out, _ = run_host(options, disk, geometry, runs, b"")
            want = host_out[:host_out.index(PROMPT) + len(PROMPT)] + session["ends"]
            status_want = 0 if "loadfix" in session else 1
            if dos_out != want or status != status_want:
                problems.append(f"{name}: status {status}, want {status_want}; output {dos_out!r}, want {want!r}")
            before, after = ((drive / f"{f}{n:04d}.TXT").read_bytes() if (drive / f"{f}{n:04d}.TXT").exists()
                             else b"" for f in "FG")
            if not before.startswith(b"XMS free:") or before != after:
                problems.append(f"{name}: free extended memory {before!r} before, {after!r} after")
            if listing(folder) != sorted(FIXTURES):
                problems.append(f"{name}: {dos_folder} holds {listing(folder)}, want {sorted(FIXTURES)}")
            continue
        host_folder = runs / disk.stem / "host" / f"S{n:02d}"
        lay_fixtures(host_folder)
        host_out, host_status = run_host(options, disk, geometry, host_folder, lines(session, "host", dos_folder))
        want = expected(session, host_out, dos_folder)
        if want is None:
            problems.append(f"{name}: the host's output has not one prompt per command:\n{host_out!r}")
        elif dos_out != want or status != host_status:
            problems.append(f"{name}: status DOS {status}, host {host_status}\n  DOS:  {dos_out!r}\n"
                            f"  want: {want!r}")
        copies = {path: data for path, data in FIXTURES.items() if data is not None}
        for local, source in session["files"].items():
            copies[local] = dump(disk, work, source)
        want_listing = sorted(set(copies) | {p for p in FIXTURES if p.endswith("/")} | set(session.get("folders", [])))
        if listing(folder) != want_listing:
            problems.append(f"{name}: {dos_folder} holds {listing(folder)}, want {want_listing}")
        for local, data in copies.items():
            got = (folder / local).read_bytes() if (folder / local).is_file() else None
            if got != data:
                problems.append(f"{name}: {dos_folder}\\{local} differs from debugfs's dump"
                                f" ({'missing' if got is None else f'{len(got)} bytes, want {len(data)}'})")
        if "floppy" in session:
            files, lost, written = floppy_files(floppy)
            want_files = {local: dump(disk, work, source) for local, source in session["floppy"].items()}
            if sorted(files) != sorted(want_files) or lost or written:
                problems.append(f"{name}: A: holds {sorted(files)}, want {sorted(want_files)};"
                                f" {len(lost)} lost clusters, {len(written)} free ones written")
            for local, data in want_files.items():
                if files.get(local) != data:
                    problems.append(f"{name}: A:\\{local} differs from debugfs's dump")
    return problems


def typed_problems(options, disk, geometry, runs, drive, n, session, status):
    """What differs between the screen SCRDUMP saw and the session's."""
    host_out, _ = run_host(options, disk, geometry, runs, b"type hello.txt\n")
    first = host_out.index(PROMPT)
    banner = host_out[:first].rstrip(b"\r\n")
    hello = host_out[first + len(PROMPT):host_out.index(PROMPT, first + 1)].rstrip(b"\r\n")
    want = [line.replace(b"{banner}", banner).replace(b"{hello}", hello) for line in session["screen"]]
    want = b"\r\n".join(want).split(b"\r\n")
    dump = drive / f"V{n:04d}.TXT"
    screen = dump.read_bytes().split(b"\r\n") if dump.exists() else []
    while screen and not screen[-1]:
        screen.pop()
    while screen and not screen[0]:  # what the batch's own lines left
        screen.pop(0)
    problems = []
    if screen != want:
        problems.append(f"{session['name']}: the screen\n    " + "\n    ".join(map(repr, screen))
                        + "\n  want\n    " + "\n    ".join(map(repr, want)))
    if status != 0:
        problems.append(f"{session['name']}: exit status {status}")
    return problems


def main():
    parser = run_dosbox.arguments("stopkey", "scrdump", "xmsfree")
    parser.add_argument("--segment-com", required=True,
                        help="ARDENTIN.COM built with ARDENTINE_DOS_SEGMENT_HEAP")
    options, work = run_dosbox.options_and_work(parser, "DOS copy sessions")
    disks = {"files": build_disk(work), "dir10000": run_sessions.build_disk("dir10000", work)}
    groups = {}
    for session in SESSIONS + ENDING + TYPED + LAST:
        groups.setdefault(disks[session.get("disk", "files")], []).append(session)
    runs = pathlib.Path(tempfile.mkdtemp(prefix="copy-", dir=work))
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(groups)) as pool:
        found = pool.map(lambda group: run_start(options, work, runs, *group), groups.items())
        problems = [problem for some in found for problem in some]

    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        print(f"the DOSBox folders are kept in {runs}")
        return 1
    shutil.rmtree(runs)
    print(f"DOS copy: {len(SESSIONS) + len(ENDING) + len(TYPED) + len(LAST)} sessions under DOSBox as the host and debugfs have them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
