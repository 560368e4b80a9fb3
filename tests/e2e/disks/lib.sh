# SPDX-License-Identifier: MIT
# Helpers for disk recipes. A recipe is run as: sh RECIPE OUT_IMAGE SCRATCH_DIR
# with this file sourced first; it leaves a whole disk image at OUT_IMAGE.
set -eu
export E2FSPROGS_FAKE_TIME=${E2FSPROGS_FAKE_TIME:-1000000000}  # Sun Sep  9 01:46:40 UTC 2001
PATH=$PATH:/sbin:/usr/sbin
# mke2fs takes its defaults from the project's mke2fs.conf beside this file,
# not the machine's. Sourced from elsewhere than the repository's root, set
# ARDENTINE_DISKS to this folder. A missing file must stop the recipe:
# mke2fs would quietly fall back to defaults of its own.
ardentine_disks=${ARDENTINE_DISKS:-tests/e2e/disks}
if [ ! -f "$ardentine_disks/mke2fs.conf" ]; then
  echo "lib.sh: no $ardentine_disks/mke2fs.conf (set ARDENTINE_DISKS to the folder of lib.sh)" >&2
  exit 1
fi
MKE2FS_CONFIG=$(cd "$ardentine_disks" && pwd)/mke2fs.conf
export MKE2FS_CONFIG
# e2fsck (modern.sh's -D) with its built-in defaults, as on a machine
# without /etc/e2fsck.conf, which Debian does not ship.
export E2FSCK_CONFIG=/dev/null

# new_fs FS_IMAGE KIB [mke2fs options...]: a file system image of KIB KiB.
new_fs() {
  fs=$1; kib=$2; shift 2
  rm -f "$fs"
  mke2fs -q -F "$@" "$fs" "${kib}k"
}

# fs_do FS_IMAGE: runs the debugfs commands on stdin, stopping at an error.
fs_do() {
  out=$(debugfs -w "$1" -f - 2>&1) || { echo "$out" >&2; return 1; }
  if echo "$out" | grep -v '^debugfs' | grep -qiE 'error|not found|invalid|could not|bad| while |no free space'; then
    echo "$out" >&2
    return 1
  fi
}

# disk_with OUT FS_IMAGE [START_SECTOR] [TYPE]: a disk whose first partition
# holds the file system, with 1 MiB of slack after it.
disk_with() {
  out=$1; fs=$2; start=${3:-2048}; type=${4:-83}
  fs_sectors=$(( $(stat -c %s "$fs") / 512 ))
  rm -f "$out"
  truncate -s $(( (start + fs_sectors + 2048) * 512 )) "$out"
  echo "start=$start, size=$fs_sectors, type=$type" | sfdisk -q --label dos "$out" >/dev/null
  dd if="$fs" of="$out" bs=512 seek="$start" conv=notrunc status=none
}

# poke FILE OFFSET BYTE...: writes bytes (decimal or 0x..) at an offset.
poke() {
  file=$1; offset=$2; shift 2
  for byte in "$@"; do
    printf "$(printf '\\%03o' $((byte)))" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
    offset=$((offset + 1))
  done
}

# common_tree SCRATCH: debugfs commands for the tree the later-revision
# recipes share: /usr/lib with a file, a relative and a block-held link, a
# device node, and /many with 120 files.
common_tree() {
  printf 'hello\n' > "$1/hello.txt"
  echo "mkdir usr"
  echo "mkdir usr/lib"
  echo "write $1/hello.txt usr/lib/libc.txt"
  echo "symlink lib usr/lib"
  echo "symlink usr/far /usr/./lib/.././lib/./../lib/../../usr/lib/../lib/./././././."
  echo "mknod null c 1 3"
  echo "mkdir many"
  for i in $(seq 1 120); do printf 'write %s many/entry-%03d\n' "$1/hello.txt" "$i"; done
}
