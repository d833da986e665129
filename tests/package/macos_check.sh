#!/usr/bin/env bash
# What can be checked of the macOS download here: its contents, and in each
# universal program both slices, each loading libSystem alone, the arm64 one
# signed (Apple silicon runs nothing unsigned; Intel Macs need no signature),
# none needing more than macOS 11.0.
#   macos_check.sh TARBALL LIPO OBJDUMP
set -uo pipefail
tarball=$1
lipo=$2
objdump=$3
. "$(dirname "$0")/check.sh"

work=$(mktemp -d /tmp/shim-macos-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
name=$(basename "$tarball" .tar.gz)
tar -tzf "$tarball" | LC_ALL=C sort >"$work/contents"
check "the tarball holds one folder with the two programs, the README and the docs it links to, the licence, the manual page and the board example" \
  [ "$(tr '\n' ' ' <"$work/contents" | sed 's|[^ ]*/ ||g')" = "$name/LICENSE $name/README.md $name/avrdude $name/docs/building-and-testing.md $name/docs/how-it-works.md $name/docs/setup-program.md $name/examples/vellumbit/avr/boards.txt $name/upload-shim-setup $name/upload-shim-setup.1 " ]
tar -xzf "$tarball" -C "$work"
for program in avrdude upload-shim-setup; do
  file=$work/$name/$program
  check "$program: runnable" [ -x "$file" ]
  check "$program: both slices" [ "$("$lipo" -archs "$file" | tr ' ' '\n' | grep . | LC_ALL=C sort | tr '\n' ' ')" = "arm64 x86_64 " ]
  for arch in arm64 x86_64; do
    "$lipo" -thin "$arch" -output "$work/$program.$arch" "$file"
    "$objdump" --macho --private-headers "$work/$program.$arch" >"$work/headers"
    check "$program, $arch: loads libSystem alone" \
      [ "$(sed -n 's/^ *name \(.*\) (offset [0-9]*)$/\1/p' "$work/headers" | grep -v '^/usr/lib/dyld$')" = /usr/lib/libSystem.B.dylib ]
    minimum=$(sed -n 's/^ *minos //p' "$work/headers")
    check "$program, $arch: needs macOS 11.0 at most ($minimum)" \
      bash -c "[ \"\$(printf '%s\n11.0\n' '$minimum' | sort -V | tail -n 1)\" = 11.0 ]"
    if [ "$arch" = arm64 ]; then
      check "$program, arm64: signed" grep -q LC_CODE_SIGNATURE "$work/headers"
    fi
  done
done
summary "macOS download"
