#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's two commands in a fresh clone on a bare Debian: a minimal
# system (debootstrap --variant=minbase) of the release this machine runs,
# from the package source apt uses here, in a chroot. A package the
# commands need but do not install fails here, not on a newcomer's machine.
#
# The bootstrapped base is cached as a tarball, and downloaded packages in
# a folder, under $ARDENTINE_CACHE (default /var/cache/ardentine), outside
# any clone; every run unpacks the base into a new root, so nothing a
# previous run installed is there. The base is made again when a month old.
# apt's lists are not kept: setup-debian.sh fetches them, as it must on a
# new machine, so the packages it installs are the current ones.
# Needs root (debootstrap, chroot, mount). Tests the committed HEAD.
# Logs: build/fresh-debian/{demo,test}.log.
#   sh scripts/fresh-debian.sh
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian.sh needs root (debootstrap, chroot, mount)"; exit 1; }

. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

# apt's sources here, one "URI SUITE COMPONENT..." line each, from both the
# one-line format (sources.list, *.list) and deb822 (*.sources); only deb
# entries that are enabled.
apt_sources() {
  { for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '{ sub(/#.*/, ""); sub(/\[[^]]*\]/, "") }
         $1 == "deb" && NF >= 4 { $1 = ""; print }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush() {
           if (value["types"] ~ /(^|[ \t])deb([ \t]|$)/ && value["enabled"] !~ /^[ \t]*[Nn][Oo][ \t]*$/) {
             n = split(value["uris"], u); m = split(value["suites"], s)
             for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j], value["components"]
           }
           split("", value); field = ""
         }
         /^#/ { next }
         /^[ \t]*$/ { flush(); next }
         /^[ \t]/ { if (field != "") value[field] = value[field] " " $0; next }
         { i = index($0, ":"); field = tolower(substr($0, 1, i - 1)); value[field] = substr($0, i + 1) }
         END { flush() }' "$file"
  done; } | sed 's/[ \t][ \t]*/ /g; s/^ //; s/ $//'
}
# This release's entries (the release, -updates, -security) make the
# chroot's sources; the release's own gives the mirror to bootstrap from.
sources=$(apt_sources | awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security"')
mirror=$(echo "$sources" | awk -v c="$codename" '$2 == c { print $1; exit }')
[ -n "$mirror" ] || { echo "no apt source for $codename in /etc/apt"; exit 1; }

cache=${ARDENTINE_CACHE:-/var/cache/ardentine}
key=$codename-$(echo "$mirror" | sed 's|^[a-z]*://||; s|[^A-Za-z0-9.-]|_|g')
base=$cache/fresh-debian-$key.tar
archives=$cache/fresh-debian-$codename-archives
logs=$repo/build/fresh-debian
mkdir -p "$cache" "$archives/partial" "$logs"

# One run at a time: they share the package cache.
exec 9>"$cache/fresh-debian.lock"
flock -n 9 || { echo "waiting for another fresh-Debian run"; flock 9; }

# Unmounts whatever is mounted under $1, deepest first, then removes $1
# unless something is still mounted there (the host's /dev, say).
remove_root() {
  [ -d "$1" ] || return 0
  # What was left running in the chroot keeps its mounts busy.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$1" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  done
  awk -v r="$1" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r | while read -r point; do
    umount "$point" 2>/dev/null || umount -l "$point"
  done
  if awk -v r="$1" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "still mounted under $1: left in place"
    return 1
  fi
  rm -rf --one-file-system "$1"
}
root=""
trap 'remove_root "$root"' EXIT
trap 'exit 130' INT TERM HUP

started=$(date +%s)
if [ -z "$(find "$base" -mtime -30 2>/dev/null)" ]; then
  echo "bootstrapping $codename from $mirror into $base"
  sh scripts/setup-debian.sh debootstrap
  root=$(mktemp -d "$cache/bootstrap.XXXXXX")
  chmod 755 "$root"  # mktemp's 0700 would shut out every user but root, _apt too
  debootstrap --variant=minbase --components=main "$codename" "$root" "$mirror" \
    >"$logs/debootstrap.log" 2>&1 || { tail -n 30 "$logs/debootstrap.log"; exit 1; }
  tar -C "$root" --numeric-owner -cpf "$base.new" .
  mv "$base.new" "$base"
  remove_root "$root"
fi
root=$(mktemp -d /var/tmp/ardentine-fresh-debian.XXXXXX)
chmod 755 "$root"
tar -C "$root" --numeric-owner -xpf "$base"
echo "$sources" | sed 's/^/deb /' >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts inside the chroot (it would keep its mounts busy), and
# dpkg skips its fsyncs: the root is thrown away anyway.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"

head=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] || echo "uncommitted changes left out: the committed HEAD is tested"
git clone --quiet --no-checkout "$repo" "$root/root/ardentine"
git -C "$root/root/ardentine" checkout --quiet --detach "$head"

# The root a mount of its own, as on a real system: a mount namespace
# made inside (the copy tests' tmpfs) can then make "/" private.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --bind "$archives" "$root/var/cache/apt/archives"

# As root, as CI runs the test command: a user other than root would need
# sudo (setup-debian.sh uses it), which a minimal Debian lacks, so the
# check would test a sudo set up here rather than the README's commands.
inside() {
  chroot "$root" /usr/bin/env -i HOME=/root ARDENTINE_FRESH_DEBIAN=inside \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    sh -c "cd /root/ardentine && $1"
}
failed() { echo "FAIL: $1 in a fresh clone on a bare Debian $codename; end of $2:"; tail -n 40 "$2"; exit 1; }

echo "fresh clone of $head on a bare Debian $codename ($(( $(date +%s) - started )) s to set up)"
step=$(date +%s)
inside 'echo exit | sh scripts/demo.sh' >"$logs/demo.log" 2>&1 </dev/null || failed "sh scripts/demo.sh" "$logs/demo.log"
grep -aq '/dev/hda1/>' "$logs/demo.log" || failed "the demo's prompt missing" "$logs/demo.log"
grep -aq 'Back to DOS' "$logs/demo.log" || failed "the demo did not end on Back to DOS" "$logs/demo.log"
echo "demo command: passed in $(( $(date +%s) - step )) s"
step=$(date +%s)
inside 'sh scripts/test.sh' >"$logs/test.log" 2>&1 </dev/null || failed "sh scripts/test.sh" "$logs/test.log"
grep -a 'tests passed' "$logs/test.log" | sed 's/^/  /'
echo "test command: passed in $(( $(date +%s) - step )) s"
# Packages no longer in the archive leave the cache.
inside 'apt-get autoclean -qq' >/dev/null 2>&1 || true
echo "fresh Debian: passed in $(( $(date +%s) - started )) s (logs: $logs)"
