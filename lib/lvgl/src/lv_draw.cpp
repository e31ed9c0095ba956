/*
 * Layers and draw tasks, and the renderer's thread. Drawing calls add tasks to a layer in the GUI
 * thread; finishing a layer hands it to the "swdraw" thread, which runs its tasks in order (a
 * child layer's own tasks before the task that blends it) while the GUI thread waits. Built with
 * LV_USE_OS set to LV_OS_NONE, the calling thread runs them itself, as LVGL does without an OS.
 */

#include "lv_draw_private.h"
#include "lv_os_watch.h"

namespace {

constexpr uint32_t kSpareLayersMax = 8;

struct DrawState {
    lv_thread_t thread;
    lv_thread_sync_t work;
    lv_thread_sync_t done;
    lv_layer_t* job;
    /* Set with `job`: no more work follows it before the next refresh. */
    bool rest_after_job;
    /* The renderer's watch for the next refresh: its own, as those waits are far longer than the
     * ones between the areas of a refresh. */
    lv_os::RestBudget rest_watch;
    bool exit;
    /* Tasks kept for reuse: a frame makes and frees the same few again and again. */
    lv_draw_task_t* spare;
    uint32_t spare_cnt;
    /* Child layers kept with their buffers: the same objects ask for layers of the same sizes
     * every frame. Bounded, so one large layer does not hold heap for good. */
    lv_layer_t* spare_layers[kSpareLayersMax];
    uint32_t spare_layer_cnt;
    uint32_t spare_layer_bytes;
};

constexpr uint32_t kSpareMax = 64;
constexpr uint32_t kSpareLayerBytesMax = 16 * 1024;

DrawState* state() { return static_cast<DrawState*>(lv_global.draw_state); }

lv_draw_task_t* alloc_task() {
    DrawState* s = state();
    lv_draw_task_t* t = s->spare;
    if(t) {
        s->spare = t->next;
        s->spare_cnt--;
        std::memset(t, 0, sizeof(*t));
        return t;
    }
    t = static_cast<lv_draw_task_t*>(lv_malloc_zeroed(sizeof(lv_draw_task_t)));
    LV_ASSERT_MALLOC(t);
    return t;
}

void release_task(lv_draw_task_t* t) {
    DrawState* s = state();
    if(s && s->spare_cnt < kSpareMax) {
        t->next = s->spare;
        s->spare = t;
        s->spare_cnt++;
        return;
    }
    lv_free(t);
}

lv_draw_task_t* add_task(lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type) {
    lv_draw_task_t* t = alloc_task();
    t->type = type;
    t->area = *coords;
    t->target_layer = layer;
    if(!lv_area_intersect(&t->clip_area, &layer->_clip_area, &layer->phy_clip_area)) {
        /* Nothing of it can show; it still runs, to keep the order simple. */
        t->clip_area = {0, 0, -1, -1};
    }
    /* Appended: tasks run in the order they were made. */
    lv_draw_task_t** tail = &layer->draw_task_head;
    while(*tail) tail = &(*tail)->next;
    *tail = t;
    return t;
}

void free_layer(lv_layer_t* layer);

void run_layer(lv_layer_t* layer);

void run_task(lv_draw_task_t* t) {
    lv_area_t visible;
    const bool shows = lv_area_intersect(&visible, &t->area, &t->clip_area) || t->type == LV_DRAW_TASK_TYPE_MASK_RECTANGLE;
    switch(t->type) {
        case LV_DRAW_TASK_TYPE_FILL:
            if(shows) lv_draw_sw_fill(t, &t->dsc.fill, &t->area);
            break;
        case LV_DRAW_TASK_TYPE_BORDER:
            /* A border wider than half its rectangle reaches outside it: the blends clip it. */
            lv_draw_sw_border(t, &t->dsc.border, &t->area);
            break;
        case LV_DRAW_TASK_TYPE_LABEL:
            if(shows) lv_draw_sw_label(t, &t->dsc.label, &t->area);
            break;
        case LV_DRAW_TASK_TYPE_IMAGE:
            /* A scaled image may show outside its own area: the renderer clips it itself. */
            lv_draw_sw_image(t, &t->dsc.image, &t->area);
            break;
        case LV_DRAW_TASK_TYPE_LAYER: {
            auto* child = static_cast<lv_layer_t*>(const_cast<void*>(t->dsc.image.src));
            /* Cleared here rather than when the layer was made: the renderer then writes pixels
             * it already holds, instead of taking each line over from the GUI thread. */
            lv_draw_buf_t* b = child->draw_buf;
            const auto cf = static_cast<lv_color_format_t>(b->header.cf);
            std::memset(b->data, 0, lv_draw_buf_data_size_of(b->header.h, cf, b->header.stride));
            run_layer(child);
            if(shows) lv_draw_sw_layer(t, &t->dsc.image, &t->area);
            break;
        }
        case LV_DRAW_TASK_TYPE_MASK_RECTANGLE: lv_draw_sw_mask_rect(t, &t->dsc.mask); break;
        default: break;
    }
}

void run_layer(lv_layer_t* layer) {
    for(lv_draw_task_t* t = layer->draw_task_head; t; t = t->next) run_task(t);
}

void free_tasks(lv_layer_t* layer) {
    lv_draw_task_t* t = layer->draw_task_head;
    while(t) {
        lv_draw_task_t* next = t->next;
        if(t->type == LV_DRAW_TASK_TYPE_LAYER) free_layer(static_cast<lv_layer_t*>(const_cast<void*>(t->dsc.image.src)));
        if(t->type == LV_DRAW_TASK_TYPE_LABEL && t->dsc.label.text_local) lv_free(const_cast<char*>(t->dsc.label.text));
        if(t->type == LV_DRAW_TASK_TYPE_IMAGE) lv_image_decoded_release(&t->decoded);
        release_task(t);
        t = next;
    }
    layer->draw_task_head = nullptr;
}

void destroy_layer(lv_layer_t* layer) {
    lv_draw_buf_destroy(layer->draw_buf);
    lv_free(layer);
}

/* A child layer: its tasks, then its buffer and itself, kept for the next frame where they fit. */
void free_layer(lv_layer_t* layer) {
    free_tasks(layer);
    DrawState* s = state();
    const uint32_t bytes = layer->draw_buf->data_size;
    if(s && s->spare_layer_cnt < kSpareLayersMax && s->spare_layer_bytes + bytes <= kSpareLayerBytesMax) {
        s->spare_layers[s->spare_layer_cnt++] = layer;
        s->spare_layer_bytes += bytes;
        return;
    }
    destroy_layer(layer);
}

/* The smallest kept layer whose buffer holds w x h, its buffer reshaped (the renderer clears it
 * before drawing into it); nullptr when none does. */
lv_layer_t* take_spare_layer(uint32_t w, uint32_t h, lv_color_format_t cf) {
    DrawState* s = state();
    if(!s) return nullptr;
    const uint32_t stride = lv_draw_buf_width_to_stride(w, cf);
    if(stride == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || stride > 0xFFFF) return nullptr;
    const uint32_t size = lv_draw_buf_data_size_of(h, cf, stride);
    uint32_t best = s->spare_layer_cnt;
    for(uint32_t i = 0; i < s->spare_layer_cnt; i++) {
        const uint32_t cap = s->spare_layers[i]->draw_buf->data_size;
        if(cap >= size && (best == s->spare_layer_cnt || cap < s->spare_layers[best]->draw_buf->data_size)) best = i;
    }
    if(best == s->spare_layer_cnt) return nullptr;
    lv_layer_t* layer = s->spare_layers[best];
    s->spare_layers[best] = s->spare_layers[--s->spare_layer_cnt];
    lv_draw_buf_t* b = layer->draw_buf;
    const uint32_t cap = b->data_size;
    s->spare_layer_bytes -= cap;
    void* data = b->unaligned_data;
    lv_draw_buf_init(b, w, h, cf, stride, data, cap);
    b->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
    std::memset(layer, 0, sizeof(*layer));
    layer->draw_buf = b;
    return layer;
}

#if LV_USE_OS != LV_OS_NONE
void render_thread(void* arg) {
    auto* s = static_cast<DrawState*>(arg);
    bool rest = false;
    for(;;) {
        if(rest) lv_os::sync_wait_resting(&s->work, s->rest_watch);
        else lv_thread_sync_wait(&s->work);
        if(lv_atomic_load(&s->exit)) break;
        /* Read before the hand-back: the GUI thread may set the next job's as soon as it has it. */
        rest = s->rest_after_job;
        run_layer(s->job);
        lv_thread_sync_signal(&s->done);
    }
}
#endif

}  // namespace

void lv_draw_init(void) {
    auto* s = static_cast<DrawState*>(lv_malloc_zeroed(sizeof(DrawState)));
    LV_ASSERT_MALLOC(s);
    s->rest_watch = lv_os::RestBudget{};
#if LV_USE_OS != LV_OS_NONE
    LV_ASSERT(lv_thread_sync_init(&s->work) == LV_RESULT_OK);
    LV_ASSERT(lv_thread_sync_init(&s->done) == LV_RESULT_OK);
    LV_ASSERT(lv_thread_init(&s->thread, "swdraw", LV_DRAW_THREAD_PRIO, render_thread, LV_DRAW_THREAD_STACK_SIZE, s) ==
              LV_RESULT_OK);
#endif
    lv_global.draw_state = s;
}

void lv_draw_deinit(void) {
    DrawState* s = state();
    if(!s) return;
#if LV_USE_OS != LV_OS_NONE
    lv_atomic_store(&s->exit, true);
    lv_thread_sync_signal(&s->work);
    lv_thread_delete(&s->thread);
    lv_thread_sync_delete(&s->work);
    lv_thread_sync_delete(&s->done);
#endif
    while(s->spare) {
        lv_draw_task_t* next = s->spare->next;
        lv_free(s->spare);
        s->spare = next;
    }
    for(uint32_t i = 0; i < s->spare_layer_cnt; i++) destroy_layer(s->spare_layers[i]);
    lv_free(s);
    lv_global.draw_state = nullptr;
    lv_draw_sw_cache_deinit();
    lv_draw_sw_label_deinit();
}

namespace {

void finish_layer(lv_layer_t* layer, bool last) {
    if(!layer->draw_task_head) return;
    DrawState* s = state();
    LV_ASSERT_NULL(s);
#if LV_USE_OS == LV_OS_NONE
    (void)last;
    run_layer(layer);
#else
    s->job = layer;
    s->rest_after_job = last;
    lv_thread_sync_signal(&s->work);
    lv_thread_sync_wait(&s->done);
    s->job = nullptr;
#endif
    free_tasks(layer);
}

}  // namespace

void lv_draw_layer_finish(lv_layer_t* layer) { finish_layer(layer, false); }

void lv_draw_layer_finish_last(lv_layer_t* layer) { finish_layer(layer, true); }

void lv_layer_init(lv_layer_t* layer) { std::memset(layer, 0, sizeof(*layer)); }

void lv_layer_reset(lv_layer_t* layer) {
    free_tasks(layer);
    layer->all_tasks_added = false;
}

lv_layer_t* lv_draw_layer_create(lv_layer_t* parent_layer, lv_color_format_t color_format, const lv_area_t* area) {
    const auto w = static_cast<uint32_t>(lv_area_get_width(area));
    const auto h = static_cast<uint32_t>(lv_area_get_height(area));
    lv_layer_t* layer = take_spare_layer(w, h, color_format);
    if(!layer) {
        layer = static_cast<lv_layer_t*>(lv_malloc_zeroed(sizeof(lv_layer_t)));
        if(!layer) return nullptr;
        layer->draw_buf = lv_draw_buf_create(w, h, color_format, 0);
        if(!layer->draw_buf) {
            lv_free(layer);
            return nullptr;
        }
    }
    layer->color_format = color_format;
    layer->buf_area = *area;
    layer->phy_clip_area = *area;
    layer->_clip_area = *area;
    layer->parent = parent_layer;
    return layer;
}

void lv_draw_layer(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    lv_draw_task_t* t = add_task(layer, coords, LV_DRAW_TASK_TYPE_LAYER);
    t->dsc.image = *dsc;
    t->dsc.image.base.layer = layer;
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    std::memset(dsc, 0, sizeof(*dsc));
    dsc->bg_color = lv_color_white();
    dsc->bg_grad.stops[0].color = lv_color_white();
    dsc->bg_grad.stops[1].color = lv_color_black();
    dsc->bg_grad.stops[1].frac = 0xFF;
    dsc->bg_grad.stops_count = 2;
    dsc->border_color = lv_color_black();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    /* An empty rectangle has no background, but its border is drawn as LVGL 9.4 draws it: as
     * bands a border's width in from each edge, which then reach outside the rectangle. */
    const bool empty = lv_area_get_height(coords) < 1 || lv_area_get_width(coords) < 1;
    bool has_grad = dsc->bg_grad.dir != LV_GRAD_DIR_NONE;
    /* Under an opaque rounded border the background stops a pixel short, so its anti-aliased
     * edge cannot show through the border's. */
    const lv_area_t outer = *coords;
    lv_area_t bg_coords = *coords;
    if(dsc->border_width > 1 && dsc->border_opa >= LV_OPA_MAX && dsc->radius != 0) lv_area_increase(&bg_coords, -1, -1);
    coords = &bg_coords;
    if(!empty && dsc->bg_opa > LV_OPA_MIN && !has_grad) {
        lv_draw_task_t* t = add_task(layer, coords, LV_DRAW_TASK_TYPE_FILL);
        t->dsc.fill.base = dsc->base;
        t->dsc.fill.radius = dsc->radius;
        t->dsc.fill.opa = dsc->bg_opa;
        t->dsc.fill.color = dsc->bg_color;
    }
    else if(!empty && dsc->bg_opa > LV_OPA_MIN && has_grad) {
        /* A gradient whose stops are all transparent draws nothing. */
        bool visible = false;
        for(uint32_t i = 0; i < dsc->bg_grad.stops_count; i++) visible = visible || dsc->bg_grad.stops[i].opa > LV_OPA_MIN;
        if(visible) {
            lv_draw_task_t* t = add_task(layer, coords, LV_DRAW_TASK_TYPE_FILL);
            t->dsc.fill.base = dsc->base;
            t->dsc.fill.radius = dsc->radius;
            t->dsc.fill.opa = dsc->bg_opa;
            t->dsc.fill.color = dsc->bg_color;
            t->dsc.fill.grad = dsc->bg_grad;
        }
    }
    coords = &outer;
    if(dsc->border_opa > LV_OPA_MIN && dsc->border_width > 0) {
        lv_draw_task_t* t = add_task(layer, coords, LV_DRAW_TASK_TYPE_BORDER);
        t->dsc.border.base = dsc->base;
        t->dsc.border.radius = dsc->radius;
        t->dsc.border.color = dsc->border_color;
        t->dsc.border.opa = dsc->border_opa;
        t->dsc.border.width = dsc->border_width;
    }
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    std::memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    dsc->font = LV_FONT_DEFAULT;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->opa <= LV_OPA_MIN || dsc->text == nullptr || dsc->text[0] == '\0') return;
    lv_draw_task_t* t = add_task(layer, coords, LV_DRAW_TASK_TYPE_LABEL);
    t->dsc.label = *dsc;
    if(!t->dsc.label.font) t->dsc.label.font = LV_FONT_DEFAULT;
    if(dsc->text_local) {
        t->dsc.label.text = lv_strdup(dsc->text);
        LV_ASSERT_MALLOC(t->dsc.label.text);
    }
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    std::memset(dsc, 0, sizeof(*dsc));
    dsc->recolor = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->scale_x = LV_SCALE_NONE;
    dsc->scale_y = LV_SCALE_NONE;
    dsc->antialias = 1;
    dsc->image_area = {0, 0, -1, -1};
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->src == nullptr || dsc->opa <= LV_OPA_MIN) return;
    lv_image_decoded_t decoded;
    if(!lv_image_decode(dsc->src, &decoded)) return;
    lv_draw_task_t* t = add_task(layer, coords, LV_DRAW_TASK_TYPE_IMAGE);
    t->dsc.image = *dsc;
    t->decoded = decoded;
    t->image_band_bytes = 0;
    if(lv_display_t* disp = lv_refr_get_disp_refreshing()) {
        t->image_band_bytes = 4 * static_cast<uint32_t>(lv_display_get_horizontal_resolution(disp)) *
                              lv_color_format_get_size(lv_display_get_color_format(disp));
    }
}

void lv_draw_mask_rect_dsc_init(lv_draw_mask_rect_dsc_t* dsc) {
    std::memset(dsc, 0, sizeof(*dsc));
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_mask_rect(lv_layer_t* layer, const lv_draw_mask_rect_dsc_t* dsc) {
    lv_draw_task_t* t = add_task(layer, &layer->buf_area, LV_DRAW_TASK_TYPE_MASK_RECTANGLE);
    t->dsc.mask = *dsc;
}
