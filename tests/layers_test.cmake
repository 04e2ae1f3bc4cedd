# Fails when a file of a lower layer of the core includes a header of a layer above it. The
# layers, lowest first, and what each may include:
#   utils/text   utils/text
#   utils/net    utils/text, utils/net
#   utils/files  utils/text, utils/files
#   verifier     utils/*, verifier
#   run          utils/*, verifier, run
# A file directly in utils/, outside the three folders, fails too: no rule would hold it.
# The linker checks the calls (morvanta_link_alone in the top CMakeLists.txt); this checks
# what a header alone could bring, such as an inline function or a type.
#   cmake -DSOURCE_DIR=<tree> -P layers_test.cmake
set(utils_layers "utils/text|utils/net|utils/files")
set(allowed_utils/text "utils/text")
set(allowed_utils/net "utils/text|utils/net")
set(allowed_utils/files "utils/text|utils/files")
set(allowed_verifier "${utils_layers}|verifier")
set(allowed_run "${utils_layers}|verifier|run")
set(failures "")
file(GLOB loose "${SOURCE_DIR}/utils/*.h" "${SOURCE_DIR}/utils/*.cpp")
foreach(file ${loose})
  string(APPEND failures "\n  ${file}: in utils/ but in none of its folders")
endforeach()
foreach(layer utils/text utils/net utils/files verifier run)
  file(GLOB files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^#include \"[a-z_]+/")
    foreach(line ${includes})
      # The folder included from: utils/<folder> for utils, else the top folder.
      if(line MATCHES "^#include \"(utils/[a-z_]+)/")
        set(folder "${CMAKE_MATCH_1}")
      else()
        string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
      endif()
      if(NOT folder MATCHES "^(${allowed_${layer}})$")
        string(APPEND failures "\n  ${file}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "includes against the direction run -> verifier -> utils/files -> "
                      "utils/text <- utils/net:${failures}")
endif()
