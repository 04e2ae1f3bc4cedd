# Fails when a file of a lower layer of the core includes a header of a layer above it:
# utils may include utils only; verifier, verifier and utils; run, all three. The linker
# checks the calls (morvanta_link_alone in the top CMakeLists.txt); this checks what a
# header alone could bring, such as an inline function or a type.
#   cmake -DSOURCE_DIR=<tree> -P layers_test.cmake
set(allowed_utils "utils")
set(allowed_verifier "utils|verifier")
set(allowed_run "utils|verifier|run")
set(failures "")
foreach(layer utils verifier run)
  file(GLOB files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^#include \"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
      if(NOT folder MATCHES "^(${allowed_${layer}})$")
        string(APPEND failures "\n  ${file}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "includes against the direction run -> verifier -> utils:${failures}")
endif()
