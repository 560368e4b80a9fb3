#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ARDENTIN.COM on a real BIOS: the boot CD (ardentine.iso) under QEMU and
its BIOS, SeaBIOS, the disk as the first IDE disk. COM1 carries the
session's input (then 1Ah, the loader's end of input) and the program's
output; COM2 the loader's report: what int 13h 08h and 41h say of the
disk, and the exit status. Each run's bytes and status must be the host
program's given that geometry, with extensions.

  sessions     every end-to-end session a BIOS can run (all but
               --partition-image, and those that copy to the host's
               files; the sessions' own --geometry and
               --chs-only give way to what the BIOS says), and the cases
               below that only a BIOS has: a partial last cylinder, a BIOS
               geometry smaller than the disk, 64 sectors per track, a
               partition past 8 GiB, copy's missing target, a terminal
               that ends lines with CR; then a share of them again on
               each of QEMU's translated geometries (15, 30, 32, 128 and
               240 heads). With --kvm-share, only those that
               stress flat real mode, XMS and the extended reads.
  big          100,000 entries (--entries) listed through the loader's XMS
               service.
  no-flat      the negative control: a build that never sets up flat
               real mode must stop with a CPU fault the loader reports
               under KVM (and passes under TCG, which enforces no limits).
  keyboard     lines typed on the keyboard, with a screen; ^C at the
               prompt and during long output; the time from power-on to
               the prompt.
  restart      without the exit device: input left on COM1 at the end
               restarts nothing.
  kvm-check    exit 0 when KVM works here, 77 when not.

Exit status 77: KVM asked for and missing (ctest counts it as skipped).
"""
import argparse
import array
import concurrent.futures
import fcntl
import hashlib
import os
import pathlib
import re
import select
import socket
import subprocess
import sys
import termios
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
import run_sessions  # noqa: E402

SKIP = 77
QEMU = "qemu-system-x86_64"
# The BIOS-only cases: (name, disk recipe, drive options, input[, bytes
# the output must hold, with exit status 0, instead of the host's]); the
# input may be a pair: what COM1 sends, and the host's input. The
# drive options are ide-hd's, or "usb" for a USB disk, or "boot-floppy"
# and "boot-disk" to boot the floppy image, or that image as a hard disk.
BIOS_CASES = [
    # lcyls/lheads/lsecs: the geometry the BIOS gives covers less than the
    # disk, so the program must go on past it with 42h.
    ("geometry smaller than the disk", "nav", "lcyls=3,lheads=4,lsecs=17",
     "ls\ncd docs\nls\ncd /deep/a/b\nls\n"),
    ("geometry smaller than the disk, ext4", "ext4/4k", "lcyls=20,lheads=16,lsecs=32", "ls\n"),
    # SeaBIOS gives a small USB disk 64 sectors per track: 08h's 6-bit
    # field then says 0.
    ("64 sectors per track", "nav", "usb", "ls\ncd docs\nls\n"),
    ("partition past 8 GiB", "mbr/past-8-gib", "", "cd d\nls\n"),
    # A terminal that sends CR for Enter: CR ends a line, and CR LF is one
    # line end (LF CR, two).
    ("Enter as CR, or CR LF", "nav", "",
     ("ls\rcd usr\r\nls\r\rcd ..\n\rcd lib2\rls\r", "ls\ncd usr\nls\n\ncd ..\n\ncd lib2\nls\n")),
    # Its Ctrl-C, a byte 03h in the line, cancels the line at its end.
    ("Ctrl-C from a terminal", "nav", "", "cd us\x03\rcd usr\r",
     b"/dev/hda1/>^C\r\n/dev/hda1/>/dev/hda1/usr/>\r\n\xfe Back to DOS.\r\n"),
    # The other ways in: the floppy image, and the same bytes on a disk
    # that the BIOS boots as its first (the PC's own disk is then 81h).
    ("booted from the floppy image", "nav", "boot-floppy", "ls\ncd docs\nls\n"),
    ("booted from a disk", "nav", "boot-disk", "ls\ncd docs\nls\n"),
    # The PC's partitions through part; the boot disk, hdb, lists none.
    ("booted from a disk, part", "parts/dos", "boot-disk", "part\npart hda5\ncd d\npart hda3\nls\n"),
    # No local file system: copy says so (checked by what it says, as the
    # host would write the file), before it looks the file up.
    ("copy has no target", "nav", "",
     "copy file.txt C:\\OUT.TXT\ncp nothing x\ncopy\ntype file.txt\n",
     b"/dev/hda1/>No local disk\r\n/dev/hda1/>No local disk\r\n/dev/hda1/>Required parameter missing\r\n"
     b"/dev/hda1/>"),
]
# QEMU's translated geometries, as SeaBIOS works them out from the drive's
# own (16 heads, 63 sectors): r-echs makes 15 heads of 16 and doubles them
# while the cylinders are over 1,024, large only doubles. The heads the
# BIOS then reports, and the drive options.
TRANSLATIONS = [
    (15, "bios-chs-trans=rechs,cyls=960,heads=16,secs=63"),
    (30, "bios-chs-trans=rechs,cyls=1920,heads=16,secs=63"),
    (32, "bios-chs-trans=large,cyls=2000,heads=16,secs=63"),
    (128, "bios-chs-trans=large,cyls=8000,heads=16,secs=63"),
    (240, "bios-chs-trans=rechs,cyls=16000,heads=16,secs=63"),
]
# A share of the sessions runs on each of them. Every read goes through
# the same CHS arithmetic, which only the geometry changes, so the share
# holds those that read the most by CHS (a 2,000-entry directory, a deep
# walk, ext4's extents, ext2's indirect blocks) and those that go past
# the cylinders the BIOS reports (past cylinder 1023, past 8 GiB, a GPT
# past 2 TiB), with the BIOS's own cases. The whole list on all five
# took 80 s instead of 36 on two cores; the share, a few more.
TRANSLATED_SHARE = re.compile(r"^(big_directory|deep|files)\.txt::|past cylinder 1023 through|"
                              r"GPT: /dev/hda2 .*\[gpt/past-2-tib\]|\[ext4/4k\]|^bios::")
# The sessions a slow KVM gets: big listings, XMS, the extended reads and
# flat real mode's heap past 64 KiB. Not the floppy: under KVM here its
# boot hangs about one time in three, in the BIOS.
KVM_SHARE = re.compile(r"big_directory|deep|past|\[gpt/|huge|ext4|^bios::(?!booted from the floppy)")


class Machine:
    def __init__(self, options):
        self.accel, self.timeout = options.accel, options.timeout
        self.work = pathlib.Path(options.work) / f"runs-{options.accel}"

    def boot(self, iso, disk, data, name, drive="", memory=32):
        """Boots `iso` with `disk`; returns (status, output, report, seconds)."""
        self.work.mkdir(parents=True, exist_ok=True)
        tag = hashlib.sha256(name.encode()).hexdigest()[:8]
        base = self.work / (re.sub(r"[^\w-]+", "_", name)[:80] + "-" + tag)
        (feed := pathlib.Path(f"{base}.in")).write_bytes(data + b"\x1a")
        report = pathlib.Path(f"{base}.com2")
        report.unlink(missing_ok=True)
        boot = ["-drive", f"file={iso},format=raw,if=ide,index=2,media=cdrom,readonly=on", "-boot", "d"]
        image = pathlib.Path(iso).with_name("ARDENTIN.IMG")
        if drive == "boot-floppy":
            boot = ["-drive", f"file={image},format=raw,if=floppy,index=0,snapshot=on", "-boot", "a"]
            drive = ""
        elif drive == "boot-disk":  # as a USB stick booted as a hard disk: 80h, and the PC's disk 81h
            boot = ["-drive", f"file={image},format=raw,if=none,id=boot,snapshot=on",
                    "-device", "ide-hd,drive=boot,bus=ide.0,unit=0", "-boot", "c"]
            drive = "bus=ide.0,unit=1"
        disk, *more = disk if isinstance(disk, list) else [disk]
        if drive == "usb":
            disk_options = ["-drive", f"file={disk},format=raw,if=none,id=disk,snapshot=on",
                            "-device", "qemu-xhci", "-device", "usb-storage,drive=disk"]
        else:
            device = "ide-hd,drive=disk" + (f",{drive}" if drive.startswith("bus=") else
                                            ",bus=ide.0" + (f",{drive}" if drive else ""))
            disk_options = ["-drive", f"file={disk},format=raw,if=none,id=disk,snapshot=on",
                            "-device", device]
        # A second disk is the first IDE channel's second unit: the BIOS's 81h.
        for unit, other in enumerate(more, 1):
            disk_options += ["-drive", f"file={other},format=raw,if=none,id=disk{unit},snapshot=on",
                             "-device", f"ide-hd,drive=disk{unit},bus=ide.{unit // 2},unit={unit % 2}"]
        command = [QEMU, "-accel", self.accel, "-m", str(memory), "-no-reboot", "-display", "none",
                   "-monitor", "none", "-nodefaults", "-vga", "none",
                   *boot, *disk_options, "-serial", "stdio", "-serial", f"file:{report}",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
        start = time.monotonic()
        with open(feed, "rb") as stdin:
            try:
                run = subprocess.run(command, stdin=stdin, capture_output=True, timeout=self.timeout)
            except subprocess.TimeoutExpired as timeout:
                return None, timeout.stdout or b"", self.read(report), self.timeout
        seconds = time.monotonic() - start
        text = self.read(report)
        exit_line = re.search(r"^exit ([0-9A-F]{2}) ", text, re.M)
        status = int(exit_line[1], 16) if exit_line else None
        # QEMU exits with 2n+1 (to 8 bits) for status n; anything else is
        # no exit through the port (a reset, a crash).
        if status is None or run.returncode != (2 * status + 1) & 0xFF:
            status = None
        return status, run.stdout, text, seconds

    @staticmethod
    def read(path):
        try:
            return path.read_text(encoding="latin-1")
        except FileNotFoundError:
            return ""


def registers(report, name):
    """CF, AX, BX, CX, DX of the int 13h call the loader reported."""
    line = re.search(rf"^{name} (\S+) (\S+) (\S+) (\S+) (\S+)", report, re.M)
    return tuple(int(v, 16) for v in line.groups()) if line else None


def host_options(report):
    """The host program's options for the BIOS's int 13h 08h and 41h."""
    geometry, extensions = registers(report, "int13-08"), registers(report, "int13-41")
    if geometry is None or extensions is None:
        return None
    options = []
    if geometry[0] == 0:
        options = ["--geometry", f"{(geometry[4] >> 8) + 1},{geometry[3] & 0x3F}"]
    if extensions[0] or extensions[2] != 0xAA55:
        options.append("--chs-only")
    return options


def check_run(machine, host, iso, name, disk, data, drive="", contains=None):
    """None when the BIOS run matches the host program, else what differs.
    `data`: the input of both, or a pair (COM1's, the host's)."""
    data, host_data = data if isinstance(data, tuple) else (data, data)
    status, output, report, seconds = machine.boot(iso, disk, data, name, drive)
    options = host_options(report)
    if options is None:
        return f"no int 13h report from the loader:\n{report[-800:]}", seconds
    problems = []
    if contains is not None:
        if contains not in output or status != 0:
            problems.append(f"status {status}, output {run_sessions.show(output[-400:])}")
    else:
        problems += differences(host, options, disk, host_data, output, status)
    # Every way out gives the XMS block back and leaves A20 as it was.
    end = re.search(r"^exit \S+ xms-handles (\S+) a20 (\S+)", report, re.M)
    start = re.search(r" a20 (\S+) from", report)
    if end and end[1] != "00":
        problems.append(f"{int(end[1], 16)} XMS handles still allocated at the exit")
    if end and start and end[2] != start[1]:
        problems.append(f"A20 {end[2]} at the exit, {start[1]} at the start")
    return ("\n".join(problems) or None), seconds


def differences(host, options, disk, data, output, status):
    disks = disk if isinstance(disk, list) else [disk]
    want = subprocess.run([host, *options, *(str(d) for d in disks)], input=data, capture_output=True, timeout=60)
    problems = []
    if output != want.stdout:
        got, expect = output.split(b"\r\n"), want.stdout.split(b"\r\n")
        for i in range(max(len(got), len(expect))):
            g = got[i] if i < len(got) else b"<none>"
            w = expect[i] if i < len(expect) else b"<none>"
            if g != w:
                problems.append(f"line {i + 1} ({' '.join(options)}):\n  BIOS: {run_sessions.show(g[:200])}\n"
                                f"  host: {run_sessions.show(w[:200])}")
                break
    if status != want.returncode:
        problems.append(f"exit status {status} under the BIOS, {want.returncode} on the host")
    return problems


def session_runs(options, work):
    runs = []
    for case, run_id, disk, _ in run_sessions.all_runs(None):
        # The bootable image has no command line to give these.
        if any(arg in case.args for arg in ("--partition-image", "--device", "--list")):
            continue
        # copy writes the host's local side, which a BIOS has none of.
        if any(line.split(b" ", 1)[0] in (b"copy", b"cp") for line in case.input.splitlines()):
            continue
        if options.kvm_share and not KVM_SHARE.search(run_id):
            continue
        runs.append((run_id, disk, case.input, "", None))
    for name, disk, drive, data, *contains in BIOS_CASES:
        run_id = f"bios::{name} [{disk}]"
        if options.kvm_share and not KVM_SHARE.search(run_id):
            continue
        data = tuple(d.encode() for d in data) if isinstance(data, tuple) else data.encode()
        runs.append((run_id, disk, data, drive, contains[0] if contains else None))
    if not options.kvm_share:
        share = [run for run in runs if TRANSLATED_SHARE.search(run[0]) and not run[3]]
        for heads, drive in TRANSLATIONS:
            runs += [(f"{run_id} on {heads} heads ({drive})", disk, data, drive, contains)
                     for run_id, disk, data, _, contains in share]
    return [run for run in runs if not options.only or options.only in run[0]]


def replay(options):
    machine = Machine(options)
    work = pathlib.Path(options.disks or options.work)
    runs = session_runs(options, work)
    # The disks first, each once (the recipes share a scratch folder).
    disks = {disk: run_sessions.build_disks(disk, work) for disk in sorted({r[1] for r in runs})}
    start = time.monotonic()
    failed, times = 0, []
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        futures = [(run_id, pool.submit(check_run, machine, options.host, options.iso, run_id, disks[disk],
                                        data, drive, contains))
                   for run_id, disk, data, drive, contains in runs]
        for run_id, future in futures:
            problem, seconds = future.result()
            times.append(seconds)
            if problem:
                failed += 1
                print(f"FAIL {run_id}\n{problem}")
    times.sort()
    print(f"BIOS ({options.accel}): {len(runs) - failed} of {len(runs)} runs as the host; boot to exit "
          f"median {times[len(times) // 2]:.2f} s, max {times[-1]:.2f} s; {time.monotonic() - start:.1f} s "
          f"with {options.jobs} jobs")
    return 1 if failed else 0


def big(options):
    """A directory of more entries than conventional memory holds (10,000
    do), so the listing needs the loader's XMS."""
    machine = Machine(options)
    work = pathlib.Path(options.work)
    work.mkdir(parents=True, exist_ok=True)
    count = options.entries
    disk = work / f"big-{count}.img"
    if not disk.exists():
        subprocess.run([sys.executable, str(HERE.parent / "dos" / "big_directory_disk.py"), str(count),
                        f"{disk}.partial", str(work / f"big-{count}-scratch")], check=True, stdout=sys.stderr)
        os.rename(f"{disk}.partial", disk)
    data = b"cd big\nls\nexit\n"
    status, output, report, seconds = machine.boot(options.iso, disk, data, f"big-{count}", memory=64)
    host = subprocess.run([options.host, *(host_options(report) or []), str(disk)], input=data,
                          capture_output=True, timeout=120)
    problems = []
    if output != host.stdout or status != host.returncode:
        problems.append(f"{len(output)} bytes, status {status}; host {len(host.stdout)} bytes, "
                        f"status {host.returncode}")
    if output.count(b"\r\n-rw-r--r--") < count:
        problems.append(f"only {output.count(b'-rw-r--r--')} files listed")
    pool = re.search(r" xms ([0-9A-F]+) ", report)
    if not pool or int(pool[1], 16) == 0:
        problems.append("the loader found no extended memory")
    if not re.search(r"^exit 00 xms-handles 00 ", report, re.M):
        problems.append("no clean exit with every XMS block back:\n" + report[-400:])
    for problem in problems:
        print(f"FAIL big directory ({options.accel}): {problem}")
    print(f"big directory ({options.accel}): {count:,} entries, {len(output):,} bytes in {seconds:.1f} s")
    return 1 if problems else 0


def no_flat(options):
    machine = Machine(options)
    disk = run_sessions.build_disk("dir2000", pathlib.Path(options.disks or options.work))
    data = b"cd big\nls\nexit\n"
    status, output, report, seconds = machine.boot(options.iso, disk, data, "no-flat-setup")
    fault = re.search(r"^CPU fault (0C|0D) at ", report, re.M)
    if options.accel == "kvm":
        ok = fault and status == 0x70 + int(fault[1], 16) and b"CPU fault" in output
        what = "faults" if ok else "does not fault"
    else:
        ok = not fault and status == 0
        what = "runs" if ok else "does not run"
    print(f"{'' if ok else 'FAIL '}without flat real mode's set-up, under {options.accel}, the program "
          f"{what} (status {status}; {seconds:.1f} s)\n{report.strip()}")
    return 0 if ok else 1


# QEMU's names of the keys that type a character.
KEY_NAMES = {"/": "slash", ".": "dot", " ": "spc", "\n": "ret", "-": "minus"}
PROMPT = re.compile(rb"/dev/hda1/[^\r\n>]*>$")
# How a stopped type ends: ^C (the loader's, as DOS shows it, then the
# shell's when the loader saw it first), and the prompt.
STOPPED = re.compile(rb"(?:\^C\r\n){1,2}/dev/hda1/>$")
SCREEN_LINE = 80
KEY_HOLD_MS = 30
RESTART_SECONDS = 4  # a boot to the prompt takes under half a second


class Keyboard:
    """QEMU with a screen, keys pressed through its monitor, COM1 read."""

    def __init__(self, options, disk, work):
        monitor_path, self.report = work / "keyboard.monitor", work / "keyboard.com2"
        monitor_path.unlink(missing_ok=True)
        command = [QEMU, "-accel", options.accel, "-m", "32", "-no-reboot", "-display", "none", "-nodefaults",
                   "-vga", "std",
                   "-drive", f"file={options.iso},format=raw,if=ide,index=2,media=cdrom,readonly=on",
                   "-boot", "d", "-drive", f"file={disk},format=raw,if=ide,index=0,snapshot=on",
                   "-serial", "stdio", "-serial", f"file:{self.report}",
                   "-chardev", f"socket,id=monitor,path={monitor_path},server=on,wait=off",
                   "-mon", "chardev=monitor,mode=readline", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
        self.qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        fcntl.fcntl(self.qemu.stdout.fileno(), fcntl.F_SETPIPE_SZ, 4096)  # a small pipe fills fast
        self.output = b""
        self.monitor = socket.socket(socket.AF_UNIX)
        self.answers, self.commands = b"", 0
        for _ in range(100):
            try:
                self.monitor.connect(str(monitor_path))
                break
            except OSError:
                time.sleep(0.05)

    def until(self, done, seconds):
        """Reads the output until done(output) or the time is up."""
        deadline = time.monotonic() + seconds
        while not done(self.output) and time.monotonic() < deadline:
            if select.select([self.qemu.stdout], [], [], 0.05)[0]:
                chunk = os.read(self.qemu.stdout.fileno(), 65536)
                if not chunk:
                    break
                self.output += chunk
        return done(self.output)

    def drain(self):
        """Reads what has come so far."""
        while select.select([self.qemu.stdout], [], [], 0)[0]:
            chunk = os.read(self.qemu.stdout.fileno(), 65536)
            if not chunk:
                break
            self.output += chunk

    def press(self, key):
        self.command(f"sendkey {key} {KEY_HOLD_MS}")
        time.sleep(KEY_HOLD_MS / 1000 + 0.02)  # released before the next

    def command(self, text):
        """A monitor command, once QEMU has done it: its prompt is back."""
        if self.qemu.poll() is not None:
            return
        self.monitor.sendall(f"{text}\n".encode())
        self.commands += 1
        self.monitor.settimeout(30)
        try:
            while self.answers.count(b"(qemu)") < self.commands + 1:  # one came with the banner
                chunk = self.monitor.recv(4096)
                if not chunk:
                    break
                self.answers += chunk
        except OSError:  # QEMU ending meanwhile
            pass

    def type(self, text):
        for c in text:
            self.press(KEY_NAMES.get(c, c))

    def line(self, text, seconds):
        """Types a line; its output up to the next prompt, or None."""
        start = len(self.output)
        self.type(text + "\n")
        if not self.until(lambda out: len(out) > start and PROMPT.search(out), seconds):
            return None
        return self.output[start:]

    def stop(self, seconds, held=False):
        """Ctrl-C until the output ends on what `STOPPED` matches; the bytes
        that came after the last press, or None. A key QEMU's monitor sends
        is now and then lost on a busy host, hence again after a while."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if held:
                # Unread, the output fills the pipe and the machine waits in
                # the middle of a write, on COM1: the key comes in there, and
                # all that was written before it is in the pipe, but for the
                # byte COM1 is sending (counted as after the key).
                full = fcntl.fcntl(self.qemu.stdout.fileno(), fcntl.F_GETPIPE_SZ)
                while self.waiting() < full and time.monotonic() < deadline:
                    time.sleep(0.01)
            else:
                self.drain()
                sent = len(self.output)
            self.press("ctrl-c")
            if held:
                time.sleep(0.2)  # the key in the BIOS's buffer
                sent = len(self.output) + self.waiting()
            if self.until(lambda out: STOPPED.search(out[sent:]), 3):
                return self.output[sent:]
        return None

    def waiting(self):
        """Bytes in the pipe from QEMU, not read yet."""
        count = array.array("i", [0])
        fcntl.ioctl(self.qemu.stdout.fileno(), termios.FIONREAD, count)
        return count[0]

    def close(self):
        try:
            status = self.qemu.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = None
        if status is not None:
            self.output += self.qemu.stdout.read()
        self.monitor.close()
        if self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()
        return status


def keyboard(options):
    """The keyboard and the screen: with a VGA there, lines typed at the
    prompt (key presses through QEMU's monitor) run as they would from
    COM1; ^C while a line is typed cancels it (^C once, a new prompt);
    ^C during a long type of text, then of binary data, stops it within a
    screen line of further output; the session goes on to its exit. Also
    times the boot to the prompt."""
    work = pathlib.Path(options.work) / f"runs-{options.accel}"
    work.mkdir(parents=True, exist_ok=True)
    disk = run_sessions.build_disk("files/ext2", pathlib.Path(options.disks or options.work))
    host = subprocess.run([options.host, "--geometry", "16,63", str(disk)], input=b"ls\ncd text\nexit\n",
                          capture_output=True).stdout
    prompts = [m.end() for m in re.finditer(rb"/dev/hda1/[^\r\n>]*>", host)]
    start = time.monotonic()
    machine = Keyboard(options, disk, work)
    problems, further = [], {}
    try:
        if not machine.until(lambda out: PROMPT.search(out), options.timeout):
            problems.append("no prompt")
        to_prompt = time.monotonic() - start
        listing = machine.line("ls", options.timeout)
        if machine.output != host[:prompts[1]]:
            problems.append(f"ls: {run_sessions.show((listing or b'')[-300:])}")
        # A line half typed, then ^C.
        machine.type("cd tex")
        cancelled = machine.stop(options.timeout)
        if cancelled != b"^C\r\n/dev/hda1/>":
            problems.append(f"^C at the prompt: {run_sessions.show(cancelled or machine.output[-300:])}")
        for path in ("text/cuts.txt", "blocks/double.bin"):
            machine.type(f"type {path}\n")  # its output fills the pipe, held
            after = machine.stop(options.timeout, held=True)
            if after is None:
                problems.append(f"type {path} went on after ^C: {run_sessions.show(machine.output[-300:])}")
                continue
            further[path] = len(STOPPED.split(after)[0])
            # Whoever caught the key (the loader's write, or the program's
            # poll), ^C shows once before the prompt.
            if after.split(b"/dev/hda1/>")[0].count(b"^C") != 1:
                problems.append(f"type {path}: ^C not once: {run_sessions.show(after[-300:])}")
            if further[path] > SCREEN_LINE:
                problems.append(f"type {path}: {further[path]} bytes after ^C: {run_sessions.show(after[-300:])}")
        # The session goes on where it was.
        before = len(machine.output)
        machine.line("cd text", options.timeout)
        machine.type("exit\n")
        status = machine.close()
        if machine.output[before:] != host[prompts[1]:]:
            problems.append(f"after the ^Cs: {run_sessions.show(machine.output[before:][-300:])}")
    finally:
        if machine.qemu.poll() is None:
            machine.qemu.kill()
            machine.qemu.wait()
    if status != 2 * 0 + 1:
        problems.append(f"QEMU exit code {status}, not status 0's")
    text = Machine.read(machine.report)
    if not re.search(r"^exit 00 xms-handles 00 ", text, re.M):
        problems.append("no exit 0 with the XMS block back:\n" + text)
    for problem in problems:
        print(f"FAIL keyboard ({options.accel}): {problem}")
    if problems:
        print(f"the whole output's end: {run_sessions.show(machine.output[-2000:])}")
    print(f"keyboard ({options.accel}): boot to the prompt {to_prompt:.2f} s; after ^C during type, "
          + ", ".join(f"{path} {count} bytes" for path, count in further.items()))
    return 1 if problems else 0


def restart(options):
    """A PC with no exit device: the loader asks for a key when the program
    ends and then boots again. Input left waiting on COM1 is no key: with
    input pending after a fatal start (a disk of zeros, no partition) and
    after exit, one boot and one question in a few seconds, and nothing of
    what followed exit runs."""
    work = pathlib.Path(options.work) / f"runs-{options.accel}"
    work.mkdir(parents=True, exist_ok=True)
    zeros = work / "zeros.img"
    zeros.write_bytes(bytes(1 << 20))
    nav = run_sessions.build_disk("nav", pathlib.Path(options.disks or options.work))
    cases = [("a fatal start", zeros, b"ls\n" * 20), ("exit", nav, b"exit\n" + b"ls\n" * 20 + b"\x1a")]

    def boot(name, disk, data):
        feed = work / ("restart-" + name.replace(" ", "-") + ".in")
        feed.write_bytes(data)
        command = [QEMU, "-accel", options.accel, "-m", "32", "-no-reboot", "-display", "none", "-monitor", "none",
                   "-nodefaults", "-vga", "none",
                   "-drive", f"file={options.iso},format=raw,if=ide,index=2,media=cdrom,readonly=on", "-boot", "d",
                   "-drive", f"file={disk},format=raw,if=ide,index=0,snapshot=on", "-serial", "stdio"]
        with open(feed, "rb") as stdin:
            qemu = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                output = qemu.communicate(timeout=RESTART_SECONDS)[0]
            except subprocess.TimeoutExpired:
                qemu.kill()
                output = qemu.communicate()[0]
        return name, output

    problems = []
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        for name, output in pool.map(lambda case: boot(*case), cases):
            boots, questions = output.count(b"\x10 Ardentine <"), output.count(b"Press a key to restart")
            listed = output.count(b"/dev/hda1/>")
            if boots != 1 or questions != 1 or listed > 1:
                problems.append(f"{name}: {boots} boots, {questions} questions, {listed} prompts in "
                                f"{RESTART_SECONDS} s; the end: {run_sessions.show(output[-300:])}")
    for problem in problems:
        print(f"FAIL restart ({options.accel}): {problem}")
    print(f"restart ({options.accel}): {len(cases) - len(problems)} of {len(cases)} ends wait for a new key")
    return 1 if problems else 0


def kvm_works():
    """KVM works when QEMU starts with it (and waits, stopped by -S)."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    try:
        subprocess.run([QEMU, "-accel", "kvm", "-machine", "none", "-display", "none", "-nodefaults",
                        "-monitor", "none", "-S"], capture_output=True, timeout=5)
    except subprocess.TimeoutExpired:
        return True
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("sessions", "big", "no-flat", "keyboard", "restart", "kvm-check"))
    parser.add_argument("--iso")
    parser.add_argument("--host")
    parser.add_argument("--work")
    parser.add_argument("--disks", help="the end-to-end tests' work folder, whose disks are reused")
    parser.add_argument("--accel", default="tcg", choices=("tcg", "kvm"))
    parser.add_argument("--kvm-share", action="store_true", help="only the sessions KVM gets")
    parser.add_argument("--only", help="the runs whose id holds this text")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--entries", type=int, default=100000, help="big: the directory's entries")
    parser.add_argument("--timeout", type=float, default=120)
    options = parser.parse_args()
    if options.mode == "kvm-check":
        return 0 if kvm_works() else SKIP
    if options.accel == "kvm" and not kvm_works():
        print("KVM does not work here: skipped")
        return SKIP
    return {"sessions": replay, "big": big, "no-flat": no_flat, "keyboard": keyboard,
            "restart": restart}[options.mode](options)


if __name__ == "__main__":
    sys.exit(main())
