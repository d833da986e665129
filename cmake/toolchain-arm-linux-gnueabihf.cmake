# Cross build with Debian's g++-arm-linux-gnueabihf, for Debian's armhf
# architecture. The tests run the result under qemu-user (qemu-user-static),
# which needs no binfmt registration.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_triplet arm-linux-gnueabihf)
set(cross_emulator qemu-arm-static)
set(deb_architecture armhf)
set(elf_machine ARM)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
