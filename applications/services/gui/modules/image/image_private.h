#pragma once

// What the Image shares with modules that show a card picture in an inner toolkit image (the
// title card).

#include <lvgl.h>

// Shows the picture at card path `path` in the toolkit image `image`, or the load-error picture
// (false) when the toolkit keeps no source for it. `drop_cached` reads the file again.
bool image_show_file(lv_obj_t* image, const char* path, bool drop_cached);
