# Puts the shim into an IDE's tools folder (the install prefix) as "avrdude",
# with the real AVRDUDE beside it as "avrdude_original":
#   only the real avrdude there     renamed to avrdude_original, shim installed
#   avrdude_original there          shim installed (or updated) as avrdude
# Refuses, changing nothing, when that would leave no real AVRDUDE to relay to
# or would overwrite one. UPLOAD_SHIM_FILE names the built shim.
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(avrdude "${folder}/avrdude")
set(original "${folder}/avrdude_original")

# Any version of the shim carries its own error message; AVRDUDE does not.
set(avrdude_is_shim FALSE)
if(EXISTS "${avrdude}" AND NOT IS_DIRECTORY "${avrdude}")
  file(STRINGS "${avrdude}" marker LIMIT_COUNT 1 REGEX "upload_shim: cannot run '")
  if(marker)
    set(avrdude_is_shim TRUE)
  endif()
endif()

if(EXISTS "${original}")
  if(EXISTS "${avrdude}" AND NOT avrdude_is_shim)
    message(FATAL_ERROR "Not installing into ${folder}: it holds both avrdude and avrdude_original, "
                        "and avrdude is not the shim. Move one of them away first; nothing was changed.")
  endif()
elseif(avrdude_is_shim)
  message(FATAL_ERROR "Not installing into ${folder}: the shim is there as avrdude, but the real AVRDUDE "
                      "(avrdude_original) is missing. Put it back first; nothing was changed.")
elseif(EXISTS "${avrdude}")
  message(STATUS "Renaming: ${avrdude} -> ${original}")
  file(RENAME "${avrdude}" "${original}")
else()
  message(FATAL_ERROR "Not installing into ${folder}: there is no AVRDUDE there (neither avrdude nor "
                      "avrdude_original). Name the folder that holds the IDE's avrdude; nothing was changed.")
endif()

if(EXISTS "${avrdude}")
  file(SHA256 "${avrdude}" installed)
  file(SHA256 "${UPLOAD_SHIM_FILE}" wanted)
  if(installed STREQUAL wanted)
    message(STATUS "Up-to-date: ${avrdude}")
    return()
  endif()
endif()
message(STATUS "Installing: ${avrdude}")
file(COPY_FILE "${UPLOAD_SHIM_FILE}" "${avrdude}")
file(CHMOD "${avrdude}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
