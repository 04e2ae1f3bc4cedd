# Where the installed tree keeps the programs and the program's data folder, relative to
# the prefix. resource_path looks for the data folder relative to the programs' folder, so
# that a moved installation or an unpacked archive finds its artwork too.
include(GNUInstallDirs)
# The helper programs that only the programs start (morvanta-pdftext) stay out of the
# user's PATH: in the program's own libexec folder, or beside the programs where a platform
# has no such folder.
if(APPLE)
  # An application bundle: both programs in Contents/MacOS, the data in Contents/Resources.
  set(MORVANTA_INSTALL_BINDIR morvanta.app/Contents/MacOS)
  set(MORVANTA_INSTALL_DATADIR morvanta.app/Contents/Resources/morvanta)
  set(MORVANTA_INSTALL_HELPERDIR ${MORVANTA_INSTALL_BINDIR})
elseif(WIN32)
  set(MORVANTA_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(MORVANTA_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/morvanta)
  set(MORVANTA_INSTALL_HELPERDIR ${MORVANTA_INSTALL_BINDIR})
else()
  set(MORVANTA_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(MORVANTA_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/morvanta)
  set(MORVANTA_INSTALL_HELPERDIR ${CMAKE_INSTALL_LIBEXECDIR}/morvanta)
endif()
cmake_path(ABSOLUTE_PATH MORVANTA_INSTALL_BINDIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
           OUTPUT_VARIABLE MORVANTA_INSTALL_FULL_BINDIR)
cmake_path(ABSOLUTE_PATH MORVANTA_INSTALL_DATADIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
           OUTPUT_VARIABLE MORVANTA_INSTALL_FULL_DATADIR)
file(RELATIVE_PATH MORVANTA_DATADIR_FROM_BINDIR ${MORVANTA_INSTALL_FULL_BINDIR}
     ${MORVANTA_INSTALL_FULL_DATADIR})
cmake_path(ABSOLUTE_PATH MORVANTA_INSTALL_HELPERDIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
           OUTPUT_VARIABLE MORVANTA_INSTALL_FULL_HELPERDIR)
file(RELATIVE_PATH MORVANTA_HELPERDIR_FROM_BINDIR ${MORVANTA_INSTALL_FULL_BINDIR}
     ${MORVANTA_INSTALL_FULL_HELPERDIR})

# On Windows the shared libraries that the programs load (vcpkg's) are installed beside
# them; the programs' install rules add themselves to this set. The cross build gathers
# them otherwise (packaging/CMakeLists.txt).
set(MORVANTA_RUNTIME_DEPENDENCIES)
if(WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(MORVANTA_RUNTIME_DEPENDENCIES RUNTIME_DEPENDENCY_SET morvanta_runtime)
endif()
