#!/bin/sh
# What a user gets from a build: `cmake --install` into a fresh prefix (the
# program runs from there on the demo disk, man renders its page without a
# warning and finds it by name), then `cpack -G DEB` (the package holds the
# program and the page, declares what it needs, and its program runs).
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
  [ "$("$program" --version)" = "ardentine $version" ] || fail "$program --version: $("$program" --version)"
  if ldd "$program" | grep -q "not found"; then fail "$program misses a library: $(ldd "$program")"; fi
}

# Renders the page in both kinds of locale; any warning from man or groff fails.
check_page() {
  page=$1
  for locale in C.UTF-8 C; do
    LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" \
      || fail "man -l $page failed: $(cat "$work/page.err")"
    [ ! -s "$work/page.err" ] || fail "man -l $page under $locale warned: $(cat "$work/page.err")"
    for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" EXAMPLES "THE DOS PROGRAM"; do
      grep -q "^$heading" "$work/page.txt" || fail "the page has no $heading section"
    done
    grep -q "ardentine $version" "$work/page.txt" || fail "the page does not carry version $version"
  done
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
fi

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) \
  || fail "cpack failed: $(cat "$work/cpack.log")"
deb=$work/package/ardentine_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/package")"
dpkg-deb -c "$deb" >"$work/contents"
for file in ./usr/bin/ardentine ./usr/share/man/man1/ardentine.1.gz; do
  grep -q " $file\$" "$work/contents" || fail "$file is not in the package: $(cat "$work/contents")"
done
if [ -e "$build/ARDENTIN.COM" ]; then
  grep -q " ./usr/share/ardentine/ARDENTIN.COM\$" "$work/contents" || fail "ARDENTIN.COM is not in the package"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libedit2; do
  echo "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done
dpkg-deb -x "$deb" "$work/root"
check_program "$work/root/usr/bin/ardentine"
check_page "$work/root/usr/share/man/man1/ardentine.1.gz"
# What apt-get install would do with it here, without doing it.
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
  || fail "apt-get cannot install the package: $(cat "$work/apt.log")"
grep -q "^Inst ardentine " "$work/apt.log" || fail "apt-get would not install it: $(cat "$work/apt.log")"
echo "installed program, page and package: all good ($deb)"
