# korvane_application_tables(<target> MANIFESTS <korvane_tables.json>...)
#
# A static library <target> holding the firmware's tables (lib/firmware_applications_u5/
# applications.h) written at build time from the given manifests, and linked with the libraries
# that the manifests name under "library", which hold the rows' entry functions. The firmware
# gives it every manifest of the tree; a test executable may give it its own.
include_guard(DIRECTORY)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KORVANE_TABLES_GENERATOR ${CMAKE_SOURCE_DIR}/lib/firmware_applications_u5/gen_tables.py)

function(korvane_application_tables target)
  cmake_parse_arguments(A "" "" "MANIFESTS" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}.c)
  add_custom_command(OUTPUT ${output}
    COMMAND Python3::Interpreter ${KORVANE_TABLES_GENERATOR} --output ${output} ${A_MANIFESTS}
    DEPENDS ${KORVANE_TABLES_GENERATOR} ${A_MANIFESTS}
    COMMENT "Tables of ${target}"
    VERBATIM)
  add_library(${target} STATIC ${output})
  target_link_libraries(${target} PUBLIC korvane_applications)

  # The libraries are needed at configure time, so the manifests are read here as well; a change
  # of one re-runs CMake.
  foreach(manifest IN LISTS A_MANIFESTS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
    file(READ ${manifest} content)
    string(JSON type ERROR_VARIABLE error TYPE "${content}" library)
    if(error)
      continue()
    elseif(type STREQUAL "STRING")
      string(JSON library GET "${content}" library)
      target_link_libraries(${target} PUBLIC ${library})
    elseif(type STREQUAL "ARRAY")
      string(JSON count LENGTH "${content}" library)
      set(index 0)
      while(index LESS count)
        string(JSON library GET "${content}" library ${index})
        target_link_libraries(${target} PUBLIC ${library})
        math(EXPR index "${index} + 1")
      endwhile()
    else()
      message(FATAL_ERROR "${manifest}: \"library\" must be a text or a list of texts")
    endif()
  endforeach()
endfunction()
