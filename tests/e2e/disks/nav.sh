# SPDX-License-Identifier: MIT
# A revision-0 volume with 1 KiB blocks for walking and listing: nested
# directories, a file, device nodes, every kind of link (relative, absolute,
# to a file, fast and block-held, cycles, too long), and a directory of
# crafted modes, owners, sizes and times.
fs=$2/fs.img
new_fs "$fs" 4096 -r 0 -b 1024 -N 128
printf 'hello\n' > "$2/hello.txt"
x127=$(printf '%0127d' 0 | tr 0 x)
fs_do "$fs" <<END
mkdir usr
mkdir usr/lib
mkdir usr/lib/deep
mkdir usr/bin
mkdir lib
mkdir lib/sub
write $2/hello.txt file.txt
symlink usr/lib2 ../lib
symlink abs /usr/lib
symlink tofile /file.txt
symlink loopa loopb
symlink loopb loopa
symlink self self
symlink up ..
symlink dangling /nowhere
symlink slow /usr/./lib/.././lib/./../lib/../../usr/lib/../lib/./././././.
symlink long $x127
symlink link59 /usr/lib/././././././././././././././././././././././././/.
symlink link60 /usr/lib/./././././././././././././././././././././././././.
symlink fastacl /usr/lib
sif fastacl file_acl 300
sif fastacl blocks 2
symlink badslow /usr/./lib/.././lib/./../lib/../../usr/lib/../lib/./././././.
sif badslow block[0] 999999
mknod blk b 8 1
mknod chr c 4 0
mknod fifo p
mkdir modes
write $2/hello.txt modes/type0
sif modes/type0 mode 0644
write $2/hello.txt modes/type14
sif modes/type14 mode 0170755
write $2/hello.txt modes/setuid
sif modes/setuid mode 0104755
write $2/hello.txt modes/socket
sif modes/socket mode 0140777
write $2/hello.txt modes/owner
sif modes/owner uid 65535
sif modes/owner gid 65534
write $2/hello.txt modes/big
sif modes/big size 1234567890
write $2/hello.txt modes/negative
sif modes/negative size 2147483648
sif modes/negative ctime @-86400
write $2/hello.txt modes/oldest
sif modes/oldest ctime @-2147483648
write $2/hello.txt modes/epoch
sif modes/epoch ctime @0
END
disk_with "$1" "$fs"
