# Cross-compiles for 32-bit x86 Linux with Debian's g++-i686-linux-gnu, whose
# default target is Debian's i386 baseline (an i686 without SSE2):
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SLOWTICK_TRIPLET i686-linux-gnu)
set(SLOWTICK_MULTIARCH i386-linux-gnu)
set(SLOWTICK_QEMU_NAME qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
# The tests run under qemu-user with the 32-bit C and C++ libraries of this
# machine (packages libc6-i386 and lib32stdc++6), not with the cross
# compiler's: under qemu-i386 7.2 the child of a fork hangs before its first
# system call with the C library of libc6-i386-cross 2.36-8, not with that
# of libc6-i386 2.36-9.
set(CMAKE_CROSSCOMPILING_EMULATOR ${SLOWTICK_QEMU})
