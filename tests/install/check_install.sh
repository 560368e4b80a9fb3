#!/bin/sh
# SPDX-License-Identifier: MIT
# What a user gets from a build: `cmake --install` into a fresh prefix (the
# program runs from there on the demo disk, man renders its page without a
# warning and finds it by name, the licence goes along), then `cpack -G DEB`
# (the package holds the program, the page, the copyright file and the
# changelog, declares what it needs, its program runs, and lintian passes it).
# Usage: check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION
set -eu
build=$(realpath "$1"); source=$(realpath "$2"); work=$3; version=$4
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/scratch"
(cd "$source" && sh -c '. tests/e2e/disks/lib.sh; . tests/e2e/disks/demo.sh' \
  demo "$work/demo.img" "$work/scratch" "" >/dev/null)

# A session on the demo disk, compared byte for byte (markers raw, CR LF).
check_program() {
  program=$1
  out=$("$program" "$work/demo.img" <<INPUT | od -An -c | tr -s ' \n' ' '
cd home/guest
cd docs
exit
INPUT
)
  want=$(printf '%b' '\020 Ardentine <ardentine@example.org>\r\n' \
    '\376 Linux partition found /dev/hda1 - 8.00 Mo\r\n' \
    '/dev/hda1/>/dev/hda1/home/guest/>->/usr/share/doc\r\n' \
    '/dev/hda1/usr/share/doc/>\376 Back to DOS.\r\n' | od -An -c | tr -s ' \n' ' ')
  [ "$out" = "$want" ] || fail "$program on the demo disk printed:$out"
  "$program" --version >"$work/version.txt"
  [ "$(head -n 1 "$work/version.txt")" = "ardentine $version" ] && grep -q "^License: MIT " "$work/version.txt" \
    || fail "$program --version: $(cat "$work/version.txt")"
  if ldd "$program" | grep -q "not found"; then fail "$program misses a library: $(ldd "$program")"; fi
}

# Renders the page in both kinds of locale; any warning from man or groff fails.
check_page() {
  page=$1
  for locale in C.UTF-8 C; do
    LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" \
      || fail "man -l $page failed: $(cat "$work/page.err")"
    [ ! -s "$work/page.err" ] || fail "man -l $page under $locale warned: $(cat "$work/page.err")"
    for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" EXAMPLES "THE DOS PROGRAM" COPYRIGHT; do
      grep -q "^$heading" "$work/page.txt" || fail "the page has no $heading section"
    done
    grep -qw MIT "$work/page.txt" || fail "the page does not state the licence"
    grep -q "ardentine $version" "$work/page.txt" || fail "the page does not carry version $version"
  done
}

# The copyright file's licence text (DEP-5: indented, "." for an empty
# line) is LICENSE's, word for word.
check_copyright() {
  awk '/^License: Expat$/ { text = 1; next }
       text && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next }
       { text = 0 }' "$1" >"$work/licence.txt"
  sed -n '/^Permission/,$p' "$source/LICENSE" | cmp -s - "$work/licence.txt" \
    || fail "the licence in $1 is not LICENSE's: $(cat "$work/licence.txt")"
}

echo "== cmake --install into $work/prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/ardentine" ] || fail "no program in $prefix/bin"
check_program "$prefix/bin/ardentine"
check_page "$prefix/share/man/man1/ardentine.1.gz"
[ "$(MANPATH="$prefix/share/man" man -w ardentine)" = "$prefix/share/man/man1/ardentine.1.gz" ] \
  || fail "man does not find ardentine under $prefix/share/man"
if [ -e "$build/ARDENTIN.COM" ]; then
  cmp "$build/ARDENTIN.COM" "$prefix/share/ardentine/ARDENTIN.COM" || fail "ARDENTIN.COM not installed"
  cmp "$build/ARDENTIN.TXT" "$prefix/share/ardentine/ARDENTIN.TXT" || fail "ARDENTIN.TXT not installed"
fi
check_copyright "$prefix/share/doc/ardentine/copyright"

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) \
  || fail "cpack failed: $(cat "$work/cpack.log")"
set -- "$work/package/ardentine_${version}"-*_"$(dpkg --print-architecture).deb"
deb=$1
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/package")"
dpkg-deb -c "$deb" >"$work/contents"
for file in ./usr/bin/ardentine ./usr/share/man/man1/ardentine.1.gz \
    ./usr/share/doc/ardentine/copyright ./usr/share/doc/ardentine/changelog.Debian.gz; do
  grep -q " $file\$" "$work/contents" || fail "$file is not in the package: $(cat "$work/contents")"
done
if [ -e "$build/ARDENTIN.COM" ]; then
  grep -q " ./usr/share/ardentine/ARDENTIN.COM\$" "$work/contents" || fail "ARDENTIN.COM is not in the package"
  grep -q " ./usr/share/ardentine/ARDENTIN.TXT\$" "$work/contents" || fail "ARDENTIN.TXT is not in the package"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libedit2; do
  echo "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done
dpkg-deb -x "$deb" "$work/root"
check_program "$work/root/usr/bin/ardentine"
check_page "$work/root/usr/share/man/man1/ardentine.1.gz"
check_copyright "$work/root/usr/share/doc/ardentine/copyright"
# A release needs its changelog entry: the package's version is the latest.
logged=$(gzip -dc "$work/root/usr/share/doc/ardentine/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version)
[ "$logged" = "$(dpkg-deb -f "$deb" Version)" ] \
  || fail "the changelog's latest entry is $logged, the package $(dpkg-deb -f "$deb" Version)"
# Errors and warnings fail; the one warning let through does not apply:
# initial-upload-closes-no-bugs asks the first Debian revision to close the
# bug announcing the package to Debian, and this one is not uploaded there.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" >"$work/lintian.log" 2>&1 \
  || fail "lintian: $(cat "$work/lintian.log")"
# What apt-get install would do with it here, without doing it.
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
  || fail "apt-get cannot install the package: $(cat "$work/apt.log")"
grep -q "^Inst ardentine " "$work/apt.log" || fail "apt-get would not install it: $(cat "$work/apt.log")"
echo "installed program, page and package: all good ($deb)"
