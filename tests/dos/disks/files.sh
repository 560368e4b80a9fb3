# SPDX-License-Identifier: MIT
# Files for type and copy under DOSBox (1 KiB blocks, revision 1): text
# with LF, CR LF and no final line end, an empty file, every byte value,
# 1 MiB that reaches the double-indirect block, a name that is not 8.3, a
# directory, a sparse file of 4 GiB and more (i_size_high), and a file
# whose single-indirect pointer lies past the volume (damaged after 12 KiB).
fs=$2/fs.img
new_fs "$fs" 6144 -r 1 -b 1024 -O ^dir_index,^resize_inode
python3 - "$2" <<'END'
import sys
folder = sys.argv[1]
def put(name, data):
    with open(f"{folder}/{name}", "wb") as f:
        f.write(data)
put("hello.txt", b"hello\n")
put("crlf.txt", b"one\r\ntwo\r\n\r\nlast\r\n")
put("nofinal.txt", b"first line\nno end")
put("empty", b"")
put("binary.bin", bytes(range(256)) * 11 + b"\r\r\n\n\x1a\x00\r")
state, big = 12345, bytearray()
while len(big) < 1048576 + 123:
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    big += state.to_bytes(4, "little")
put("big.bin", bytes(big[:1048576 + 123]))
put("long.txt", b"a name DOS cannot hold\n")
put("damaged.bin", bytes(big[:40000]))
END
fs_do "$fs" <<END
write $2/hello.txt hello.txt
write $2/crlf.txt crlf.txt
write $2/nofinal.txt nofinal.txt
write $2/empty empty
write $2/binary.bin binary.bin
write $2/big.bin big.bin
write $2/long.txt Long-Name.text
mkdir dir
write $2/hello.txt huge.img
sif huge.img size 4294967301
feature large_file
write $2/damaged.bin damaged.bin
sif damaged.bin block[IND] 99999999
END
disk_with "$1" "$fs"
rm -f "$fs"
