# settings_app_test(<name> SOURCES ... LIBS ... [STAND_INS <targets>...]): korvane_add_test of a
# settings application over the support of this folder (the applications' GUI harness, a recording
# desktop), labelled gui and tsan: the application runs in its own thread beside the GUI's.
# STAND_INS names the services whose functions the test defines itself: it gets their headers.
function(settings_app_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;STAND_INS;ENVIRONMENT" ${ARGN})
  korvane_add_test(${name}
    SOURCES ${T_SOURCES} ${CMAKE_SOURCE_DIR}/core_libs/lib/vexo/core/tests/threads/runtime_fixture.cpp
    LIBS ${T_LIBS} settings_apps_testing LABELS gui tsan settings ENVIRONMENT ${T_ENVIRONMENT})
  if(TARGET ${name})
    foreach(service IN LISTS T_STAND_INS)
      target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${service},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
  endif()
endfunction()
