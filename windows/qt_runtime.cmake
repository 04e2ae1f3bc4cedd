# Where the DLLs that the window's programs load live in the Windows cross build: Qt's own
# (the folder scripts/build-windows-deps installed Qt into) and MinGW's runtime, which Qt's
# DLLs link as DLLs (the project's programs link it statically). The tests under Wine find
# them through WINEPATH; the package carries them beside the programs.
#
# Sets MORVANTA_QT_BIN_DIR, MORVANTA_QT_PLUGIN_DIR, MORVANTA_MINGW_RUNTIME_DIRS (folders) and
# MORVANTA_WINE_DLL_PATH (the same folders as Wine's WINEPATH: Windows paths on drive Z:,
# which Wine maps to the machine's root folder).
get_target_property(_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qt_core_dll)
  get_target_property(_qt_core_dll Qt6::Core LOCATION)
endif()
cmake_path(GET _qt_core_dll PARENT_PATH MORVANTA_QT_BIN_DIR)
cmake_path(GET MORVANTA_QT_BIN_DIR PARENT_PATH _qt_prefix)
set(MORVANTA_QT_PLUGIN_DIR ${_qt_prefix}/plugins)

set(MORVANTA_MINGW_RUNTIME_DIRS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_found}" OR NOT EXISTS "${_found}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  cmake_path(GET _found PARENT_PATH _dir)
  cmake_path(NORMAL_PATH _dir)
  list(APPEND MORVANTA_MINGW_RUNTIME_DIRS ${_dir})
endforeach()
list(REMOVE_DUPLICATES MORVANTA_MINGW_RUNTIME_DIRS)

set(MORVANTA_WINE_DLL_PATH)
foreach(_dir ${MORVANTA_QT_BIN_DIR} ${MORVANTA_MINGW_RUNTIME_DIRS})
  string(REPLACE "/" "\\" _windows "Z:${_dir}")
  list(APPEND MORVANTA_WINE_DLL_PATH "${_windows}")
endforeach()
# Wine's PATH separator; escaped, so that a CMake list of environment entries keeps it.
string(REPLACE ";" "\\;" MORVANTA_WINE_DLL_PATH "${MORVANTA_WINE_DLL_PATH}")
