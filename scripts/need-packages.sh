# Sourced by the scripts that set themselves up on Debian:
#   need_packages PACKAGE...
# installs those of the packages that are missing, through sudo when not
# root, after saying which, how much it fetches and about how long it
# takes; apt's own progress shows meanwhile. Does nothing when all are there.
need_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
  done
  [ ${#missing[@]} = 0 ] && return 0
  local as_root=()
  [ "$(id -u)" = 0 ] || as_root=(sudo)
  echo "Installing with apt-get: ${missing[*]}"
  echo "Updating the package lists first..."
  "${as_root[@]}" apt-get update -q || {
    echo "could not update the package lists" >&2
    return 1
  }
  # What apt would fetch: one line a file, its size third.
  local count bytes
  read -r count bytes < <("${as_root[@]}" apt-get install -qq --print-uris --no-install-recommends "${missing[@]}" |
    awk '{ n++; s += $3 } END { printf "%d %d\n", n, s }')
  echo "Fetching $count packages ($((bytes / 1000000)) MB) and installing them: about $((1 + count / 50 + bytes / 100000000)) minutes."
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" || {
    echo "could not install: ${missing[*]}" >&2
    return 1
  }
}

# What building the shim and the simulated board takes.
build_packages=(cmake make g++ libgtest-dev libgmock-dev)
board_packages=(avrdude libsimavr-dev libsimavrparts1 arduino-core-avr gcc-avr avr-libc)
