# Cross build for 32-bit Windows with MinGW-w64: vantrel_dl.dll for the 32-bit host programs
# (a 32-bit process cannot load a 64-bit DLL). Only the library and the host examples are
# built in this tree; the tests run in the 64-bit one.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VANTREL_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
