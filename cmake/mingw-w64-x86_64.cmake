# Cross-build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix; the
# posix flavour has std::thread and std::mutex). Used by scripts/build-windows-sender and
# scripts/build-windows, and by scripts/build-windows-libs for the third-party libraries.
#   PELORIN_WINDOWS_PREFIXES   further roots to find Windows packages in (Qt, libcurl, SQLite)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELORIN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELORIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELORIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PELORIN_MINGW_PREFIX}-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELORIN_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${PELORIN_MINGW_PREFIX} ${PELORIN_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows test programs under wine when it is there.
find_program(PELORIN_WINE wine)
if(PELORIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELORIN_WINE})
endif()
