# korvane_route_libc(<target> [HEAP] [ASSERT] [STDIO])
#
# Binds the C library calls of <target>'s own objects to the runtime, at build time:
#   HEAP    malloc, free, calloc, realloc, strdup, strndup -> the system heap (vexo_heap)
#   ASSERT  the C library's assertion failure -> the crash report (vexo_core)
#   STDIO   printf, puts, putchar, putc, sprintf, snprintf, vsnprintf, fflush, fgetc, getc,
#           getchar -> the calling thread's standard output and input (print)
# Without a group, all three. <target> is a static library (its archive is rewritten after it is
# built) or an executable (its object files are rewritten before they are linked).
#
# Why not the linker's --wrap: it renames in every input of the final link, so GoogleTest,
# Google Benchmark and every other static library would be rerouted too. Here objcopy renames the
# undefined references (malloc -> __wrap_malloc, ...) in our own objects only; everything else in
# the process, operator new included, keeps the C library. A pointer the C library handed out and
# our code frees goes back to the C library (the heap tells them apart by address).
set(KORVANE_ROUTE_DIR ${CMAKE_CURRENT_LIST_DIR}/route)

function(korvane_route_libc target)
  cmake_parse_arguments(R "HEAP;ASSERT;STDIO" "" "" ${ARGN})
  if(NOT R_HEAP AND NOT R_ASSERT AND NOT R_STDIO)
    set(R_HEAP ON)
    set(R_ASSERT ON)
    set(R_STDIO ON)
  endif()
  set(maps)
  set(libraries)
  if(R_HEAP)
    list(APPEND maps ${KORVANE_ROUTE_DIR}/heap.syms)
    list(APPEND libraries vexo_heap)
  endif()
  if(R_ASSERT)
    list(APPEND maps ${KORVANE_ROUTE_DIR}/assert.syms)
    list(APPEND libraries vexo_core)
  endif()
  if(R_STDIO)
    list(APPEND maps ${KORVANE_ROUTE_DIR}/stdio.syms)
    list(APPEND libraries print)
  endif()
  list(REMOVE_ITEM libraries ${target})
  target_link_libraries(${target} PRIVATE ${libraries})

  set(options)
  foreach(map IN LISTS maps)
    list(APPEND options --redefine-syms=${map})
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${maps})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} ${options} $<TARGET_FILE:${target}>
      VERBATIM)
  elseif(type STREQUAL "EXECUTABLE")
    string(REPLACE ";" "|" joined_options "${options}")
    add_custom_command(TARGET ${target} PRE_LINK
      COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} "-DOPTIONS=${joined_options}"
              "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${target}>,|>"
              -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KorvaneRouteObjects.cmake
      VERBATIM)
  else()
    message(FATAL_ERROR "korvane_route_libc: ${target} is neither a static library nor an executable")
  endif()
endfunction()
