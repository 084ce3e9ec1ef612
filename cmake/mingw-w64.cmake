# What both Windows toolchains share: Debian's mingw-w64 compilers for
# CREDSTORE_MINGW_TRIPLET. The -posix compilers have std::thread;
# everything is linked statically, so the DLL and the programs need only the
# system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${CREDSTORE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CREDSTORE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CREDSTORE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CREDSTORE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
