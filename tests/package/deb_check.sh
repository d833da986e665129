#!/usr/bin/env bash
# What can be checked of a built package without installing it, for any
# architecture (lintian judges it with its upload): the control fields, the files it ships
# and the shim inside it (linked dynamically as Debian links its programs,
# stripped, built for that architecture).
#   deb_check.sh PACKAGE.deb ARCHITECTURE
set -uo pipefail
deb=$(realpath "$1")
arch=$2
here=$(cd "$(dirname "$0")" && pwd)
debian=$here/../../debian
declare -A machine=([amd64]="Advanced Micro Devices X86-64" [arm64]=AArch64 [armhf]=ARM)

. "$(dirname "$0")/check.sh"

work=$(mktemp -d /tmp/shim-deb-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

check "Architecture: $arch" [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ]
check "Depends: avrdude, and the C and C++ libraries" \
  bash -c "dpkg-deb -f '$deb' Depends | grep -qE '^avrdude, libc6 .*libstdc\\+\\+6'"
dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$work/files"
for file in ./usr/bin/avrdude ./usr/bin/upload-shim-setup ./usr/share/man/man1/upload-shim-setup.1.gz ./lib/udev/rules.d/60-upload-shim.rules ./usr/share/doc/upload-shim/copyright \
  ./usr/share/doc/upload-shim/changelog.gz ./usr/share/lintian/overrides/upload-shim \
  ./usr/share/doc/upload-shim/examples/vellumbit/avr/boards.txt; do
  check "ships $file" grep -qx "$file" "$work/files"
done
check "the udev rule as in debian/" \
  bash -c "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./lib/udev/rules.d/60-upload-shim.rules | cmp -s - '$debian/upload-shim.udev'"

dpkg-deb -x "$deb" "$work/root"
for program in avrdude upload-shim-setup; do
  readelf -hlSW "$work/root/usr/bin/$program" >"$work/elf" 2>&1
  check "$program is built for ${machine[$arch]}" grep -q "Machine: *${machine[$arch]}" "$work/elf"
  check "$program is linked dynamically" grep -qE 'INTERP' "$work/elf"
  check "$program is stripped" bash -c "! grep -qE '\\.symtab|\\.debug' '$work/elf'"
done
# The C++ library would cost each call more than the relay itself. (The
# dynamic loader may be named too: arm64 and armhf take the stack guard
# from it.)
readelf -dW "$work/root/usr/bin/avrdude" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux' >"$work/needed"
check "avrdude needs the C library alone" bash -c "[ \"\$(cat '$work/needed')\" = libc.so.6 ]"

summary "deb check $arch"
