# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TRIVODESK_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TRIVODESK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRIVODESK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TRIVODESK_MINGW}-windres)
set(CMAKE_AR ${TRIVODESK_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TRIVODESK_MINGW}-ranlib CACHE FILEPATH "")
# The compiler's own libraries and the cross-built ones; never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${TRIVODESK_MINGW})
if(DEFINED ENV{TRIVODESK_WIN32_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{TRIVODESK_WIN32_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Windows 7 and later: the API level Asio and the known-folder calls need.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
# The GCC runtime and the C++ library go inside each binary, so that the DLL needs only
# Windows' own DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
