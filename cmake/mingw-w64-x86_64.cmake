# Cross build for Windows x86-64 with Debian's MinGW-w64 (posix threads variant).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CM_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One executable with no DLL beside it, and no link time in its header (two links of the
# same objects give the same file).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
