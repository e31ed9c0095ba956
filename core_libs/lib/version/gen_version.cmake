# Writes version_info.h from the checkout. Runs on every build; the file is rewritten only when
# its text changes, so a build without a new commit recompiles nothing.
# Inputs: SOURCE_DIR, OUTPUT, RELEASE (may be empty).

find_package(Git QUIET)

function(git_out var)
  set(value "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN}
      WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE value ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      set(value "")
    endif()
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

git_out(hash rev-parse --short=8 HEAD)
if(hash STREQUAL "")
  set(hash "00000000")
endif()
git_out(branch rev-parse --abbrev-ref HEAD)
if(branch STREQUAL "" OR branch STREQUAL "HEAD")
  set(branch "detached")
endif()
git_out(status status --porcelain --untracked-files=no)
if(status STREQUAL "")
  set(dirty false)
else()
  set(dirty true)
endif()
git_out(origin config --get remote.origin.url)
string(TIMESTAMP build_date "%Y-%m-%d")

if(TEXT_OUTPUT)
  set(old_text "")
  if(EXISTS ${TEXT_OUTPUT})
    file(READ ${TEXT_OUTPUT} old_text)
  endif()
  if(NOT old_text STREQUAL "${hash}\n")
    file(WRITE ${TEXT_OUTPUT} "${hash}\n")
  endif()
endif()

foreach(v hash branch origin RELEASE)
  string(REPLACE "\\" "\\\\" ${v} "${${v}}")
  string(REPLACE "\"" "\\\"" ${v} "${${v}}")
endforeach()

set(text "#pragma once\n")
string(APPEND text "#define VERSION_INFO_GIT_HASH \"${hash}\"\n")
string(APPEND text "#define VERSION_INFO_GIT_BRANCH \"${branch}\"\n")
string(APPEND text "#define VERSION_INFO_BUILD_DATE \"${build_date}\"\n")
string(APPEND text "#define VERSION_INFO_RELEASE \"${RELEASE}\"\n")
string(APPEND text "#define VERSION_INFO_DIRTY ${dirty}\n")
string(APPEND text "#define VERSION_INFO_GIT_ORIGIN \"${origin}\"\n")

set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
