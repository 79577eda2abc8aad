# Cross build for 64-bit ARM Linux with Debian's cross compiler and the
# arm64 multiarch libraries (zlib1g-dev:arm64, libdeflate-dev:arm64, ...).
# Programs built here run on this machine through qemu-user, which is how
# the tests compare their bytes with those of the x86-64 build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 libraries live beside the host's, in the multiarch folders, so
# the search stays rooted at / but takes only the aarch64-linux-gnu ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest's test discovery) run under the emulator. Their
# loader, C library and C++ library are all the multiarch ones (libc6:arm64,
# libstdc++6:arm64), found by qemu under / as on an arm64 system. Not
# "-L /usr/aarch64-linux-gnu": that loader, of the cross toolchain's C
# library, would load the multiarch libc.so.6 of another build, and such a
# pair can hang in pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)
