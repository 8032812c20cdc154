# Cross build for 64-bit Windows with Debian's MinGW-w64 (GCC 12, posix
# threads, so std::thread and std::mutex work). Used for Qt itself and for
# Quillora: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Libraries and headers come from the MinGW sysroot and, when the environment
# names it in QUILLORA_QT_WIN, the cross-built Qt (scripts/windows/build_qt.sh);
# programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(DEFINED ENV{QUILLORA_QT_WIN})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{QUILLORA_QT_WIN})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run through Wine, with the MinGW runtime on the DLL path.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine_run.sh)
endif()
