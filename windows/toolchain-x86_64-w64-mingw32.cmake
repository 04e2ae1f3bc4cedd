# Cross build for 64-bit Windows with MinGW-w64 and its posix thread model (std::thread,
# std::mutex and std::condition_variable need it). The -posix compilers are named directly,
# so the build does not depend on which alternative the system has selected.
#
# MORVANTA_WINDOWS_DEPS, when given, is the folder that scripts/build-windows-deps installed
# the static libraries into, and MORVANTA_WINDOWS_QT the one it installed Qt into; packages
# are searched there and nowhere on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANTA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANTA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANTA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANTA_MINGW_TRIPLET}-windres)

# Self-contained executables: the C++ runtime and winpthread are linked in, so the core's
# tests and morvanta-verify run under Wine and on Windows without MinGW's DLLs beside them.
# Qt's DLLs link that runtime as DLLs: the window's package carries them beside Qt's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Try-compile projects see the dependency folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVANTA_WINDOWS_DEPS MORVANTA_WINDOWS_QT)

# Qt for Windows runs the build machine's Qt tools (moc, rcc, uic) of the same version, both
# when it is built and when it is used.
set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt, whose tools the Windows Qt runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake
    CACHE PATH "The CMake packages of the build machine's Qt")

set(CMAKE_FIND_ROOT_PATH /usr/${MORVANTA_MINGW_TRIPLET})
if(MORVANTA_WINDOWS_QT)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${MORVANTA_WINDOWS_QT})
endif()
if(MORVANTA_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${MORVANTA_WINDOWS_DEPS})
  # pkg-config reads only the dependency folder's .pc files, and with --static, since every
  # library there is static and needs its private dependencies on the link line.
  set(ENV{PKG_CONFIG_LIBDIR} ${MORVANTA_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(PKG_CONFIG_ARGN --static)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine on the build machine.
find_program(MORVANTA_WINE NAMES wine wine64 wine-stable)
if(MORVANTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANTA_WINE})
endif()
