# The Debian package: the shim as /usr/bin/avrdude, Debian's own diverted to
# /usr/bin/avrdude_original by the maintainer scripts. Included by CMakeLists.txt.
set(UPLOAD_SHIM_MAINTAINER "upload_shim developers <upload-shim@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^upload-shim \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${PROJECT_SOURCE_DIR}/packaging/changelog does not begin with version ${PROJECT_VERSION}: ${changelog_head}")
endif()
set(doc_dir share/doc/upload-shim)
add_custom_command(OUTPUT changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(package_files ALL DEPENDS changelog.gz)
install(PROGRAMS $<TARGET_FILE:upload_shim> DESTINATION bin RENAME avrdude COMPONENT deb EXCLUDE_FROM_ALL)
# install(PROGRAMS) is not stripped by CPack, only install(TARGETS) is.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/avrdude\" COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME upload-shim
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-upload-shim.rules DESTINATION /lib/udev/rules.d COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/upload-shim.metainfo.xml DESTINATION share/metainfo COMPONENT deb EXCLUDE_FROM_ALL)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME upload-shim)
set(CPACK_PACKAGE_VENDOR "upload_shim developers")
set(CPACK_PACKAGE_CONTACT "${UPLOAD_SHIM_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AVRDUDE stand-in that also uploads to vellumbit boards")
set(CPACK_PACKAGE_DESCRIPTION
  "The upload shim takes the place of /usr/bin/avrdude. Every call is passed on
unchanged to Debian's AVRDUDE, except calls for the vellumbit board (programmer
id vellumbit), which run the micronucleus uploader from /usr/bin/micronucleus
with the flash image named in the call. IDEs that only know how to call
AVRDUDE can so upload to that board too.

Installing the package diverts Debian's /usr/bin/avrdude to
/usr/bin/avrdude_original with dpkg-divert; upgrades of the avrdude package
land there. Removing the package undoes the diversion and puts AVRDUDE back
at /usr/bin/avrdude. A udev rule lets the logged-in user and the plugdev
group reach the board's bootloader without root. micronucleus itself is not
part of the package.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS avrdude)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/preinst;${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
