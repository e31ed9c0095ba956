// libFuzzer target for the readers of untrusted files: binary fonts (plain and compressed), binary
// images (plain and RLE) and PNG. Inputs starting with an even byte go to the font reader (font
// files start with their header size, 0x30), the others to the image decoder through a drive
// serving the input.

#include "lvgl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const uint8_t* g_data;
size_t g_size;
size_t g_pos;

void* mem_open(lv_fs_drv_t*, const char*, lv_fs_mode_t) {
    g_pos = 0;
    return &g_pos;
}
lv_fs_res_t mem_read(lv_fs_drv_t*, void*, void* buf, uint32_t btr, uint32_t* br) {
    size_t n = g_size - g_pos < btr ? g_size - g_pos : btr;
    std::memcpy(buf, g_data + g_pos, n);
    g_pos += n;
    *br = static_cast<uint32_t>(n);
    return LV_FS_RES_OK;
}

lv_fs_drv_t g_drv;

void start() {
    lv_init();
    lv_fs_drv_init(&g_drv);
    g_drv.letter = 'M';
    g_drv.open_cb = mem_open;
    g_drv.read_cb = mem_read;
    lv_fs_drv_register(&g_drv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (start(), true);
    (void)started;
    if(size == 0) return 0;
    if((data[0] & 1) == 0) {
        lv_font_t* font = lv_binfont_create_from_buffer(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
        if(font) {
            static uint8_t mem[256 * 256];
            lv_draw_buf_t buf;
            std::memset(&buf, 0, sizeof(buf));
            buf.data = mem;
            buf.data_size = sizeof(mem);
            for(uint32_t c = 0x20; c < 0x80; c++) {
                lv_font_glyph_dsc_t g;
                if(!lv_font_get_glyph_dsc(font, &g, c, c + 1)) continue;
                const auto* out = static_cast<const lv_draw_buf_t*>(lv_font_get_glyph_bitmap(&g, &buf));
                volatile uint32_t sum = 0;
                for(uint32_t i = 0; out && i < static_cast<uint32_t>(g.box_w) * g.box_h; i++) sum = sum + out->data[i];
            }
            lv_binfont_destroy(font);
        }
        return 0;
    }
    g_data = data;
    g_size = size;
    lv_image_cache_drop(nullptr);
    lv_image_header_t header;
    if(lv_image_decoder_get_info("M:/input", &header) == LV_RESULT_OK) {
        /* Draw it into a small buffer: every pixel of the decoded picture is read. */
        lv_draw_buf_t* target = lv_draw_buf_create(16, 16, LV_COLOR_FORMAT_ARGB8888, 0);
        lv_layer_t layer;
        lv_layer_init(&layer);
        layer.draw_buf = target;
        layer.color_format = LV_COLOR_FORMAT_ARGB8888;
        layer.buf_area = {0, 0, 15, 15};
        layer.phy_clip_area = layer.buf_area;
        layer._clip_area = layer.buf_area;
        lv_draw_image_dsc_t dsc;
        lv_draw_image_dsc_init(&dsc);
        dsc.src = "M:/input";
        const lv_area_t area = {0, 0, static_cast<int32_t>(header.w) - 1, static_cast<int32_t>(header.h) - 1};
        lv_draw_image(&layer, &dsc, &area);
        lv_draw_layer_finish(&layer);
        lv_draw_buf_destroy(target);
    }
    return 0;
}
