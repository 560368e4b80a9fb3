#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Read-only proof: sessions run on disk images whose file mode is 0444,
and each image hashes the same afterwards. Mode bits do not stop root, so
while the program waits at its first prompt the test also reads from
/proc how it holds the image: every descriptor opened for reading only,
every mapping without write permission."""
import argparse
import hashlib
import os
import pathlib
import shutil
import stat
import subprocess
import sys

# Every command, cd through links and cycles, and one that ends fatally
# on the image that holds a 127-byte link.
COMMANDS = b"help\nls\ncd usr\nls\ncd lib2\ncd /far\nls\ncd /loop1\ncd /self\ncd /tofile\n" \
           b"cd /many\nls\ncd /a/x\ncd /c/back\nls\ncd /at126\ncd /at127\nexit\n"


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def wait_for_prompt(process):
    seen = b""
    while not seen.endswith(b"/>"):
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            raise RuntimeError(f"the program ended before its prompt: {seen!r}")
        seen += chunk
    return seen


def how_it_holds(pid, image):
    """Problems with the way process `pid` holds `image` open or mapped."""
    problems, held = [], 0
    target = os.stat(image)
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            info = os.stat(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        if (info.st_dev, info.st_ino) != (target.st_dev, target.st_ino):
            continue
        held += 1
        flags = next(int(line.split()[1], 8) for line in open(f"/proc/{pid}/fdinfo/{fd}")
                     if line.startswith("flags:"))
        if flags & os.O_ACCMODE != os.O_RDONLY:
            problems.append(f"descriptor {fd} opened with flags {flags:o}")
    for line in open(f"/proc/{pid}/maps"):
        fields = line.split()
        if len(fields) >= 6 and fields[4] == str(target.st_ino) and "w" in fields[1]:
            problems.append(f"writable mapping {line.strip()}")
    if held == 0:
        problems.append("the image is not open at the prompt")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--images", required=True, help="a folder of disk images")
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = pathlib.Path(options.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    failed, statuses = 0, []
    for source in sorted(pathlib.Path(options.images).glob("*.img")):
        image = work / source.name
        shutil.copyfile(source, image)
        os.chmod(image, 0o444)
        before, mtime = digest(image), os.stat(image).st_mtime_ns
        process = subprocess.Popen([options.program, str(image)], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_for_prompt(process)
        problems = how_it_holds(process.pid, image)
        process.communicate(COMMANDS, timeout=60)
        statuses.append(process.returncode)
        if process.returncode not in (0, 1):
            problems.append(f"exit status {process.returncode}")
        if digest(image) != before or os.stat(image).st_mtime_ns != mtime:
            problems.append("the image changed")
        if stat.S_IMODE(os.stat(image).st_mode) != 0o444:
            problems.append("the image's mode changed")
        if problems:
            failed += 1
            print(f"FAIL {source.name}: " + "; ".join(problems))
    if not statuses or 1 not in statuses:
        print("FAIL: no session ended on a fatal line, so that path went unproven")
        failed += 1
    print(f"read-only: {len(statuses)} images, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
