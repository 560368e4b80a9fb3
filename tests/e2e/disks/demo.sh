# SPDX-License-Identifier: MIT
# The demo disk: the tree under demo/tree on a revision-0 volume with 1 KiB
# blocks, in the first partition of a small MBR disk.
fs=$2/fs.img
new_fs "$fs" 8192 -r 0 -b 1024 -N 128 -d demo/tree
disk_with "$1" "$fs"
