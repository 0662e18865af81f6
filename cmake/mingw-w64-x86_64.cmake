# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
# The -posix compilers carry the full C++ thread support; everything is linked
# statically so that quillo.exe runs on a Windows machine with nothing else
# installed. The cross prefix with libogg and Tremor is given as
# QUILLO_WINDOWS_PREFIX (scripts/build-windows.sh sets it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Try-compiles (FindThreads and the like) must see the same prefix.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
if(QUILLO_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLO_WINDOWS_PREFIX})
  # pkg-config must see the cross prefix only, never the host's libraries,
  # also when CMake re-runs itself from a plain "cmake --build".
  set(ENV{PKG_CONFIG_LIBDIR} ${QUILLO_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLLs beside the program: the C and C++ runtimes and winpthread go in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
