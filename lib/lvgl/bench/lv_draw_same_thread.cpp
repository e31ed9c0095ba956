// The renderer built to draw in the calling thread, so the scenes can be timed as LVGL's own
// figures were: without an OS, hence without a hand-over to a renderer thread. Linked into a
// program beside the library, its symbols take the place of the library's lv_draw.cpp.
#define LV_USE_OS LV_OS_NONE
#include "../src/lv_draw.cpp"
