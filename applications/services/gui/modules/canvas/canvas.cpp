/*
 * Gives the caller a drawing surface by wrapping a toolkit canvas and the RGB888 buffer it shows
 * in a widget. Pixels and lines go straight into the buffer through canvas_draw_pixel, while
 * rectangles are queued on a toolkit layer that exists only between canvas_draw_begin and the
 * matching canvas_draw_end. The two paths meet at the outermost end, which renders the queue or,
 * when it is empty, just has the canvas redrawn. Colours, opacities and line width are kept in the
 * record and read at the moment of each drawing call.
 */
#include "canvas.h"

#include "canvas_private.h"

#include <core/check.h>

#include <cstdlib>

struct Canvas {
    // Has to stay first: the toolkit object's pointer is cast directly to Canvas, and back through
    // base.base.
    Widget base;
    lv_obj_t* canvas;
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;
    // Counts open sessions; layer is in use only while this is above 0. The toolkit zeroes new
    // objects, so it starts at 0.
    size_t draw_nested;
};

namespace {

constexpr Color kWhite{.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = 0xFF};

Canvas* canvas_of(lv_obj_t* obj) {
    return reinterpret_cast<Canvas*>(obj);
}

void canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = canvas_of(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = kWhite;
    canvas->line_color = kWhite;
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

void canvas_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = canvas_of(obj);
    // The toolkit has deleted the inner canvas already (children go first), so nothing shows the
    // buffer any more.
    canvas->canvas = nullptr;
    // The buffer is made by canvas_alloc after the constructor has run, so an object deleted
    // before that has none.
    if (canvas->draw_buf != nullptr) lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = nullptr;
}

Canvas* checked(Canvas* canvas) {
    vexo_check(canvas != nullptr);
    return canvas;
}

lv_color_t rgb(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

// Pixels written straight into the buffer: any copy the toolkit keeps of it is stale.
void show_changes(Canvas* canvas) {
    lv_image_cache_drop(canvas->draw_buf);
    lv_obj_invalidate(canvas->canvas);
}

} // namespace

extern "C" const lv_obj_class_t canvas_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    vexo_check(width > 0 && height > 0);
    lv_obj_t* obj = widget_create_object(&canvas_lvgl_class, reinterpret_cast<lv_obj_t*>(parent));
    Canvas* canvas = canvas_of(obj);
    // Created here because the constructor is not given the size. The record keeps ownership; the
    // inner canvas only points at the buffer.
    canvas->draw_buf = lv_draw_buf_create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                          LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    if (canvas->draw_buf == nullptr) vexo_crash("out of memory");
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    lv_obj_delete(&checked(canvas)->base.base);
}

Widget* canvas_get_base(Canvas* canvas) {
    return &checked(canvas)->base;
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    checked(canvas);
    canvas->fill_color = color;
    canvas->fill_opacity = color.a;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    checked(canvas);
    canvas->line_color = color;
    canvas->line_opacity = color.a;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    checked(canvas)->line_width = width;
}

void canvas_clear(Canvas* canvas) {
    checked(canvas);
    // A null area means the whole buffer, so the widget's place on the screen plays no part.
    lv_draw_buf_clear(canvas->draw_buf, nullptr);
    show_changes(canvas);
}

void canvas_fill(Canvas* canvas) {
    checked(canvas);
    lv_canvas_fill_bg(canvas->canvas, rgb(canvas->fill_color), canvas->fill_opacity);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    checked(canvas);
    // canvas_buffer_set_pixel does no range check of its own, so this test is what keeps lines
    // that run off the canvas from writing outside the buffer.
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(canvas->draw_buf->header.w)
        || y >= static_cast<int32_t>(canvas->draw_buf->header.h)) {
        return;
    }
    canvas_buffer_set_pixel(canvas->draw_buf, x, y, color);
}

// Integer Bresenham for all directions: dy is kept negative so that one error term serves both
// axes. From (0, 0) to (3, 1), dx = 3, dy = -1 and error = 2; doubled is 4 (step x), then 2 (step
// x and y), then 6 (step x), giving (0, 0), (1, 0), (2, 1), (3, 1). The end test comes after the
// pixel is written, so a line of one point still draws it.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    checked(canvas);
    const int32_t dx = std::abs(x2 - x1);
    const int32_t dy = -std::abs(y2 - y1);
    const int32_t sx = x1 < x2 ? 1 : -1;
    const int32_t sy = y1 < y2 ? 1 : -1;
    int32_t error = dx + dy;
    int32_t x = x1;
    int32_t y = y1;
    while (true) {
        canvas_draw_pixel(canvas, x, y, canvas->line_color);
        if (x == x2 && y == y2) break;
        // Taken once, before either step changes error, because both tests must judge the same
        // position.
        const int32_t doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x += sx;
        }
        if (doubled <= dx) {
            error += dx;
            y += sy;
        }
    }
}

void canvas_draw_begin(Canvas* canvas) {
    checked(canvas);
    if (canvas->draw_nested++ == 0) {
        // Names the canvas's display as the one being refreshed, since this drawing happens
        // outside the toolkit's own refresh.
        lv_refr_set_disp_refreshing(lv_obj_get_display(canvas->canvas));
        lv_canvas_init_layer(canvas->canvas, &canvas->layer);
    }
}

void canvas_draw_end(Canvas* canvas) {
    checked(canvas);
    vexo_check(canvas->draw_nested > 0);
    if (--canvas->draw_nested > 0) return;
    if (canvas->layer.draw_task_head != nullptr) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        show_changes(canvas);
    }
}

// Colours are copied into the descriptor now, so later setters do not alter a queued rectangle. A
// pixel written later in the same session still ends up beneath it, as the rectangle is rendered
// at the outermost end.
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    checked(canvas);
    vexo_check(canvas->draw_nested > 0);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = rgb(canvas->fill_color);
    dsc.bg_opa = fill ? canvas->fill_opacity : static_cast<lv_opa_t>(LV_OPA_TRANSP);
    dsc.border_color = rgb(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    // Toolkit areas include both corners, hence the - 1: x = 2 with width 20 covers columns 2 to
    // 21.
    const lv_area_t area{x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &area);
}

} // extern "C"
