# SPDX-License-Identifier: MIT
# The terminal test's disks: a tree made here, then the file system mke2fs
# makes of it in the first partition. Variants:
#   big      commands that run long: lines.txt (8 MiB of text), data.bin
#            (64 MiB of data blocks, no holes) and many/ (5,000 empty files)
#   hostile  names a listing must not send raw to a terminal: an escape
#            sequence that sets the title and clears the screen, CR and LF,
#            a directory with ESC in its name and a link "jump" to it
#   names    a directory named in UTF-8 and one in Latin-1 (caf\xe9), a
#            subdirectory in each, and a link to each from the root
# The tree and the bare file system are removed after: the big one's
# scratch would otherwise keep three times its disk.
fs=$2/fs.img
tree=$2/tree
rm -rf "$tree"
mkdir -p "$tree"
python3 - "$tree" "$3" <<'END'
import os, sys

tree, variant = os.fsencode(sys.argv[1]), sys.argv[2]
if variant == "big":
    os.mkdir(tree + b"/many")
    with open(tree + b"/lines.txt", "wb") as f:
        f.write(b"".join(b"line %06d %s\n" % (i, b"x" * 68) for i in range(100000)))
    with open(tree + b"/data.bin", "wb") as f:
        f.write(bytes(range(1, 256)) * (64 * 1024 * 1024 // 255))
    for i in range(5000):
        open(tree + b"/many/file-%05d" % i, "wb").close()
elif variant == "hostile":
    open(tree + b"/\x1b]0;PWN\x07\x1b[2J!!!", "wb").close()
    open(tree + b"/a\r\nb\rx.txt", "wb").close()
    os.mkdir(tree + b"/d\x1bir")
    os.symlink(b"d\x1bir", tree + b"/jump")
elif variant == "names":
    for name in ["caf\u00e9".encode(), b"caf\xe9"]:
        os.makedirs(tree + b"/" + name + b"/sub")
    os.symlink("caf\u00e9".encode(), tree + b"/to-utf8")
    os.symlink(b"caf\xe9", tree + b"/to-latin1")
else:
    sys.exit(f"unknown variant {variant}")
END
case $3 in
  big) new_fs "$fs" 110000 -t ext4 -b 4096 -N 6000 -d "$tree" ;;
  hostile) new_fs "$fs" 1024 -b 1024 -d "$tree" ;;
  names) new_fs "$fs" 1024 -r 0 -b 1024 -d "$tree" ;;
esac
disk_with "$1" "$fs"
rm -rf "$tree" "$fs"
