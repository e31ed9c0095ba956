// PNG reading and writing over libpng's simplified API.

#include "lv_png.h"

#include "lv_internal.h"

#include <png.h>

lv_draw_buf_t* lv_png_decode(const uint8_t* data, size_t size) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_memory(&img, data, size)) return nullptr;
    /* libpng's BGRA is the byte order of ARGB8888 pixels. */
    img.format = PNG_FORMAT_BGRA;
    if(img.width == 0 || img.height == 0 || img.width > 4096 || img.height > 4096) {
        png_image_free(&img);
        return nullptr;
    }
    lv_draw_buf_t* buf = lv_draw_buf_create(img.width, img.height, LV_COLOR_FORMAT_ARGB8888, 0);
    if(!png_image_finish_read(&img, nullptr, buf->data, static_cast<png_int_32>(buf->header.stride), nullptr)) {
        png_image_free(&img);
        lv_draw_buf_destroy(buf);
        return nullptr;
    }
    return buf;
}

bool lv_png_write(const char* path, const uint8_t* pixels, uint32_t w, uint32_t h, int channels) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    return png_image_write_to_file(&img, path, 0, pixels, static_cast<png_int_32>(w * channels), nullptr) != 0;
}

lv_result_t lv_display_write_png(lv_display_t* disp, const char* path) {
    const uint8_t* buf = lv_display_get_active_buffer(disp);
    lv_color_format_t cf = lv_display_get_color_format(disp);
    uint32_t w = disp->hor_res, h = disp->ver_res;
    uint32_t stride = lv_draw_buf_width_to_stride(w, cf);
    if(!buf || stride * h > lv_display_get_buf_size(disp)) return LV_RESULT_INVALID;
    bool grey = cf == LV_COLOR_FORMAT_L8;
    if(!grey && cf != LV_COLOR_FORMAT_RGB888 && cf != LV_COLOR_FORMAT_XRGB8888 && cf != LV_COLOR_FORMAT_ARGB8888 &&
       cf != LV_COLOR_FORMAT_RGB565)
        return LV_RESULT_INVALID;
    lv_draw_buf_t view;
    lv_draw_buf_init(&view, w, h, cf, stride, const_cast<uint8_t*>(buf), stride * h);
    int channels = grey ? 1 : 3;
    auto* out = static_cast<uint8_t*>(lv_malloc(w * h * channels));
    for(uint32_t y = 0; y < h; y++) {
        for(uint32_t x = 0; x < w; x++) {
            lv_color32_t c = lv_draw_buf_get_pixel(&view, x, y);
            uint8_t* p = out + (y * w + x) * channels;
            if(grey) p[0] = c.red;
            else {
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
            }
        }
    }
    bool ok = lv_png_write(path, out, w, h, channels);
    lv_free(out);
    return ok ? LV_RESULT_OK : LV_RESULT_INVALID;
}
