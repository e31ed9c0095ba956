# The GUI tests' card and toolkit fixture, included by whichever folder is configured first that
# needs it (folders are configured in path order, so a GUI test may come before this one).
set(_threads ${CMAKE_SOURCE_DIR}/core_libs/lib/vexo/core/tests/threads)
set(_storage_dir ${CMAKE_SOURCE_DIR}/applications/services/storage)
# The GUI tests' toolkit (the add-ons' tests/lvgl_runtime.cpp) on the storage service itself,
# with a card per test (the storage tests' fixture); the add-ons and the GUI use them too.
set(KORVANE_GUI_CARD_SOURCES
  ${CMAKE_SOURCE_DIR}/lib/lvgl_addons/tests/lvgl_runtime.cpp
  ${_storage_dir}/tests/storage_fixture.cpp ${_storage_dir}/tests/fake_hal.cpp
  ${_storage_dir}/tests/power_stand_in.cpp ${_threads}/runtime_fixture.cpp
  CACHE INTERNAL "Sources of the GUI tests' card and toolkit fixture")
set(KORVANE_GUI_CARD_LIBS cli storage sd_diskio vexo_core host_kernel board_wire datetime
  CACHE INTERNAL "Libraries of the GUI tests' card and toolkit fixture")
set(KORVANE_GUI_CARD_INCLUDES ${CMAKE_SOURCE_DIR}/lib/lvgl_addons/tests ${_threads} ${_storage_dir} ${_storage_dir}/tests
  ${CMAKE_SOURCE_DIR}/targets/q47/vexo_hal ${CMAKE_CURRENT_LIST_DIR}
  CACHE INTERNAL "Include folders of the GUI tests' card and toolkit fixture")
