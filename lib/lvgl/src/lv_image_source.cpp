// Telling image sources apart.

#include "lv_image_source.h"

lv_image_src_t lv_image_src_get_type(const void* src) {
    if(!src) return LV_IMAGE_SRC_UNKNOWN;
    /* An image or draw buffer starts with the header's magic byte; a path with a printable one. */
    uint8_t first = *static_cast<const uint8_t*>(src);
    if(first == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    if(first >= 0x20 && first < 0x7F) return LV_IMAGE_SRC_FILE;
    return LV_IMAGE_SRC_UNKNOWN;
}
