# gui_module_test(<name> SOURCES ... LIBS ... [LABELS ...])
find_package(PNG REQUIRED)
include(${CMAKE_SOURCE_DIR}/applications/services/font_registry/gui_card_fixture.cmake)
# A test of GUI modules on the toolkit with both themed displays and a card (testing/), comparing
# frames with the PNGs in the calling module's tests/golden.
function(gui_module_test name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(_testing ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(_lvgl_tests ${CMAKE_SOURCE_DIR}/lib/lvgl/tests)
  korvane_add_test(${name}
    SOURCES ${M_SOURCES} ${_testing}/module_fixture.cpp ${_lvgl_tests}/golden.cpp ${KORVANE_GUI_CARD_SOURCES}
    LIBS ${M_LIBS} gui font_registry lvgl_addons kuvo_builtin_fonts PNG::PNG ${KORVANE_GUI_CARD_LIBS}
    ENVIRONMENT LV_GOLDEN_DIR=${CMAKE_CURRENT_SOURCE_DIR}/tests/golden
    LABELS gui ${M_LABELS})
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${_testing} ${_lvgl_tests} ${KORVANE_GUI_CARD_INCLUDES})
    korvane_use_asset_tree(${name})
    add_dependencies(${name} assets)
  endif()
endfunction()
