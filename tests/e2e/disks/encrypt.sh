# SPDX-License-Identifier: MIT
# A volume with the encrypt feature, whose folder /secret, its file and
# the file /sealed.txt carry the encrypt flag (0x800); what else it holds
# is plain: /plain.txt, /d, and a link /to-secret leading into /secret.
fs=$2/fs.img
new_fs "$fs" 2048 -b 1024 -O encrypt,^dir_index -N 64
printf 'plain bytes\n' > "$2/plain.txt"
fs_do "$fs" <<END
write $2/plain.txt plain.txt
write $2/plain.txt sealed.txt
mkdir d
mkdir secret
write $2/plain.txt secret/inside
symlink to-secret secret/inside
sif sealed.txt flags 0x800
sif secret flags 0x800
sif secret/inside flags 0x800
END
disk_with "$1" "$fs"
