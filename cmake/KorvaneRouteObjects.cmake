# Renames symbols in each object file of an executable before it is linked. objcopy rewrites one
# file per call (a second file name would be taken as its output), so each object gets its own.
# Inputs: OBJCOPY, OPTIONS and OBJECTS (lists separated by '|').
string(REPLACE "|" ";" options "${OPTIONS}")
string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${OBJCOPY} ${options} ${object} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${object}")
  endif()
endforeach()
