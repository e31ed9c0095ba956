// Images: a picture drawn in the object with its image style.

#include "lv_image.h"

#include "lv_draw_sw.h"
#include "lv_image_decoder.h"
#include "lv_image_source.h"

namespace {

lv_image_t* as_image(const lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(const_cast<lv_obj_t*>(obj)); }

void free_src(lv_image_t* img) {
    if(img->src_is_path) lv_free(const_cast<void*>(img->src));
    img->src = nullptr;
    img->src_is_path = 0;
    img->w = 0;
    img->h = 0;
}

void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    lv_image_t* img = as_image(obj);
    if(!img->src || img->w == 0 || img->h == 0) return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t area = content;
    if(img->align != LV_IMAGE_ALIGN_STRETCH) {
        int32_t w = static_cast<int32_t>(img->w * img->scale / 256), h = static_cast<int32_t>(img->h * img->scale / 256);
        if(w <= 0 || h <= 0) return;
        if(img->align == LV_IMAGE_ALIGN_CENTER) {
            area.x1 += (lv_area_get_width(&content) - w) / 2;
            area.y1 += (lv_area_get_height(&content) - h) / 2;
        }
        area.x2 = area.x1 + w - 1;
        area.y2 = area.y1 + h - 1;
    }
    lv_layer_t clipped = *layer;
    if(!lv_area_intersect(&clipped._clip_area, &layer->_clip_area, &content)) return;
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.src = img->src;
    dsc.opa = lv_obj_get_style_image_opa(obj, LV_PART_MAIN);
    dsc.recolor = lv_obj_get_style_image_recolor(obj, LV_PART_MAIN);
    dsc.recolor_opa = lv_obj_get_style_image_recolor_opa(obj, LV_PART_MAIN);
    lv_draw_image(&clipped, &dsc, &area);
}

void image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_image_t* img = as_image(obj);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t* p = lv_event_get_self_size_info(e);
            int32_t w = static_cast<int32_t>(img->w * img->scale / 256), h = static_cast<int32_t>(img->h * img->scale / 256);
            if(w > p->x) p->x = w;
            if(h > p->y) p->y = h;
            break;
        }
        case LV_EVENT_DRAW_MAIN: draw_main(obj, static_cast<lv_layer_t*>(lv_event_get_param(e))); break;
        default: break;
    }
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = as_image(obj);
    img->scale = 256;
    img->align = LV_IMAGE_ALIGN_CENTER;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) { free_src(as_image(obj)); }

void changed(lv_obj_t* obj) {
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

}  // namespace

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = image_event,
    .user_data = nullptr,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = 0,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = as_image(obj);
    lv_obj_invalidate(obj);
    lv_image_header_t header;
    bool same = src && src == img->src;
    if(!src || lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        if(src) LV_LOG_WARN("image source cannot be read");
        free_src(img);
        changed(obj);
        return;
    }
    if(!same) {
        const void* kept = src;
        bool is_path = lv_image_src_get_type(src) == LV_IMAGE_SRC_FILE;
        if(is_path) {
            size_t n = std::strlen(static_cast<const char*>(src)) + 1;
            char* copy = static_cast<char*>(lv_malloc(n));
            std::memcpy(copy, src, n);
            kept = copy;
        }
        free_src(img);
        img->src = kept;
        img->src_is_path = is_path ? 1 : 0;
    }
    img->w = static_cast<uint16_t>(header.w);
    img->h = static_cast<uint16_t>(header.h);
    changed(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) { return as_image(obj)->src; }

void lv_image_set_scale(lv_obj_t* obj, uint32_t zoom) {
    as_image(obj)->scale = zoom ? zoom : 1;
    changed(obj);
}

void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align) {
    as_image(obj)->align = static_cast<uint8_t>(align);
    lv_obj_invalidate(obj);
}

void lv_image_set_antialias(lv_obj_t*, bool) {}

int32_t lv_image_get_src_width(lv_obj_t* obj) { return as_image(obj)->w; }
int32_t lv_image_get_src_height(lv_obj_t* obj) { return as_image(obj)->h; }
