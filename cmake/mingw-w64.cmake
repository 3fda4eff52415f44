# Cross-compiling for 64-bit Windows with Debian's mingw-w64, the posix-threads flavour (its
# libstdc++ has std::thread and std::mutex). DEPENDENCY_PREFIX names the directory that holds
# the Windows builds of the dependencies (tools/windows-build.sh makes it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${DEPENDENCY_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must find the Windows builds, never the host's libraries: the caller sets
# PKG_CONFIG_LIBDIR to the prefix's lib/pkgconfig (this file may be read before -D values are).

# One file per program, nothing to ship beside it: the C and C++ runtimes and winpthreads are
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
