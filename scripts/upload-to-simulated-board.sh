#!/usr/bin/env bash
# A real upload through the shim, with no hardware: builds the shim and a
# simulated ATmega328P running Optiboot, puts the shim as "avrdude" in a
# temporary tools folder beside the system's AVRDUDE, and uploads a blink
# program the way an IDE does. The board is stopped and the folder removed
# at the end, whatever happens. Installs the Debian packages it needs first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/need-packages.sh
need_packages "${build_packages[@]}" "${board_packages[@]}"
avrdude=$(command -v avrdude)

cmake --preset release >/dev/null
cmake --build --preset release --target upload_shim sim_board board_images >/dev/null
build=$root/build/release

work=$(mktemp -d /tmp/shim-upload.XXXXXX)
board=
cleanup() {
  if [ -n "$board" ]; then
    kill "$board" 2>/dev/null || true
    wait "$board" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tests/board/sim_board" "$build/tests/board/optiboot.hex" >"$work/board.log" 2>&1 &
board=$!
pty=
for _ in $(seq 500); do
  pty=$(sed -n 's/^pty //p' "$work/board.log")
  [ -n "$pty" ] && break
  sleep 0.01
done
[ -n "$pty" ] || { echo "the simulated board did not start:" >&2; cat "$work/board.log" >&2; exit 1; }

tools="$work/ide tools"
mkdir -p "$tools" "$work/sketch"
cp "$build/upload_shim" "$tools/avrdude"
ln -s "$avrdude" "$tools/avrdude_original"
cp "$build/tests/board/blink.hex" "$work/sketch/blink.ino.hex"

echo "Simulated ATmega328P with Optiboot on $pty; uploading through $tools/avrdude"
upload=("$tools/avrdude" -C/etc/avrdude.conf -v -patmega328p -carduino "-P$pty" -b115200 -D
  "-Uflash:w:$work/sketch/blink.ino.hex:i")
printf '$'
printf ' %q' "${upload[@]}"
printf '\n'
"${upload[@]}"
