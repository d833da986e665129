#!/usr/bin/env bash
# What can be checked of a built package without installing it, for any
# architecture: lintian's verdict, the control fields, the files it ships
# and the shim inside it (static, stripped, built for that architecture).
#   deb_check.sh PACKAGE.deb ARCHITECTURE
set -uo pipefail
deb=$(realpath "$1")
arch=$2
here=$(cd "$(dirname "$0")" && pwd)
packaging=$here/../../packaging
declare -A machine=([amd64]="Advanced Micro Devices X86-64" [arm64]=AArch64 [armhf]=ARM)

. "$(dirname "$0")/check.sh"
same_as_source() { cmp -s "$work/control/$1" "$packaging/$1"; }

work=$(mktemp -d /tmp/shim-deb-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1
check "lintian: no error, no warning" [ $? = 0 ]
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/  lintian: /'

check "Architecture: $arch" [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ]
check "Depends: avrdude" [ "$(dpkg-deb -f "$deb" Depends)" = avrdude ]
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst postrm; do
  check "$script as in packaging/" same_as_source "$script"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$work/files"
for file in ./usr/bin/avrdude ./lib/udev/rules.d/60-upload-shim.rules ./usr/share/doc/upload-shim/copyright \
  ./usr/share/doc/upload-shim/changelog.gz ./usr/share/lintian/overrides/upload-shim; do
  check "ships $file" grep -qx "$file" "$work/files"
done
check "the udev rule as in packaging/" \
  bash -c "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./lib/udev/rules.d/60-upload-shim.rules | cmp -s - '$packaging/60-upload-shim.rules'"

dpkg-deb -x "$deb" "$work/root"
readelf -hlSW "$work/root/usr/bin/avrdude" >"$work/elf" 2>&1
check "the shim is built for ${machine[$arch]}" grep -q "Machine: *${machine[$arch]}" "$work/elf"
check "the shim is static" bash -c "! grep -qE 'INTERP|DYNAMIC' '$work/elf'"
check "the shim is stripped" bash -c "! grep -qE '\\.symtab|\\.debug' '$work/elf'"

summary "deb check $arch"
