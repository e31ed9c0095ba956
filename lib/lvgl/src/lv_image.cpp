/*
 * Images. The source's header gives the picture's size (the object's content size); the inner
 * alignment places the picture in the object, STRETCH scales it to the object. A scaled picture
 * may reach outside the object, so the object's drawing area grows with it.
 */

#include "lv_internal.h"

namespace {

// Nothing checks the type: the object must be of lv_image_class, whose instance_size makes room
// for these fields.
lv_image_t* as_image(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj); }

// File paths and symbols are kept as private copies and must be freed here; a variable source is
// the caller's own memory, which has to stay valid while the image uses it.
bool owns_src(const lv_image_t* img) {
    return img->src_type == LV_IMAGE_SRC_FILE || img->src_type == LV_IMAGE_SRC_SYMBOL;
}

// The pivot may be in pixels or in percent of the picture, not of the object. The default of 50%
// on an 80 x 40 picture gives (40, 20).
lv_point_t pivot_px(const lv_image_t* img) {
    return {lv_pct_to_px(img->pivot.x, img->w), lv_pct_to_px(img->pivot.y, img->h)};
}

void scale_update(lv_obj_t* obj, uint32_t scale_x, uint32_t scale_y) {
    lv_image_t* img = as_image(obj);
    if(img->scale_x == scale_x && img->scale_y == scale_y) return;
    // Invalidated twice: first the area the old scale covered, while the old drawing margin still
    // holds, then the new one. Without the first call, a shrinking picture would leave its edges
    // on the screen.
    lv_obj_invalidate(obj);
    img->scale_x = scale_x;
    img->scale_y = scale_y;
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
}

void update_align(lv_obj_t* obj) {
    lv_image_t* img = as_image(obj);
    /* The scales that fit the object need its size as it stands now (LVGL 9.4 brings the layout
     * up to date for them). */
    if(img->align == LV_IMAGE_ALIGN_STRETCH || img->align == LV_IMAGE_ALIGN_CONTAIN || img->align == LV_IMAGE_ALIGN_COVER) {
        lv_obj_update_layout(obj);
    }
    if(img->align == LV_IMAGE_ALIGN_STRETCH) {
        img->pivot = {0, 0};
        // A picture without a size would divide by zero; the scale then stays as it was.
        if(img->w != 0 && img->h != 0) {
            // 256 (LV_SCALE_NONE) is the natural size. An object 150 wide with a picture 100 wide
            // gives 150 * 256 / 100 = 384, one and a half times. The division rounds down, so the
            // result can fall just short of the object's edge.
            scale_update(obj, static_cast<uint32_t>(lv_obj_get_width(obj) * LV_SCALE_NONE / img->w),
                         static_cast<uint32_t>(lv_obj_get_height(obj) * LV_SCALE_NONE / img->h));
        }
    }
    else if(img->align == LV_IMAGE_ALIGN_CONTAIN || img->align == LV_IMAGE_ALIGN_COVER) {
        if(img->w != 0 && img->h != 0) {
            const int32_t sx = lv_obj_get_width(obj) * LV_SCALE_NONE / img->w;
            const int32_t sy = lv_obj_get_height(obj) * LV_SCALE_NONE / img->h;
            // One factor for both axes keeps the proportions. For a 100 x 100 picture in a 200 x
            // 100 object, sx is 512 and sy is 256: CONTAIN takes 256 and leaves room at the sides,
            // COVER takes 512 and reaches past the top and bottom.
            const int32_t s = img->align == LV_IMAGE_ALIGN_CONTAIN ? LV_MIN(sx, sy) : LV_MAX(sx, sy);
            scale_update(obj, static_cast<uint32_t>(s), static_cast<uint32_t>(s));
        }
    }
    else if(img->align == LV_IMAGE_ALIGN_TILE) {
        img->pivot = {0, 0};
        scale_update(obj, LV_SCALE_NONE, LV_SCALE_NONE);
    }
}

/* Where the unscaled picture lies (absolute). */
lv_area_t picture_area(lv_obj_t* obj) {
    lv_image_t* img = as_image(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    // Areas include their last pixel, so a width of 100 ends at x2 = 99.
    lv_area_t a = {0, 0, img->w - 1, img->h - 1};
    // Alignments up to CENTER share their values with lv_align_t, which the cast below relies on.
    // CONTAIN and COVER are always centred; the remaining ones start at the content area's top
    // left corner.
    if(img->align <= LV_IMAGE_ALIGN_CENTER || img->align == LV_IMAGE_ALIGN_CONTAIN || img->align == LV_IMAGE_ALIGN_COVER) {
        const lv_align_t align = img->align <= LV_IMAGE_ALIGN_CENTER ? static_cast<lv_align_t>(img->align) : LV_ALIGN_CENTER;
        lv_area_align(&content, &a, align, img->offset.x, img->offset.y);
    }
    else {
        lv_area_move(&a, content.x1 + img->offset.x, content.y1 + img->offset.y);
    }
    return a;
}

void draw_main(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_image_t* img = as_image(obj);
    if(img->w == 0 || img->h == 0 || img->scale_x == 0 || img->scale_y == 0) return;
    // Symbol sources are accepted as a type but draw nothing here.
    if(img->src_type != LV_IMAGE_SRC_FILE && img->src_type != LV_IMAGE_SRC_VARIABLE) return;
    lv_layer_t* layer = lv_event_get_layer(e);
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.base.layer = layer;
    // Fills in the style's values first; the image's own fields are set on top of them and must
    // come later.
    lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.opa <= LV_OPA_MIN) return;
    dsc.pivot = pivot_px(img);
    dsc.scale_x = static_cast<int32_t>(img->scale_x);
    dsc.scale_y = static_cast<int32_t>(img->scale_y);
    dsc.rotation = static_cast<int32_t>(img->rotation);
    dsc.antialias = img->antialias;
    dsc.blend_mode = static_cast<lv_blend_mode_t>(img->blend_mode);
    dsc.src = img->src;
    // The area is that of the unscaled picture. Scale, rotation and pivot travel in the descriptor
    // and are applied when it is drawn.
    const lv_area_t a = picture_area(obj);
    if(img->align != LV_IMAGE_ALIGN_TILE) {
        lv_draw_image(layer, &dsc, &a);
        return;
    }
    /* Tiled, the picture repeats over the content area in both directions from where the offset
     * puts it, cut to that area: one task over the area, tiled where it is drawn. */
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &layer->_clip_area, &content)) return;
    // The layer is shared with whatever is drawn next, so its clip area must be put back after the
    // narrowed one has served this task.
    const lv_area_t clip_ori = layer->_clip_area;
    layer->_clip_area = clip;
    dsc.tile = 1;
    // image_area places one tile, while the area passed to lv_draw_image() is the whole surface to
    // fill.
    dsc.image_area = a;
    lv_draw_image(layer, &dsc, &content);
    layer->_clip_area = clip_ori;
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = as_image(obj);
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->cf = LV_COLOR_FORMAT_UNKNOWN;
    // Until a source is set, the object's own size stands in for the picture's. Nothing is drawn
    // meanwhile, as the source type is unknown.
    img->w = lv_obj_get_width(obj);
    img->h = lv_obj_get_height(obj);
    img->rotation = 0;
    img->scale_x = LV_SCALE_NONE;
    img->scale_y = LV_SCALE_NONE;
    img->antialias = 1;
    img->offset = {0, 0};
    img->pivot = {LV_PCT(50), LV_PCT(50)};
    img->blend_mode = LV_BLEND_MODE_NORMAL;
    img->align = LV_IMAGE_ALIGN_CENTER;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = as_image(obj);
    // Must run before src_type is reset, because the type decides who owns the memory.
    if(owns_src(img)) lv_free(const_cast<void*>(img->src));
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
}

void image_event(const lv_obj_class_t*, lv_event_t* e) {
    const lv_event_code_t code = lv_event_get_code(e);
    /* Its own drawing replaces the base class's main part; the rest goes to the base. */
    if(code != LV_EVENT_DRAW_MAIN && code != LV_EVENT_DRAW_POST && code != LV_EVENT_COVER_CHECK) {
        // A result other than OK means the object may be gone, so it is not used any further.
        if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    }
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_image_t* img = as_image(obj);
    if(code == LV_EVENT_STYLE_CHANGED) {
        lv_obj_refresh_ext_draw_size(obj);
    }
    else if(code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        // At natural size and without rotation, the picture asks for no extra room.
        if(img->rotation || img->scale_x != LV_SCALE_NONE || img->scale_y != LV_SCALE_NONE) {
            /* Room for the scaled picture around the object. */
            auto* s = static_cast<int32_t*>(lv_event_get_param(e));
            const int32_t w = lv_obj_get_width(obj);
            const int32_t h = lv_obj_get_height(obj);
            const lv_point_t pivot = pivot_px(img);
            const auto scale = [](int32_t v, uint32_t sc) {
                // The 64-bit product keeps the sign of v, which would be lost if it were
                // multiplied directly by the unsigned scale, and leaves room for large values. The
                // shift divides by 256.
                return static_cast<int32_t>((static_cast<int64_t>(v) * sc) >> 8);
            };
            // The edges are measured from the object's top left corner, and a negative x1 is room
            // needed on the left. With the pivot at 50 and a scale of 512, x1 is 50 - 100 = -50,
            // so the margin grows to at least 50. The margin is one number for all sides, hence
            // the maximum over the four.
            const int32_t x1 = pivot.x + scale(-pivot.x, img->scale_x);
            const int32_t y1 = pivot.y + scale(-pivot.y, img->scale_y);
            const int32_t x2 = pivot.x + scale(w - pivot.x, img->scale_x) - 1;
            const int32_t y2 = pivot.y + scale(h - pivot.y, img->scale_y) - 1;
            *s = LV_MAX(*s, -x1);
            *s = LV_MAX(*s, -y1);
            *s = LV_MAX(*s, x2 - w);
            *s = LV_MAX(*s, y2 - h);
        }
    }
    else if(code == LV_EVENT_SIZE_CHANGED) {
        // The fitting scales depend on the object's size and have to be worked out anew.
        update_align(obj);
    }
    else if(code == LV_EVENT_GET_SELF_SIZE) {
        /* Stretched or not, a content-sized image takes its picture's size (LVGL 9.4). */
        auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
        // The parameter may already hold a larger size, which is kept.
        p->x = LV_MAX(p->x, img->w);
        p->y = LV_MAX(p->y, img->h);
    }
    else if(code == LV_EVENT_DRAW_MAIN || code == LV_EVENT_DRAW_POST || code == LV_EVENT_COVER_CHECK) {
        // The base class goes first, so that its background lies below the picture. For DRAW_POST
        // and COVER_CHECK its answer is all there is.
        if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
        if(code == LV_EVENT_DRAW_MAIN) draw_main(e);
    }
}

}  // namespace

// With LV_SIZE_CONTENT as the default on both axes, a new image asks for its size through
// LV_EVENT_GET_SELF_SIZE and so follows its picture.
const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = image_event,
    .user_data = nullptr,
    .name = "lv_image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    // Creation takes two steps: the first allocates the object for this class, the second runs the
    // constructors.
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = as_image(obj);
    // Marks the old picture's place for redrawing while its size is still known.
    lv_obj_invalidate(obj);
    const lv_image_src_t type = lv_image_src_get_type(src);
    if(type == LV_IMAGE_SRC_UNKNOWN) {
        if(owns_src(img)) lv_free(const_cast<void*>(img->src));
        img->src = nullptr;
        img->src_type = LV_IMAGE_SRC_UNKNOWN;
        return;
    }
    lv_image_header_t header;
    // The header is read before any field changes, so a failure leaves the old picture whole.
    if(lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        /* The old source stays. */
        LV_LOG_WARN("cannot read the image's header");
        return;
    }
    if(type == LV_IMAGE_SRC_VARIABLE) {
        if(owns_src(img)) lv_free(const_cast<void*>(img->src));
        img->src = src;
    }
    else if(img->src != src) {
        /* The copy first: a new address tells the cache it is another source. */
        char* copy = lv_strdup(static_cast<const char*>(src));
        LV_ASSERT_MALLOC(copy);
        // Freed only after the copy is made, because src may point into the old string.
        const void* old = owns_src(img) ? img->src : nullptr;
        img->src = copy;
        lv_free(const_cast<void*>(old));
    }
    // Set after the ownership tests above, which need the type of the old source.
    img->src_type = type;
    img->w = header.w;
    img->h = header.h;
    img->cf = header.cf;
    // A content-sized object must take the new picture's size before update_align() works out a
    // scale from it.
    lv_obj_refresh_self_size(obj);
    update_align(obj);
    // A pivot in percent moves with the picture's size, so the margin can change even when
    // scale_update() saw the same scale and returned early.
    if(img->rotation || img->scale_x != LV_SCALE_NONE || img->scale_y != LV_SCALE_NONE) lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
}

void lv_image_set_offset_x(lv_obj_t* obj, int32_t x) {
    lv_image_t* img = as_image(obj);
    // The offset is added to the aligned position. With TILE it shifts the point from which the
    // pattern repeats.
    img->offset.x = x;
    lv_obj_invalidate(obj);
}

void lv_image_set_offset_y(lv_obj_t* obj, int32_t y) {
    lv_image_t* img = as_image(obj);
    img->offset.y = y;
    lv_obj_invalidate(obj);
}

/* A scale of 0 is kept: the picture then draws nothing (LVGL 9.4). */
void lv_image_set_scale(lv_obj_t* obj, uint32_t zoom) {
    lv_image_t* img = as_image(obj);
    /* Stretching, containing and covering choose the scale themselves. */
    if(img->align > LV_IMAGE_ALIGN_AUTO_TRANSFORM) return;
    scale_update(obj, zoom, zoom);
}

void lv_image_set_scale_x(lv_obj_t* obj, uint32_t zoom) {
    lv_image_t* img = as_image(obj);
    if(img->align > LV_IMAGE_ALIGN_AUTO_TRANSFORM) return;
    scale_update(obj, zoom, img->scale_y);
}

void lv_image_set_scale_y(lv_obj_t* obj, uint32_t zoom) {
    lv_image_t* img = as_image(obj);
    if(img->align > LV_IMAGE_ALIGN_AUTO_TRANSFORM) return;
    scale_update(obj, img->scale_x, zoom);
}

void lv_image_set_pivot(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_image_t* img = as_image(obj);
    /* Stretching, containing and covering choose the pivot themselves. */
    if(img->align > LV_IMAGE_ALIGN_AUTO_TRANSFORM) return;
    if(img->pivot.x == x && img->pivot.y == y) return;
    lv_obj_invalidate(obj);
    // Both values may be LV_PCT() ones; pivot_px() resolves them when they are needed, so they
    // follow a change of source.
    img->pivot = {x, y};
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
}

void lv_image_set_antialias(lv_obj_t* obj, bool antialias) {
    lv_image_t* img = as_image(obj);
    if(img->antialias == antialias) return;
    img->antialias = antialias;
    lv_obj_invalidate(obj);
}

void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align) {
    lv_image_t* img = as_image(obj);
    if(img->align == align) return;
    /* Leaving a scaling alignment drops its scale. */
    if(img->align > LV_IMAGE_ALIGN_AUTO_TRANSFORM) {
        img->pivot = {LV_PCT(50), LV_PCT(50)};
        // Goes back to the natural size, not to a scale set before the scaling alignment was
        // chosen.
        scale_update(obj, LV_SCALE_NONE, LV_SCALE_NONE);
    }
    // update_align() reads the new alignment from the object, so it has to be stored first.
    img->align = align;
    update_align(obj);
    lv_obj_invalidate(obj);
}

// For a file or symbol this is the image's own copy, valid until the source changes or the object
// is deleted.
const void* lv_image_get_src(lv_obj_t* obj) { return as_image(obj)->src; }
int32_t lv_image_get_offset_x(lv_obj_t* obj) { return as_image(obj)->offset.x; }
int32_t lv_image_get_offset_y(lv_obj_t* obj) { return as_image(obj)->offset.y; }
// Reports the horizontal scale; when the axes differ, as they can with STRETCH, ask for each one
// separately.
int32_t lv_image_get_scale(lv_obj_t* obj) { return static_cast<int32_t>(as_image(obj)->scale_x); }
int32_t lv_image_get_scale_x(lv_obj_t* obj) { return static_cast<int32_t>(as_image(obj)->scale_x); }
int32_t lv_image_get_scale_y(lv_obj_t* obj) { return static_cast<int32_t>(as_image(obj)->scale_y); }
// The unscaled size from the source's header.
int32_t lv_image_get_src_width(lv_obj_t* obj) { return as_image(obj)->w; }
int32_t lv_image_get_src_height(lv_obj_t* obj) { return as_image(obj)->h; }
bool lv_image_get_antialias(lv_obj_t* obj) { return as_image(obj)->antialias; }
lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj) { return static_cast<lv_image_align_t>(as_image(obj)->align); }
