#!/usr/bin/env bash
# A real upload through the shim, with no hardware: builds the shim and a
# simulated ATmega328P running Optiboot, puts the shim in front of the
# system's AVRDUDE in a temporary tools folder with upload-shim-setup, and
# uploads a blink program the way an IDE does. The board is stopped and the
# folder removed at the end, whatever happens. Installs the Debian packages
# it needs first.
#   upload-to-simulated-board.sh [INSTALLED_AVRDUDE]
# With an installed shim named (/usr/bin/avrdude from the package), it
# uploads through that one as it stands, with what lies beside it, and
# builds only the board.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/need-packages.sh
as_the_checkouts_owner
need_packages "${build_packages[@]}" "${board_packages[@]}"
installed=${1:-}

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

echo "Building the shim and the simulated board (about a minute)..."
if [ -n "$installed" ]; then
  build=$work/build
  cmake -S "$root" -B "$build" -DUPLOAD_SHIM_LINT=OFF -DUPLOAD_SHIM_BENCH=OFF >/dev/null
  cmake --build "$build" --target sim_board board_images
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target upload_shim upload_shim_setup sim_board board_images
  build=$root/build/release
fi

"$build/tests/board/sim_board" "$build/tests/board/optiboot.hex" >"$work/board.log" 2>&1 &
board=$!
pty=
for _ in $(seq 500); do
  pty=$(sed -n 's/^pty //p' "$work/board.log")
  [ -n "$pty" ] && break
  sleep 0.01
done
[ -n "$pty" ] || { echo "the simulated board did not start:" >&2; cat "$work/board.log" >&2; exit 1; }

mkdir -p "$work/sketch"
cp "$build/tests/board/blink.hex" "$work/sketch/blink.ino.hex"
if [ -n "$installed" ]; then
  shim=$installed
else
  # An IDE's tools folder with the system's AVRDUDE in it, set up the way a
  # user sets one up.
  tools="$work/ide tools"
  mkdir -p "$tools"
  # (Where the upload-shim package is installed, avrdude is its shim, and
  # Debian's AVRDUDE lies where the package's diversion put it.)
  avrdude=$(command -v avrdude)
  avrdude=$(dpkg-divert --truename "$avrdude" 2>/dev/null || echo "$avrdude")
  ln -s "$avrdude" "$tools/avrdude"
  # What it did, without the hints for a folder that goes at the end.
  "$build/upload-shim-setup" install "$tools" | head -n 1
  shim=$tools/avrdude
fi

echo "Simulated ATmega328P with Optiboot on $pty; uploading through $shim"
upload=("$shim" -C/etc/avrdude.conf -v -patmega328p -carduino "-P$pty" -b115200 -D
  "-Uflash:w:$work/sketch/blink.ino.hex:i")
printf '$'
printf ' %q' "${upload[@]}"
printf '\n'
status=0
"${upload[@]}" || status=$?
if [ "$status" != 0 ]; then
  echo "FAILED: the upload through the shim ended with status $status" >&2
  exit "$status"
fi
# Read back through the shim and compared with the image by AVRDUDE itself.
if "$shim" -C/etc/avrdude.conf -qq -patmega328p -carduino "-P$pty" -b115200 \
  "-Uflash:v:$work/sketch/blink.ino.hex:i" >"$work/verify.log" 2>&1; then
  echo "Verified: the flash read back from the simulated board through the shim matches the image uploaded."
else
  cat "$work/verify.log" >&2
  echo "FAILED: the upload ran, but the flash read back from the simulated board does not match the image" >&2
  exit 1
fi
