# Shared build rules: warnings, sanitizers, test and benchmark registration.

find_package(Threads REQUIRED)

# ccache, when installed, in front of every compile: a developer's runs fill the user's cache
# (~/.cache/ccache) and later builds on the machine, CI's included, take what did not change from
# it. Paths are hashed relative to the source tree, so two checkouts of the project share entries;
# the precompiled headers need the two sloppiness settings to be cached at all.
find_program(KORVANE_CCACHE ccache)
if(KORVANE_CCACHE AND NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
  set(_launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_MAXSIZE=20G ${KORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  # The fuzzers' clang compiles, which are custom commands, go through the same cache.
  set(KORVANE_FUZZ_LAUNCHER ${_launcher})
endif()

# mold, when installed, links: a test program links in a tenth of the CPU time the default linker
# takes, and every build links a few hundred of them.
find_program(KORVANE_MOLD mold)
if(KORVANE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# The asset tree mirroring the card's "/ext". A build generates it with the project's tools
# (assets/), unless KORVANE_ASSETS_FROM names the folder of another build of the same checkout
# whose tree it then reads: the sanitizer builds take the normal build's, so its generators are
# neither compiled again with instrumentation nor run a second time.
set(KORVANE_ASSETS_FROM "" CACHE PATH "A build folder whose asset tree this build reads instead of generating its own")
if(KORVANE_ASSETS_FROM)
  set(KORVANE_ASSET_BUILD ${KORVANE_ASSETS_FROM}/assets)
else()
  set(KORVANE_ASSET_BUILD ${CMAKE_BINARY_DIR}/assets)
endif()
set(KORVANE_ASSET_TREE ${KORVANE_ASSET_BUILD}/ext)

# The stage the tests put in their bundles. A sanitizer's instrumentation makes it twice the
# loader's 2 MiB, which every install would then refuse; a sanitizer build that reads the normal
# build's asset tree takes that build's stage as well (the firmware that loads and checks it is
# still this build's).
if(NOT KORVANE_SANITIZER STREQUAL "" AND KORVANE_ASSETS_FROM)
  set(KORVANE_UPDATE_STAGE ${KORVANE_ASSETS_FROM}/targets/q47/src/update_stage/update_stage)
else()
  set(KORVANE_UPDATE_STAGE $<TARGET_FILE:update_stage>)
endif()

# korvane_path_define(<target> <NAME> <path> [<NAME> <path>]...)
# Gives <target>'s sources the macro NAME (declared in <korvane_paths.h>, which they include): a
# C string naming a path of the checkout or the build (generator expressions allowed). Each path
# is compiled once, in a small library of its own that every target naming it links, rather than
# written on the targets' command lines, where it would keep their compiles from being served by
# another checkout's cache.
function(korvane_path_define target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    set(library korvane_path_${name})
    if(NOT TARGET ${library})
      set(source ${CMAKE_BINARY_DIR}/korvane_paths/${name}.cpp)
      file(GENERATE OUTPUT ${source} CONTENT
        "#include \"korvane_paths.h\"\nextern \"C\" const char korvane_path_${name}[] = \"${path}\";\n")
      add_library(${library} STATIC ${source})
      target_include_directories(${library} PUBLIC ${CMAKE_SOURCE_DIR}/cmake/paths)
      target_compile_definitions(${library} INTERFACE ${name}=korvane_path_${name})
      set_target_properties(${library} PROPERTIES KORVANE_PATH "${path}")
    else()
      get_target_property(known ${library} KORVANE_PATH)
      if(NOT known STREQUAL path)
        message(FATAL_ERROR "${name} names ${known} already, not ${path}")
      endif()
    endif()
    target_link_libraries(${target} PRIVATE ${library})
  endwhile()
endfunction()

# korvane_use_asset_tree(<target>): the target's sources read the tree's path as
# KORVANE_ASSET_TREE from <korvane_asset_tree.h>.
function(korvane_use_asset_tree target)
  korvane_path_define(${target} KORVANE_ASSET_TREE "${KORVANE_ASSET_TREE}")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/asset_tree)
endfunction()

# korvane_asset_tool(<target>): a program that only generates assets, left out of a build that
# reads another build's tree.
function(korvane_asset_tool target)
  if(KORVANE_ASSETS_FROM)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

set(KORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
add_compile_options(${KORVANE_WARNINGS})

if(KORVANE_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVANE_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVANE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "KORVANE_SANITIZER must be empty, address or thread")
endif()

# Sanitizers find their faults at -O1 with line tables as well as at -O2 with full debug
# information, and the build takes half the time: their reports still name file and line.
if(NOT KORVANE_SANITIZER STREQUAL "")
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
endif()

if(KORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()

set_property(GLOBAL PROPERTY KORVANE_TSAN_TESTS "")

# The options every test program compiles with (see korvane_add_test).
if(KORVANE_SANITIZER STREQUAL "")
  # With the precompiled headers, GCC 12 takes std::string concatenation in test code for
  # out-of-bounds copies: false warnings on such lines, all of one kind.
  set(KORVANE_TEST_OPTIONS -O1 -g1 -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
else()
  set(KORVANE_TEST_OPTIONS -O0)
endif()

# The test framework's headers, compiled once for every test program rather than once per
# program: they are most of a small program's compile time. The test programs compile with the
# options of this target, which they must share for the compiler to use the result.
if(KORVANE_BUILD_TESTS)
  file(WRITE ${CMAKE_BINARY_DIR}/korvane_test_headers.cpp "// The precompiled test framework's own unit.\n")
  add_library(korvane_test_headers STATIC ${CMAKE_BINARY_DIR}/korvane_test_headers.cpp)
  target_compile_options(korvane_test_headers PRIVATE ${KORVANE_TEST_OPTIONS} $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  target_link_libraries(korvane_test_headers PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(korvane_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endif()
# The same for the benchmark programs, which compile with the build's own options (and without
# the false warnings the precompiled header brings, as the tests).
set(KORVANE_BENCH_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
if(KORVANE_BUILD_TESTS AND KORVANE_SANITIZER STREQUAL "")
  file(WRITE ${CMAKE_BINARY_DIR}/korvane_bench_headers.cpp "// The precompiled benchmark framework's own unit.\n")
  add_library(korvane_bench_headers STATIC ${CMAKE_BINARY_DIR}/korvane_bench_headers.cpp)
  target_compile_options(korvane_bench_headers PRIVATE ${KORVANE_BENCH_OPTIONS})
  target_link_libraries(korvane_bench_headers PRIVATE benchmark::benchmark)
  target_precompile_headers(korvane_bench_headers PRIVATE <benchmark/benchmark.h>)
endif()

# korvane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s])
# One GoogleTest executable and one CTest entry. The label "tsan" puts the test into the
# ThreadSanitizer run, which builds only the target `tsan-tests`.
function(korvane_add_test name)
  if(NOT KORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  # One translation unit per test program: the test framework's headers are read once, not
  # once per file. Code under test that a program compiles itself stays apart, as it is built
  # everywhere else. The unit includes its files by paths relative to itself, unlike CMake's own
  # unity build, so that it reads the same in every checkout and the compiler cache serves it
  # to all of them.
  set(_unity ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity/${name}.cpp)
  get_filename_component(_unity_dir ${_unity} DIRECTORY)
  set(_unity_text "// The test program's files as one unit (generated).\n")
  set(_apart)
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(_path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(source MATCHES "(^|/)tests/" AND _path MATCHES "\\.(cpp|cc|cxx)$")
      file(RELATIVE_PATH _relative ${_unity_dir} ${_path})
      string(APPEND _unity_text "#include \"${_relative}\"\n")
    else()
      list(APPEND _apart ${source})
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${_unity} CONTENT "${_unity_text}")
  add_executable(${name} ${_unity} ${_apart})
  # Test code is half of every build and runs for moments: it needs no optimisation, and line
  # tables name the failing line. The libraries under test keep the build's own flags.
  target_compile_options(${name} PRIVATE ${KORVANE_TEST_OPTIONS})
  # The compiler takes the included files for headers, so a test's file-local types used by its
  # other types would be reported as if a header leaked them.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # A program with C sources keeps the plain build: the shared header is compiled for C++ only.
  if(NOT T_SOURCES MATCHES "\\.c(;|$)")
    target_precompile_headers(${name} REUSE_FROM korvane_test_headers)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY KORVANE_TSAN_TESTS ${name})
  endif()
endfunction()

# korvane_add_benchmark(<name> SOURCES ... [LIBS ...])
# A Google Benchmark executable; scripts/test.sh runs every one of them in the normal build and
# prints their reports. Benchmarks never fail the build.
function(korvane_add_benchmark name)
  if(NOT KORVANE_BUILD_TESTS OR NOT KORVANE_SANITIZER STREQUAL "")
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(NOT B_SOURCES MATCHES "\\.c(;|$)")
    target_compile_options(${name} PRIVATE ${KORVANE_BENCH_OPTIONS})
    target_precompile_headers(${name} REUSE_FROM korvane_bench_headers)
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVANE_BENCHMARKS ${name})
endfunction()

# korvane_fuzz_program(<binary> SOURCES <file>... [CXXFLAGS <flag>...] [CFLAGS <flag>...]
#                      [LINK <item>...])
# A libFuzzer program built with clang outside the normal compiler's targets: each source is its
# own object (C++ with the sanitizers and CXXFLAGS, C with CFLAGS alone), compiled through the
# compiler cache with the headers it read recorded, so a build spreads the objects over its cores
# and a later build compiles only what changed; then they are linked with the sanitizers and LINK.
find_program(KORVANE_CLANGXX NAMES clang++ clang++-14)
find_program(KORVANE_CLANG NAMES clang clang-14)
set(KORVANE_FUZZ_SANITIZERS -fsanitize=fuzzer,address,undefined)
function(korvane_fuzz_program binary)
  cmake_parse_arguments(P "" "" "SOURCES;CXXFLAGS;CFLAGS;LINK" ${ARGN})
  get_filename_component(name ${binary} NAME)
  get_filename_component(binary_dir ${binary} DIRECTORY)
  set(object_dir ${binary_dir}/${name}.objects)
  file(MAKE_DIRECTORY ${object_dir})
  set(objects "")
  foreach(source IN LISTS P_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    string(REPLACE "/" "__" flat ${relative})
    set(object ${object_dir}/${flat}.o)
    if(source MATCHES "\\.c$")
      set(compile ${KORVANE_CLANG} ${P_CFLAGS})
    else()
      set(compile ${KORVANE_CLANGXX} -std=c++20 -O1 -g ${KORVANE_FUZZ_SANITIZERS} ${P_CXXFLAGS})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${KORVANE_FUZZ_LAUNCHER} ${compile} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for the fuzzer ${name}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${KORVANE_CLANGXX} ${KORVANE_FUZZ_SANITIZERS} ${objects} ${P_LINK} -o ${binary}
    DEPENDS ${objects}
    COMMENT "Linking the fuzzer ${name} with clang"
    VERBATIM)
endfunction()

# korvane_add_fuzzer(<name> SOURCES ... [INCLUDES ...] [FLAGS ...] [LINK ...] [CARD_STAND_IN]
#                   SEEDS <dir> [RUNS n] [MAX_LEN n])
# A libFuzzer target built with clang (only when it is there, and only in the normal build) from
# the given sources (see korvane_fuzz_program), and a short fixed-seed campaign over it that
# starts from the committed seeds alone; new inputs go to a scratch folder. CARD_STAND_IN adds
# the toolbox's stand-in for the card (files in memory behind the storage client), with the
# strings and the formatter it uses.
function(korvane_add_fuzzer name)
  if(NOT KORVANE_BUILD_TESTS OR NOT KORVANE_CLANGXX OR NOT KORVANE_SANITIZER STREQUAL "")
    return()
  endif()
  cmake_parse_arguments(F "CARD_STAND_IN" "SEEDS;RUNS;MAX_LEN" "SOURCES;INCLUDES;FLAGS;LINK" ${ARGN})
  if(F_CARD_STAND_IN)
    list(APPEND F_SOURCES ${CMAKE_SOURCE_DIR}/lib/toolbox/fuzz/fuzz_card.cpp
      ${CMAKE_SOURCE_DIR}/core_libs/lib/vexo/core/string.cpp ${CMAKE_SOURCE_DIR}/core_libs/lib/print/print_format.cpp)
    list(APPEND F_INCLUDES ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR}/core_libs/lib/vexo
      ${CMAKE_SOURCE_DIR}/core_libs/lib/print ${CMAKE_SOURCE_DIR}/applications/services/storage)
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 50000)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name})
  set(flags ${F_FLAGS})
  foreach(dir IN LISTS F_INCLUDES)
    list(APPEND flags -I${dir})
  endforeach()
  korvane_fuzz_program(${bin} SOURCES ${F_SOURCES} CXXFLAGS ${flags} LINK ${F_LINK})
  add_custom_target(${name} ALL DEPENDS ${bin})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
           COMMAND ${bin} -runs=${F_RUNS} -seed=1 -max_len=${F_MAX_LEN} ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz FIXTURES_REQUIRED ${name}_corpus)
  add_test(NAME ${name}_corpus COMMAND sh -c "rm -rf '${corpus}' && mkdir '${corpus}'")
  set_tests_properties(${name}_corpus PROPERTIES FIXTURES_SETUP ${name}_corpus)
endfunction()

function(korvane_finish_test_groups)
  get_property(tsan_tests GLOBAL PROPERTY KORVANE_TSAN_TESTS)
  add_custom_target(tsan-tests)
  if(tsan_tests)
    add_dependencies(tsan-tests ${tsan_tests})
  endif()
  get_property(benchmarks GLOBAL PROPERTY KORVANE_BENCHMARKS)
  set(list_file ${CMAKE_BINARY_DIR}/benchmarks.txt)
  set(content "")
  foreach(b IN LISTS benchmarks)
    string(APPEND content "$<TARGET_FILE:${b}>\n")
  endforeach()
  file(GENERATE OUTPUT ${list_file} CONTENT "${content}")
endfunction()

# korvane_use_asio(<target> SOURCES <source>...)
# For the few translation units that speak HTTP or WebSocket through Boost.Asio and Boost.Beast:
# links their compiled parts (network_asio, lib/network) and gives the listed sources of <target>
# its precompiled header, so those headers are parsed once per build; the target's other sources
# keep the plain build. The listed sources compile with the options network_asio has (a test
# program's would not fit the shared header): -O1 and line tables only, since Beast's templates
# make most of the time and size of each object at -O2 with full debug information, for a server
# whose time goes to system calls and other threads (a third less compile time, the same speed).
set(KORVANE_ASIO_OPTIONS -O1 -g1)
function(korvane_use_asio target)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  target_link_libraries(${target} PRIVATE network_asio)
  get_target_property(others ${target} SOURCES)
  list(REMOVE_ITEM others ${A_SOURCES})
  if(others)
    set_source_files_properties(${others} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  set_source_files_properties(${A_SOURCES} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${KORVANE_ASIO_OPTIONS}")
  # Once every module is read: CMake refuses to reuse from a target that does not exist yet, and
  # lib/network may come after the caller. A deferred call reads its variables when it runs, so the
  # target's name goes into its text now.
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\"
      CALL target_precompile_headers ${target} REUSE_FROM network_asio)")
endfunction()

include(KorvaneRouteLibc)
