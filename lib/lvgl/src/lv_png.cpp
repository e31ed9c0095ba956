/*
 * Writing a display's frame as a PNG file (libpng's simplified API).
 */

#include "lv_internal.h"

#include <png.h>

// Copies the display's active draw buffer pixel by pixel into packed 8-bit rows and hands them to
// libpng in one call. L8 becomes one grey byte per pixel, taken from the red channel; the colour
// formats become red, green, blue, and ARGB8888 loses its alpha. No buffer, another colour format,
// no memory for the copy or a failed write gives LV_RESULT_INVALID.
lv_result_t lv_display_write_png(lv_display_t* disp, const char* path) {
    lv_draw_buf_t* buf = lv_display_get_buf_active(disp);
    if(!buf || !buf->data) return LV_RESULT_INVALID;
    const auto cf = static_cast<lv_color_format_t>(buf->header.cf);
    const bool grey = cf == LV_COLOR_FORMAT_L8;
    if(!grey && cf != LV_COLOR_FORMAT_RGB888 && cf != LV_COLOR_FORMAT_XRGB8888 && cf != LV_COLOR_FORMAT_ARGB8888 &&
       cf != LV_COLOR_FORMAT_RGB565)
        return LV_RESULT_INVALID;
    const uint32_t w = static_cast<uint32_t>(disp->hor_res);
    const uint32_t h = static_cast<uint32_t>(disp->ver_res);
    const uint32_t channels = grey ? 1 : 3;
    auto* out = static_cast<uint8_t*>(lv_malloc(static_cast<size_t>(w) * h * channels));
    if(!out) return LV_RESULT_INVALID;
    for(uint32_t y = 0; y < h; y++) {
        for(uint32_t x = 0; x < w; x++) {
            const lv_color32_t c = lv_draw_buf_get_pixel(buf, static_cast<int32_t>(x), static_cast<int32_t>(y));
            uint8_t* p = out + (static_cast<size_t>(y) * w + x) * channels;
            p[0] = c.red;
            if(!grey) {
                p[1] = c.green;
                p[2] = c.blue;
            }
        }
    }
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    // The row stride is w * channels bytes, so a 100 pixel wide RGB frame passes 300. libpng
    // returns 0 on failure.
    const bool ok = png_image_write_to_file(&img, path, 0, out, static_cast<png_int_32>(w * channels), nullptr) != 0;
    lv_free(out);
    return ok ? LV_RESULT_OK : LV_RESULT_INVALID;
}
