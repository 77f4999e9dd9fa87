# Cross-compiles for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu;
# the tests run under qemu-user with the cross compiler's C library:
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SLOWTICK_TRIPLET aarch64-linux-gnu)
set(SLOWTICK_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SLOWTICK_QEMU} -L /usr/${SLOWTICK_TRIPLET})
