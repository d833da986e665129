# Packs a download so that one source gives the same bytes on any machine, at
# any time, in any folder, under any umask: names in one order, owner and
# group 0, each mode from the file's kind alone (a program or a folder 0755,
# any other file 0644), every time the source's date, and gzip without a time
# of its own. Writes SHA256SUMS beside it.
#
# The date is SOURCE_DATE_EPOCH where it is set, else that of the first entry
# of debian/changelog: a clone, a `git archive` and an unpacked Debian source
# package of one commit all give the same.
#
# Run by CPack once it has packed (CPACK_PACKAGE_FILES: each archive is packed
# again from what it holds), or as a script, which packs the one folder that
# FOLDER holds:
#   cmake -DFOLDER=stage -DARCHIVE=/abs/name.tar.gz -DSOURCE_DIR=src -P pack-download.cmake

function(source_date source_dir out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${source_dir}/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- [^>]*>  " "" date "${trailer}")
  execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

# Packs the one folder in folder into archive (.tar.gz or .zip, by its name),
# its checksum into sums_dir/SHA256SUMS.
function(pack folder archive epoch sums_dir)
  file(GLOB top RELATIVE ${folder} ${folder}/*)
  list(LENGTH top count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${folder} holds ${count} entries, not the download's one folder")
  endif()
  file(REMOVE ${archive})
  if(archive MATCHES "\\.zip$")
    # zip -X leaves out the owner and the extra times; its times are local.
    set(script [[
      set -euo pipefail
      chmod -R u+rwX,go=rX -- "$2"
      find "$2" -exec touch -h -d "@$1" {} +
      find "$2" -type f | LC_ALL=C sort | TZ=UTC0 zip -X -D -q -9 "$3" -@
    ]])
  else()
    set(script [[
      set -euo pipefail
      LC_ALL=C tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$1" \
        --mode=u+rwX,go=rX -cf - -- "$2" | gzip -9n >"$3"
    ]])
  endif()
  execute_process(COMMAND bash -c "${script}" pack ${epoch} ${top} ${archive}
                  WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(name ${archive} NAME)
  file(SHA256 ${archive} sum)
  file(WRITE ${sums_dir}/SHA256SUMS "${sum}  ${name}\n")
endfunction()

if(CPACK_PACKAGE_FILES)
  source_date(${CPACK_UPLOAD_SHIM_SOURCE_DIR} epoch)
  foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    set(unpacked ${archive}.contents)
    file(REMOVE_RECURSE ${unpacked})
    file(MAKE_DIRECTORY ${unpacked})
    # Unpacked under one umask, so that the modes are the archive's. Named
    # from beside it: in the C locale, cmake -E tar opens a path with letters
    # beyond ASCII as nothing, and says nothing.
    get_filename_component(name ${archive} NAME)
    execute_process(COMMAND bash -c "umask 022 && exec \"$1\" -E tar xf \"../$2\"" unpack ${CMAKE_COMMAND} ${name}
                    WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
    # CPack then copies the archive into its package folder.
    pack(${unpacked} ${archive} ${epoch} ${CPACK_PACKAGE_DIRECTORY})
    file(REMOVE_RECURSE ${unpacked})
  endforeach()
elseif(DEFINED FOLDER)
  source_date(${SOURCE_DIR} epoch)
  get_filename_component(sums_dir ${ARCHIVE} DIRECTORY)
  pack(${FOLDER} ${ARCHIVE} ${epoch} ${sums_dir})
endif()
