# Cross build for 32-bit Windows (x86): the same toolchain as cmake/mingw-w64.cmake, with
# the i686 compilers.
set(VELMORA_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
