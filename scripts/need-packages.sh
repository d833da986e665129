# Sourced by the scripts that set themselves up on Debian:
#   need_packages PACKAGE...
# installs those of the packages that are missing, through sudo when not
# root, after saying which; does nothing when all are there.
need_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
  done
  [ ${#missing[@]} = 0 ] && return 0
  local as_root=()
  [ "$(id -u)" = 0 ] || as_root=(sudo)
  echo "Installing with apt-get: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
      >/dev/null || {
    echo "could not install: ${missing[*]}" >&2
    return 1
  }
}

# What building the shim and the simulated board takes.
build_packages=(cmake make g++ libgtest-dev libgmock-dev)
board_packages=(avrdude libsimavr-dev libsimavrparts1 arduino-core-avr gcc-avr avr-libc)
