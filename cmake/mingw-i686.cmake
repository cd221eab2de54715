# Cross build for 32-bit Windows with MinGW-w64 (POSIX thread model, so std::thread works).
# Programs built here run under Wine: CTest and the test discovery go through wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(COMID_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${COMID_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${COMID_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${COMID_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${COMID_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump for PE files")
set(CMAKE_STRIP ${COMID_MINGW_TRIPLET}-strip CACHE FILEPATH "strip for PE files")
set(CMAKE_DLLTOOL ${COMID_MINGW_TRIPLET}-dlltool CACHE FILEPATH "import libraries from .def files")

# Libraries and CMake packages come from the MinGW tree only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${COMID_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A Wine prefix of the build's own (created on first use), quiet, with the runtime DLLs copied
# beside the programs in bin/.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh
    ${CMAKE_BINARY_DIR}/wineprefix)
