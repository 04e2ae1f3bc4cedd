# Turns a domain list of data/ (one domain a line; "#" lines and blank lines ignored) into a
# C++ source that defines FUNCTION, returning the domains as a span of string views.
# With SORT set the domains come sorted in byte order and distinct, for a binary search;
# otherwise in the file's order.
#   cmake -DINPUT=list.txt -DOUTPUT=list.cpp -DFUNCTION=name [-DSORT=ON] -P embed_domain_list.cmake
file(STRINGS "${INPUT}" lines)
set(domains "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^[a-z0-9][a-z0-9.-]*$")
    message(FATAL_ERROR "${INPUT}: not a lower-case domain: ${line}")
  endif()
  list(APPEND domains "${line}")
endforeach()
if(SORT)
  list(SORT domains)
  list(REMOVE_DUPLICATES domains)
endif()
list(LENGTH domains count)
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no domains")
endif()
get_filename_component(name "${INPUT}" NAME)
set(body "")
foreach(domain IN LISTS domains)
  string(APPEND body "    \"${domain}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from data/${name} by cmake/embed_domain_list.cmake; do not edit.\n"
  "#include \"utils/text/domain_lists.h\"\n\n"
  "namespace morvanta {\n\n"
  "namespace {\n"
  "constexpr std::string_view kDomains[] = {\n${body}};\n"
  "}  // namespace\n\n"
  "std::span<const std::string_view> ${FUNCTION}() { return kDomains; }\n\n"
  "}  // namespace morvanta\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
