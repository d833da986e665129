# What a cross build with Debian's cross compilers shares; the toolchain file
# of each architecture sets cross_triplet, cross_emulator, deb_architecture
# and elf_machine, then includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Needed by the tests alone: a download is packed, not run.
find_program(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator})
set(UPLOAD_SHIM_EMULATOR_PACKAGE qemu-user-static)
set(UPLOAD_SHIM_ARCH ${deb_architecture})
set(UPLOAD_SHIM_ELF_MACHINE ${elf_machine})
