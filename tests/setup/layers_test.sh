#!/usr/bin/env bash
# The setup program's three layers call only downward: the file system
# (filesystem/) includes nothing of the two above it, the folder model
# (folders/) only the file system's, and the command line (command/) either;
# a header's name without a folder is its own folder's, or one both programs
# share. No header includes itself round a circle. Checked first on planted
# includes, each of which it must find.
#   layers_test.sh SOURCE_DIR
set -uo pipefail
shopt -s nullglob
src=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/setup_common.sh"

rank() {
  case $1 in
    filesystem) echo 1 ;;
    folders) echo 2 ;;
    command) echo 3 ;;
    *) echo 0 ;;
  esac
}

# Each include that runs up, or names no header of its folder or of the
# shared ones, as LAYER/FILE: "HEADER"; and a circle, where there is one.
against_the_layers() {
  local setup=$1 common=$2 file name layer header edges=
  for file in "$setup"/*/*.cpp "$setup"/*/*.h; do
    name=${file#"$setup"/}
    layer=${name%%/*}
    while IFS= read -r header; do
      if [[ $header == */* ]]; then
        [ "$(rank "${header%%/*}")" -gt 0 ] && [ "$(rank "${header%%/*}")" -le "$(rank "$layer")" ] ||
          echo "$name: \"$header\" runs up"
      elif [ -e "$setup/$layer/$header" ]; then
        header=$layer/$header
      elif [ ! -e "$common/$header" ]; then
        echo "$name: \"$header\" is no header of $layer/ or of both programs"
      fi
      [[ $file == *.h ]] && edges+="$name $header"$'\n'
    done < <(sed -n 's|^#include "\(.*\)".*|\1|p' "$file")
  done
  printf '%s' "$edges" | tsort >/dev/null 2>&1 || echo "the headers include each other round a circle"
}

make_work layers
planted=$work/setup
mkdir -p "$planted"/{filesystem,folders,command} "$work/common"
: >"$planted/filesystem/dir.h"
: >"$planted/folders/survey.h"
: >"$planted/command/hints.h"
# Each case: FILE:HEADER pairs, each FILE including "HEADER".
for case in 'filesystem/dir.cpp:folders/survey.h' 'folders/survey.cpp:command/hints.h' 'folders/folder.cpp:dir.h' \
  'filesystem/a.h:b.h filesystem/b.h:a.h'; do
  rm -f "$planted"/*/*.cpp "$planted"/filesystem/[ab].h
  for pair in $case; do
    printf '#include "%s"\n' "${pair#*:}" >>"$planted/${pair%%:*}"
  done
  check "found: $case" [ -n "$(against_the_layers "$planted" "$work/common")" ]
done
rm -f "$planted"/*/*.cpp "$planted"/filesystem/[ab].h
printf '#include "filesystem/dir.h"\n#include "survey.h"\n' >"$planted/folders/folder.cpp"
printf '#include "folders/survey.h"\n#include "filesystem/dir.h"\n#include "hints.h"\n' >"$planted/command/main.cpp"
check "not found: includes that run down or stay in their folder" [ -z "$(against_the_layers "$planted" "$work/common")" ]

found=$(against_the_layers "$src/setup" "$src/common")
[ -z "$found" ] || printf 'against the layers:\n%s\n' "$found"
check "the setup program's layers include only downward, with no circle" [ -z "$found" ]
summary "layers"
