// The built-in 5-pixel font: the card's font file compiled in and read with the toolkit's own
// font loader, so both are the same glyphs.

#include "kuvo_builtin_fonts.h"

extern "C" const unsigned char lv_font_kuvo_regular_5_data[];
extern "C" const unsigned int lv_font_kuvo_regular_5_data_size;

namespace {

lv_font_t load() {
    // The loader only reads the buffer; its parameter is not const in the toolkit's API.
    const lv_font_t* font = lv_binfont_create_from_buffer(const_cast<unsigned char*>(lv_font_kuvo_regular_5_data),
                                                          lv_font_kuvo_regular_5_data_size);
    // The build made this file with the same tools the check reads it with: a broken one is a
    // build fault, found before anything runs.
    if (font == nullptr) {
        __builtin_trap();
    }
    // The loaded font stays for the program's life; this copy only gives it a fixed address.
    return *font;
}

} // namespace

extern "C" const lv_font_t lv_font_kuvo_regular_5 = load();
