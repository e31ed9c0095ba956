// Image sources: in-memory images are read in place.

#include "lv_image_source.h"

#include "lv_internal.h"

lv_image_src_t lv_image_src_get_type(const void* src) {
    if(!src) return LV_IMAGE_SRC_UNKNOWN;
    /* An image or draw buffer starts with the header's magic byte; a path with a printable one. */
    uint8_t first = *static_cast<const uint8_t*>(src);
    if(first == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    if(first >= 0x20 && first < 0x7F) return LV_IMAGE_SRC_FILE;
    return LV_IMAGE_SRC_UNKNOWN;
}

bool lv_image_source_open(const void* src, lv_image_decoded_t* out) {
    std::memset(out, 0, sizeof(*out));
    if(lv_image_src_get_type(src) != LV_IMAGE_SRC_VARIABLE) return false;
    const auto* img = static_cast<const lv_image_dsc_t*>(src);
    if(img->header.flags & LV_IMAGE_FLAGS_COMPRESSED) return false;
    auto cf = static_cast<lv_color_format_t>(img->header.cf);
    uint32_t stride = img->header.stride ? img->header.stride : lv_draw_buf_width_to_stride(img->header.w, cf);
    if(!img->data || stride < lv_draw_buf_width_to_stride(img->header.w, cf) || stride == 0 ||
       img->data_size < lv_color_format_get_palette_size(cf) + stride * img->header.h)
        return false;
    lv_draw_buf_from_image(&out->buf, img);
    return true;
}

void lv_image_source_close(lv_image_decoded_t* dec) { std::memset(dec, 0, sizeof(*dec)); }
void lv_draw_core_deinit() {}
