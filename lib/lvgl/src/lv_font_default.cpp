// The compiled-in font: a binary font file built into the program (see fonts/ and CMakeLists.txt),
// read with the same loader as font files.

#include "lv_font.h"

extern "C" const unsigned char lv_font_default_data[];
extern "C" const unsigned int lv_font_default_size;

namespace {
const lv_font_t* load_default() {
    const lv_font_t* f = lv_binfont_create_from_buffer(lv_font_default_data, lv_font_default_size);
    if(!f) __builtin_trap(); /* the build checks the file; a broken one is a build fault */
    return f;
}
}  // namespace

const lv_font_t* const lv_font_default = load_default();
