# SPDX-License-Identifier: AGPL-3.0-or-later
# Cross build for 64-bit Windows with Debian's mingw-w64, posix thread model (the win32 model has no
# std::thread or std::mutex). Libraries built for the target are looked for in VELMORA_WIN_PREFIX
# (a cache variable, or the environment variable of the same name) and in the toolchain's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

if(NOT VELMORA_WIN_PREFIX AND DEFINED ENV{VELMORA_WIN_PREFIX})
  set(VELMORA_WIN_PREFIX $ENV{VELMORA_WIN_PREFIX})
endif()
set(VELMORA_WIN_PREFIX "${VELMORA_WIN_PREFIX}" CACHE PATH "Install prefix of the Windows dependencies")
# try_compile projects read the toolchain file again; hand them the prefix as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(VELMORA_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VELMORA_WIN_PREFIX})
  # pkg-config must see only the target's .pc files, never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WIN_PREFIX}/lib/pkgconfig:${VELMORA_WIN_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine when a test or a build step needs to run one.
find_program(VELMORA_WINE NAMES wine wine64)
if(VELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE})
endif()
