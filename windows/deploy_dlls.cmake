# Run at install time by the Windows cross build (packaging/CMakeLists.txt): copies beside the
# programs every DLL that they and Qt's plugins load, and what those DLLs load in turn, as
# CMake's runtime dependency set would on Windows. That set looks DLLs up by their names in
# lower case, which on this case-sensitive file system finds none of Qt's ("Qt6Core.dll");
# Windows looks names up without regard to case, and so does this.
#
# Variables:
#   DEPLOY_FILES        the installed programs and plugins whose imports are wanted
#   DEPLOY_DIRS         the folders the DLLs are taken from, searched in order
#   DEPLOY_SYSTEM_DIR   a folder of the system's own DLLs (Wine's), which stay out
#   DEPLOY_DESTINATION  the folder the DLLs go to
#   DEPLOY_OBJDUMP      MinGW's objdump, which reads a PE file's imports
#   DEPLOY_STRIP        MinGW's strip, for an installation that strips (CPack's)
# A DLL found in none of the folders fails the installation.
cmake_policy(VERSION 3.22)

# Sets `out` to the names of the DLLs that the PE file `file` imports.
function(deploy_imports file out)
  execute_process(COMMAND ${DEPLOY_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${DEPLOY_OBJDUMP} cannot read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Sets `out` to the file in `dir` whose name is `name` regardless of case, or to "".
function(deploy_find name dir out)
  string(TOLOWER "${name}" wanted)
  file(GLOB entries LIST_DIRECTORIES false "${dir}/*")
  foreach(entry ${entries})
    cmake_path(GET entry FILENAME entry_name)
    string(TOLOWER "${entry_name}" entry_name)
    if(entry_name STREQUAL wanted)
      set(${out} ${entry} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(pending ${DEPLOY_FILES})
set(seen)
set(copied)
while(pending)
  list(POP_FRONT pending file)
  deploy_imports(${file} names)
  foreach(name ${names})
    string(TOLOWER "${name}" key)
    if(key IN_LIST seen OR key MATCHES "^(api|ext)-ms-")
      continue()
    endif()
    list(APPEND seen ${key})
    set(found "")
    foreach(dir ${DEPLOY_DIRS})
      deploy_find(${name} ${dir} found)
      if(found)
        break()
      endif()
    endforeach()
    if(found)
      file(INSTALL ${found} DESTINATION ${DEPLOY_DESTINATION})
      list(APPEND pending ${found})
      list(APPEND copied ${name})
      continue()
    endif()
    deploy_find(${name} ${DEPLOY_SYSTEM_DIR} found)
    if(NOT found)
      message(FATAL_ERROR "${file} loads ${name}, which is neither the system's nor found in "
                          "${DEPLOY_DIRS}")
    endif()
  endforeach()
endwhile()
# Every DLL of the destination, Qt's plugins in its subfolders too.
if(CMAKE_INSTALL_DO_STRIP)
  file(GLOB_RECURSE installed "$ENV{DESTDIR}${DEPLOY_DESTINATION}/*.dll")
  foreach(dll ${installed})
    execute_process(COMMAND ${DEPLOY_STRIP} --strip-unneeded ${dll} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
list(LENGTH copied count)
message(STATUS "Deployed ${count} DLLs beside the programs")
