// The renderer built to draw in the calling thread (this program sets LV_USE_OS to LV_OS_NONE), so
// the scenes can be timed as LVGL's own figures were: without an OS, hence without a hand-over
// to a renderer thread. Its symbols take the place of the library's.
#include "../src/lv_draw.cpp"
