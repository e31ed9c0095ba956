# anim_module_test(<name> SOURCES ... LIBS ...)
# A test of the animation modules on the toolkit with both themed displays over a card folder and
# the Lottie service running (testing/anim_fixture), comparing frames with the PNGs in the calling
# module's tests/golden.
find_package(PNG REQUIRED)
function(anim_module_test name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  set(_testing ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(_toolbox_tests ${CMAKE_SOURCE_DIR}/lib/toolbox/tests)
  set(_lottie_tests ${CMAKE_SOURCE_DIR}/applications/services/lottie/tests)
  set(_lvgl_tests ${CMAKE_SOURCE_DIR}/lib/lvgl/tests)
  korvane_add_test(${name}
    SOURCES ${M_SOURCES} ${_testing}/anim_fixture.cpp ${_lottie_tests}/lottie_fixture.cpp
            ${_toolbox_tests}/fake_storage.cpp ${CMAKE_SOURCE_DIR}/lib/lvgl_addons/tests/lvgl_runtime.cpp
            ${CMAKE_SOURCE_DIR}/core_libs/lib/vexo/core/tests/threads/runtime_fixture.cpp ${_lvgl_tests}/golden.cpp
    LIBS ${M_LIBS} gui_anim_player lottie anim_writer font_registry lvgl_addons kuvo_builtin_fonts toolbox cli PNG::PNG
    ENVIRONMENT LV_GOLDEN_DIR=${CMAKE_CURRENT_SOURCE_DIR}/tests/golden
    LABELS gui tsan)
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${_testing} ${_toolbox_tests} ${_lottie_tests}
      ${CMAKE_SOURCE_DIR}/lib/lvgl_addons/tests ${CMAKE_SOURCE_DIR}/core_libs/lib/vexo/core/tests/threads
      ${CMAKE_SOURCE_DIR}/applications/services/font_registry ${_lvgl_tests})
    korvane_use_asset_tree(${name})
    add_dependencies(${name} assets)
  endif()
endfunction()
