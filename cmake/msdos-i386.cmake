# SPDX-License-Identifier: MIT
# Builds the real-mode MS-DOS program with the host's g++: -m16 code (32-bit
# instructions with size prefixes, so it needs a 386) linked by a script of
# its own into a small-model MZ .EXE. Nothing of the 32-bit libc, libgcc or
# libsupc++ is linked: support/msdos/ supplies what the program needs of
# them. Needs g++-12-multilib for the 32-bit headers.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX .exe)
set(WEXIL_MSDOS ON)

# -fno-pie: Debian's g++ makes PIE by default, and -m16 code then fails to
# assemble. -fno-threadsafe-statics: one thread, no guard calls.
set(wexil_msdos_flags "-m16 -march=i386 -ffreestanding -fno-pie -Os -fno-threadsafe-statics -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${wexil_msdos_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-DNDEBUG")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--no-check-sections -Wl,--build-id=none")
