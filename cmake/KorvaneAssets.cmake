# The asset tree: every file the card's "/ext" gets from the build, made at build time by the
# project's own tools from sources in the repository, in ${KORVANE_ASSET_DIR} (mirroring "/ext").
# korvane-board copies it into the card at start (board/assets).
#
# korvane_asset(<path below /ext> COMMAND <command...> [DEPENDS <files...>] [WORKING_DIRECTORY <dir>])
# One rule makes one file of the tree; @OUTPUT@ in the command stands for the file's full path.
set(KORVANE_ASSET_DIR ${CMAKE_BINARY_DIR}/assets/ext)
add_custom_target(korvane_assets ALL)

function(korvane_asset path)
  cmake_parse_arguments(A "" "WORKING_DIRECTORY" "COMMAND;DEPENDS" ${ARGN})
  set(output ${KORVANE_ASSET_DIR}/${path})
  get_filename_component(folder ${output} DIRECTORY)
  list(TRANSFORM A_COMMAND REPLACE "@OUTPUT@" "${output}")
  if(NOT A_WORKING_DIRECTORY)
    set(A_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${A_COMMAND}
    DEPENDS ${A_DEPENDS}
    WORKING_DIRECTORY ${A_WORKING_DIRECTORY}
    COMMENT "Asset /ext/${path}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "asset_${path}" target)
  add_custom_target(${target} DEPENDS ${output})
  add_dependencies(korvane_assets ${target})
endfunction()
