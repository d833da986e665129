# Cross build with Debian's g++-aarch64-linux-gnu, for Debian's arm64
# architecture. The tests run the result under qemu-user (qemu-user-static),
# which needs no binfmt registration.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triplet aarch64-linux-gnu)
set(cross_emulator qemu-aarch64-static)
set(deb_architecture arm64)
set(elf_machine AArch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
