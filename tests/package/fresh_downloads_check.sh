#!/usr/bin/env bash
# Every download made on a fresh Debian 12 by scripts/make-download.sh alone:
# for each preset a minimal root of its own, an ordinary user with sudo, this
# commit unpacked in a home no one else may enter (what the preset needs
# installed by the script itself, no emulator among it). Where this checkout has built the
# same preset, the archive must be the same bytes. Run as root, from the
# source:
#   tests/package/fresh_downloads_check.sh [PRESET...]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release arm64 armhf windows macos)
user=newcomer
root=
cleanup() {
  [ -n "$root" ] || return 0
  chroot "$root" pkill -u "$user" 2>/dev/null || true
  for mount in dev/pts dev proc; do umount -l "$root/$mount" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
  root=
}
trap cleanup EXIT

# A fresh root for each preset: what one installs never helps another.
fresh_root() {
  root=$(mktemp -d /tmp/shim-fresh-downloads.XXXXXX)
  mmdebstrap --quiet --variant=apt --include=sudo,ca-certificates bookworm "$root"
  # The certificate authorities this machine trusts of its own (a proxy's),
  # trusted in the root too, for the npm registry.
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    chroot "$root" update-ca-certificates >/dev/null
  fi
  chroot "$root" useradd -m -s /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD:ALL" >"$root/etc/sudoers.d/$user"
  mount --bind /proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  git -C "$src" archive --format=tar --prefix=upload-shim/ HEAD | chroot "$root" su "$user" -c 'tar -x -C ~ && chmod 700 ~'
}

status=0
for preset in "${presets[@]}"; do
  start=$SECONDS
  echo "##### $preset"
  fresh_root
  if ! chroot "$root" su - "$user" -c "cd upload-shim && scripts/make-download.sh $preset" >"$root/tmp/$preset.log" 2>&1; then
    tail -30 "$root/tmp/$preset.log"
    echo "FAILED: $preset: make-download.sh on a fresh Debian 12"
    status=1
    cleanup
    continue
  fi
  sums="$root/home/$user/upload-shim/build/$preset/SHA256SUMS"
  if [ ! -s "$sums" ]; then
    echo "FAILED: $preset: no SHA256SUMS"
    status=1
  elif [ -f "$src/build/$preset/SHA256SUMS" ] && ! cmp -s "$sums" "$src/build/$preset/SHA256SUMS"; then
    echo "FAILED: $preset: not the bytes this checkout built"
    echo "  expected: $(cat "$src/build/$preset/SHA256SUMS")"
    echo "  came:     $(cat "$sums")"
    status=1
  else
    echo "ok: $preset in $((SECONDS - start)) s, from a fresh root: $(cat "$sums")"
  fi
  cleanup
done
[ "$status" = 0 ] && echo "fresh downloads check: passed"
exit "$status"
