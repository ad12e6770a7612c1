# Cross-build for 32-bit Windows with Debian's mingw-w64 (i686-w64-mingw32).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# Programs built here run under wine, which ctest uses as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(RDF_MINGW_PREFIX i686-w64-mingw32)

# The open decodes on std::thread, which this GCC gives only in the posix
# thread model (on winpthreads); -static below links winpthreads into each
# binary, so rdfdrv.dll still imports system DLLs only.
find_program(RDF_MINGW_CXX NAMES ${RDF_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(RDF_MINGW_CC NAMES ${RDF_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RDF_MINGW_CXX})
if(RDF_MINGW_CC)
  set(CMAKE_C_COMPILER ${RDF_MINGW_CC})
endif()
set(CMAKE_RC_COMPILER ${RDF_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RDF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything the C++ runtime needs goes into each binary, so that a host
# needs no file besides rdfdrv.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(RDF_WINE NAMES wine wine32 wine-stable)
if(RDF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RDF_WINE})
endif()

# SSE2 arithmetic instead of x87, so that doubles round as on every other
# build (no double rounding through 80-bit registers).
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
