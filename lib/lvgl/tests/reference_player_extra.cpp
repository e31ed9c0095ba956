// The steps and records of the random tables (data/lvgl94/random/README.md): style objects, span
// groups, canvases, QR codes, in-memory images and the probes that read them back.

#include "reference_player.h"

#include "lvgl_private.h"

#include <cstdio>
#include <cstring>

namespace {

// Runs steps given as a call name and a JSON argument array. call_extra offers a step to the
// style, canvas and span handlers in turn, then tries its own names; false means nothing here took
// it. Objects, styles and spans are found by the names that the steps gave them, and probes write
// a JSON record or pass a number to ret with the step's index. Gradients, pixel buffers, image
// descriptors and static texts are handed over by pointer, so the player's containers keep them
// alive. The display callback gets no user data and finds its player through this pointer, which
// call_extra sets first.
ReferencePlayer* g_extra_player = nullptr;

// One row per style property: its lower-case name as it appears in setter names, and how its table
// value is read. With neither flag set, the value is a number.
struct PropName {
    const char* name;
    lv_style_prop_t prop;
    bool color;
    bool font;
};

// Stringises the union member to spot colours, so a property stored in `color` gets color = true.
// Fonts cannot be told from the member, so text_font is picked out by its name.
#define PROP_NAME_(ID, NAME, name, type, member, flags) \
    {#name, LV_STYLE_##NAME, std::strcmp(#member, "color") == 0, std::strcmp(#name, "text_font") == 0},
const PropName kPropNames[] = {LV_STYLE_PROPS(PROP_NAME_)};
#undef PROP_NAME_

// Exact match by linear scan. The result points into the constant table, so it needs no freeing;
// null means the name is unknown, and the callers turn that into false.
const PropName* prop_by_name(const std::string& name) {
    for(const PropName& p : kPropNames) {
        if(name == p.name) return &p;
    }
    return nullptr;
}

/* The invalidated area with the event, as lv_display_add_event_cb_area records it. */
void display_event_area_log(lv_event_t* e) {
    cJSON* r = cJSON_CreateObject();
    cJSON_AddNumberToObject(r, "t", g_extra_player->tick());
    cJSON_AddStringToObject(r, "disp", g_extra_player->name_of(lv_event_get_current_target(e)).c_str());
    cJSON_AddStringToObject(r, "ev", lv_event_code_get_name(lv_event_get_code(e)));
    // Only this event carries an area. LVGL gives null for other codes, so reading the corners
    // must stay inside the check, and other events get a record without "area".
    if(lv_event_get_code(e) == LV_EVENT_INVALIDATE_AREA) {
        const lv_area_t* a = lv_event_get_invalidated_area(e);
        const int v[4] = {a->x1, a->y1, a->x2, a->y2};
        cJSON_AddItemToObject(r, "area", cJSON_CreateIntArray(v, 4));
    }
    g_extra_player->record(r);
}

// Corners in the order x1, y1, x2, y2, both inclusive.
cJSON* area_json(const lv_area_t& a) {
    const int v[4] = {a.x1, a.y1, a.x2, a.y2};
    return cJSON_CreateIntArray(v, 4);
}

/* The tables' pseudo-random bytes. */
struct Lcg {
    // The whole state is the seed, so equal seeds give equal pixels on each run.
    uint32_t s;
    // Steps modulo 2^32 and returns bits 16 to 23, because the lowest bits of such a generator
    // repeat quickly. Seed 1 becomes 1103527590, whose upper half is 16838, giving the byte 198.
    uint8_t next() {
        s = s * 1103515245u + 12345u;
        return static_cast<uint8_t>((s >> 16) & 0xFF);
    }
};

/* Valid premultiplied ARGB8888: no colour byte above its pixel's alpha. */
void clamp_premultiplied(uint8_t* px, uint32_t pixels) {
    // Takes the pixels as tightly packed; a buffer with padded rows has to be passed row by row.
    for(uint32_t i = 0; i < pixels; i++) {
        uint8_t* p = px + i * 4;
        // Byte 3 is the alpha, after blue, green and red. The bytes 200, 50, 90, 80 become 80, 50,
        // 80, 80.
        for(int c = 0; c < 3; c++) p[c] = std::min(p[c], p[3]);
    }
}

}  // namespace

/* The value of a style property given by name, as the tables write it (colours "RRGGBB", fonts by
 * name, numbers and constants). False for an unknown property. */
bool ReferencePlayer::style_value(const std::string& name, const cJSON* args, int i, lv_style_prop_t* prop,
                                  lv_style_value_t* v) const {
    const PropName* pn = prop_by_name(name);
    // Neither output is written in this case, so callers must leave before using them.
    if(!pn) return false;
    *prop = pn->prop;
    // A colour fills three bytes of the union; clearing the number first keeps the fourth from
    // being indeterminate.
    v->num = 0;
    const cJSON* a = cJSON_GetArrayItem(args, i);
    // Parsed as base 16: "FF8000" gives red 255, green 128, blue 0. The argument must be a JSON
    // string.
    if(pn->color) v->color = lv_color_hex(static_cast<uint32_t>(std::strtoul(a->valuestring, nullptr, 16)));
    else if(pn->font) {
        v->ptr = font(args, i);
    }
    else v->num = inum(args, i);
    return true;
}

// Finds or creates the style of that name. Initialisation happens once, since repeating it would
// lose the properties already set. The style lives on the heap because objects keep its address
// after lv_obj_add_style, and that address must not move when styles_ grows.
lv_style_t* ReferencePlayer::style(const cJSON* args, int i) {
    auto& slot = styles_[str(args, i)];
    if(!slot) {
        slot = std::make_unique<lv_style_t>();
        lv_style_init(slot.get());
    }
    return slot.get();
}

bool ReferencePlayer::call_style(const std::string& call, const cJSON* args, int index) {
    // rfind with position 0 is a starts-with test. The rest of the call is the property name:
    // "lv_style_set_bg_color" looks up "bg_color".
    if(call.rfind("lv_style_set_", 0) == 0) {
        lv_style_prop_t prop;
        lv_style_value_t v;
        if(!style_value(call.substr(std::strlen("lv_style_set_")), args, 1, &prop, &v)) return false;
        lv_style_set_prop(style(args, 0), prop, v);
        return true;
    }
    // Must come before the general lv_obj_set_style_ branch, which would take the same prefix and
    // look for a single value instead of a gradient description.
    if(call == "lv_obj_set_style_bg_grad") {
        auto g = std::make_unique<lv_grad_dsc_t>();
        std::memset(g.get(), 0, sizeof(*g));
        g->dir = static_cast<lv_grad_dir_t>(inum(args, 1));
        g->stops_count = 2;
        // Each stop takes three arguments: colour, opacity and position are at 2, 3, 4 for the
        // first and 5, 6, 7 for the second, which leaves 8 for the selector.
        for(int s = 0; s < 2; s++) {
            g->stops[s].color = color(args, 2 + s * 3);
            g->stops[s].opa = static_cast<lv_opa_t>(inum(args, 3 + s * 3));
            g->stops[s].frac = static_cast<uint8_t>(inum(args, 4 + s * 3));
        }
        lv_obj_set_style_bg_grad(obj(args, 0), g.get(), static_cast<lv_style_selector_t>(num(args, 8)));
        // The style holds the bare pointer. Moving the unique_ptr does not move the descriptor, so
        // that pointer stays good for as long as grads_ keeps the entry.
        grads_.push_back(std::move(g));
        return true;
    }
    if(call.rfind("lv_obj_set_style_", 0) == 0) {
        const std::string name = call.substr(std::strlen("lv_obj_set_style_"));
        // These two set several properties at once and have no single entry to look up, so they
        // are passed on by returning false.
        if(name == "size" || name == "pad_all") return false;
        lv_style_prop_t prop;
        lv_style_value_t v;
        if(!style_value(name, args, 1, &prop, &v)) return false;
        lv_obj_set_local_style_prop(obj(args, 0), prop, v, static_cast<lv_style_selector_t>(num(args, 2)));
        return true;
    }
    if(call.rfind("lv_obj_get_style_", 0) == 0) {
        const PropName* pn = prop_by_name(call.substr(std::strlen("lv_obj_get_style_")));
        // The result is recorded as a number, which a colour or font pointer is not, so those
        // getters are refused.
        if(!pn || pn->color || pn->font) return false;
        ret(index, lv_obj_get_style_prop(obj(args, 0), static_cast<lv_part_t>(num(args, 1)), pn->prop).num);
        return true;
    }
    if(call == "lv_obj_add_style") {
        // A style name not seen before is created here, so a table may add a style first and fill
        // it later.
        lv_obj_add_style(obj(args, 0), style(args, 1), static_cast<lv_style_selector_t>(num(args, 2)));
        return true;
    }
    if(call == "lv_obj_remove_style") {
        lv_obj_remove_style(obj(args, 0), style(args, 1), static_cast<lv_style_selector_t>(num(args, 2)));
        return true;
    }
    return false;
}

// Canvas steps depend on order: a canvas needs its buffer before pixels are written or read, and
// lv_draw_rect belongs between lv_canvas_init_layer and lv_canvas_finish_layer. A new canvas is
// stored under the name in `as`, where later steps find it.
bool ReferencePlayer::call_canvas(const std::string& call, const cJSON* args, const cJSON* as, int index) {
    (void)index;
    if(call == "lv_canvas_create") {
        objects_[cJSON_IsString(as) ? as->valuestring : ""] = lv_canvas_create(obj(args, 0));
        return true;
    }
    if(call == "canvas_draw_buf") {
        // The final 0 lets LVGL work out the row stride from width and format.
        lv_draw_buf_t* b = lv_draw_buf_create(static_cast<uint32_t>(inum(args, 1)), static_cast<uint32_t>(inum(args, 2)),
                                              static_cast<lv_color_format_t>(inum(args, 3)), 0);
        // Remembered because LVGL leaves destroying a draw buffer to whoever created it, not to
        // the canvas.
        draw_bufs_.push_back(b);
        lv_canvas_set_draw_buf(obj(args, 0), b);
        return true;
    }
    if(call == "canvas_set_buffer") {
        const auto cf = static_cast<lv_color_format_t>(inum(args, 3));
        // The stride may include row padding, so the size is stride times height rather than being
        // computed from the pixels alone.
        const uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(inum(args, 1)), cf);
        buffers_.emplace_back(stride * static_cast<uint32_t>(inum(args, 2)), 0);
        lv_canvas_set_buffer(obj(args, 0), buffers_.back().data(), inum(args, 1), inum(args, 2), cf);
        return true;
    }
    if(call == "canvas_premultiplied") {
        // Marks the buffer without converting its pixels. It has to precede canvas_raw, which
        // looks at this flag to decide whether to clamp.
        lv_draw_buf_set_flag(lv_canvas_get_draw_buf(obj(args, 0)), LV_IMAGE_FLAGS_PREMULTIPLIED);
        return true;
    }
    if(call == "canvas_raw") {
        /* As the Lottie player: pixels straight into the buffer, the cached image dropped. */
        lv_obj_t* cv = obj(args, 0);
        lv_draw_buf_t* b = lv_canvas_get_draw_buf(cv);
        Lcg g{static_cast<uint32_t>(inum(args, 1))};
        // Bytes of real pixels in a row, without padding: 10 pixels of 32 bits make 40.
        const uint32_t row = b->header.w * lv_color_format_get_bpp(static_cast<lv_color_format_t>(b->header.cf)) / 8;
        for(uint32_t y = 0; y < b->header.h; y++) {
            // Rows start a stride apart, but the generator advances only for pixel bytes, so the
            // pattern does not depend on the padding.
            uint8_t* p = b->data + y * b->header.stride;
            for(uint32_t x = 0; x < row; x++) p[x] = g.next();
            if(b->header.cf == LV_COLOR_FORMAT_ARGB8888 && (b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED)) {
                clamp_premultiplied(p, b->header.w);
            }
        }
        lv_image_cache_drop(b);
        // Direct writes mark nothing for redrawing, so the canvas is invalidated by hand.
        lv_obj_invalidate(cv);
        return true;
    }
    // Reached by names this handler will refuse too, so an empty argument list must be tolerated.
    lv_obj_t* cv = cJSON_GetArraySize(args) > 0 ? obj(args, 0) : nullptr;
    if(call == "lv_canvas_fill_bg") lv_canvas_fill_bg(cv, color(args, 1), static_cast<lv_opa_t>(inum(args, 2)));
    else if(call == "lv_canvas_set_px")
        lv_canvas_set_px(cv, inum(args, 1), inum(args, 2), color(args, 3), static_cast<lv_opa_t>(inum(args, 4)));
    else if(call == "lv_canvas_get_px") {
        const lv_color32_t c = lv_canvas_get_px(cv, inum(args, 1), inum(args, 2));
        // Six digits and the terminator need seven bytes. The record is "cpx": [x, y, "rrggbb",
        // alpha].
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%02x%02x%02x", c.red, c.green, c.blue);
        cJSON* px = cJSON_CreateArray();
        cJSON_AddItemToArray(px, cJSON_CreateNumber(inum(args, 1)));
        cJSON_AddItemToArray(px, cJSON_CreateNumber(inum(args, 2)));
        cJSON_AddItemToArray(px, cJSON_CreateString(hex));
        cJSON_AddItemToArray(px, cJSON_CreateNumber(c.alpha));
        cJSON* r = cJSON_CreateObject();
        cJSON_AddItemToObject(r, "cpx", px);
        record(r);
    }
    else if(call == "lv_canvas_init_layer") {
        // There is one open layer at a time; it must outlive the drawing steps up to
        // lv_canvas_finish_layer.
        layer_ = std::make_unique<lv_layer_t>();
        lv_canvas_init_layer(cv, layer_.get());
    }
    else if(call == "lv_canvas_finish_layer") lv_canvas_finish_layer(cv, layer_.get());
    else if(call == "lv_draw_rect") {
        /* (x, y, w, h, radius, bg_color, bg_opa, border_color, border_width, border_opa) */
        lv_draw_rect_dsc_t d;
        lv_draw_rect_dsc_init(&d);
        d.radius = inum(args, 4);
        d.bg_color = color(args, 5);
        d.bg_opa = static_cast<lv_opa_t>(inum(args, 6));
        d.border_color = color(args, 7);
        d.border_width = inum(args, 8);
        d.border_opa = static_cast<lv_opa_t>(inum(args, 9));
        // LVGL areas include their last pixel, hence the -1: x 10 with width 5 ends at 14.
        const lv_area_t a = {inum(args, 0), inum(args, 1), inum(args, 0) + inum(args, 2) - 1, inum(args, 1) + inum(args, 3) - 1};
        lv_draw_rect(layer_.get(), &d, &a);
    }
    else return false;
    return true;
}

// Span steps name the group and its spans separately: groups are in objects_, spans in spans_.
bool ReferencePlayer::call_span(const std::string& call, const cJSON* args, const cJSON* as, int index) {
    if(call == "lv_spangroup_create") {
        objects_[cJSON_IsString(as) ? as->valuestring : ""] = lv_spangroup_create(obj(args, 0));
        return true;
    }
    if(call == "lv_spangroup_add_span") {
        // The group owns the span; the map merely lends out its pointer, which dies with the
        // group.
        spans_[str(args, 1)] = lv_spangroup_add_span(obj(args, 0));
        return true;
    }
    if(call == "lv_span_set_text") {
        // LVGL copies this text, so the temporary string may go at the end of the statement.
        lv_span_set_text(spans_[str(args, 0)], str(args, 1).c_str());
        return true;
    }
    if(call == "span_style") {
        lv_style_prop_t prop;
        lv_style_value_t v;
        // Here the property name is itself an argument, (span, property, value), so the value is
        // at index 2.
        if(!style_value(str(args, 1), args, 2, &prop, &v)) return false;
        lv_style_set_prop(lv_span_get_style(spans_[str(args, 0)]), prop, v);
        return true;
    }
    // Checked before the lookup below, so steps meant for others do not have their first argument
    // taken for a span group.
    if(call.rfind("lv_spangroup_", 0) != 0) return false;
    lv_obj_t* sg = obj(args, 0);
    if(call == "lv_spangroup_get_expand_height") ret(index, lv_spangroup_get_expand_height(sg, inum(args, 1)));
    else if(call == "lv_spangroup_get_expand_width")
        ret(index, lv_spangroup_get_expand_width(sg, static_cast<uint32_t>(inum(args, 1))));
    else if(call == "lv_spangroup_set_indent") lv_spangroup_set_indent(sg, inum(args, 1));
    else if(call == "lv_spangroup_set_max_lines") lv_spangroup_set_max_lines(sg, inum(args, 1));
    else if(call == "lv_spangroup_set_overflow") lv_spangroup_set_overflow(sg, static_cast<lv_span_overflow_t>(inum(args, 1)));
    else if(call == "lv_spangroup_set_align") lv_spangroup_set_align(sg, static_cast<lv_text_align_t>(inum(args, 1)));
    else if(call == "lv_spangroup_refresh") lv_spangroup_refresh(sg);
    else return false;
    return true;
}

bool ReferencePlayer::call_extra(const std::string& call, const cJSON* args, const cJSON* as, int index) {
    g_extra_player = this;
    if(call_style(call, args, index) || call_canvas(call, args, as, index) || call_span(call, args, as, index)) return true;
    if(call == "layers") return true; /* the layers' names always resolve */
    if(call == "lv_display_add_event_cb_area") {
        lv_display_add_event_cb(display(str(args, 0)), display_event_area_log, static_cast<lv_event_code_t>(inum(args, 1)),
                                nullptr);
        return true;
    }
    if(call == "image_dsc") {
        /* (obj, w, h, cf, seed[, flags]) */
        const auto cf = static_cast<lv_color_format_t>(inum(args, 3));
        const uint32_t w = static_cast<uint32_t>(inum(args, 1));
        const uint32_t h = static_cast<uint32_t>(inum(args, 2));
        const uint32_t flags = cJSON_GetArraySize(args) > 5 ? static_cast<uint32_t>(num(args, 5)) : 0;
        // Rounded up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2.
        const uint32_t stride = (w * lv_color_format_get_bpp(cf) + 7) / 8;
        buffers_.emplace_back(stride * h, 0);
        std::vector<uint8_t>& px = buffers_.back();
        Lcg g{static_cast<uint32_t>(inum(args, 4))};
        for(uint8_t& b : px) b = g.next();
        // At 32 bits the stride is exactly four bytes per pixel, so one pass covers the whole
        // image.
        if(cf == LV_COLOR_FORMAT_ARGB8888 && (flags & LV_IMAGE_FLAGS_PREMULTIPLIED)) clamp_premultiplied(px.data(), w * h);
        auto d = std::make_unique<lv_image_dsc_t>();
        std::memset(d.get(), 0, sizeof(*d));
        d->header.magic = LV_IMAGE_HEADER_MAGIC;
        d->header.cf = cf;
        d->header.w = w;
        d->header.h = h;
        d->header.stride = stride;
        d->header.flags = flags;
        d->data_size = static_cast<uint32_t>(px.size());
        d->data = px.data();
        // The image keeps the descriptor's address and the descriptor points at the pixels, so
        // both must stay alive: image_dscs_ holds one, buffers_ the other.
        lv_image_set_src(obj(args, 0), d.get());
        image_dscs_.push_back(std::move(d));
        return true;
    }
    if(call == "lv_qrcode_create") {
        objects_[cJSON_IsString(as) ? as->valuestring : ""] = lv_qrcode_create(obj(args, 0));
        return true;
    }
    if(call == "lv_qrcode_update") {
        const std::string text = str(args, 1);
        // The length is passed separately, and the call's result is recorded for comparison.
        ret(index, lv_qrcode_update(obj(args, 0), text.data(), static_cast<uint32_t>(text.size())));
        return true;
    }
    lv_obj_t* o = cJSON_GetArraySize(args) > 0 ? obj(args, 0) : nullptr;
    if(call == "lv_qrcode_set_size") lv_qrcode_set_size(o, inum(args, 1));
    else if(call == "lv_qrcode_set_dark_color") lv_qrcode_set_dark_color(o, color(args, 1));
    else if(call == "lv_qrcode_set_light_color") lv_qrcode_set_light_color(o, color(args, 1));
    else if(call == "lv_obj_get_scrollbar_area") {
        lv_area_t hor;
        lv_area_t ver;
        lv_obj_get_scrollbar_area(o, &hor, &ver);
        // Recorded as "sb": the horizontal bar's area first, then the vertical one's.
        cJSON* sb = cJSON_CreateArray();
        cJSON_AddItemToArray(sb, area_json(hor));
        cJSON_AddItemToArray(sb, area_json(ver));
        cJSON* r = cJSON_CreateObject();
        cJSON_AddItemToObject(r, "sb", sb);
        record(r);
    }
    else if(call == "lv_obj_set_state") lv_obj_set_state(o, static_cast<lv_state_t>(num(args, 1)), inum(args, 2) != 0);
    else if(call == "lv_obj_remove_state") lv_obj_remove_state(o, static_cast<lv_state_t>(num(args, 1)));
    else if(call == "lv_obj_center") lv_obj_center(o);
    else if(call == "lv_obj_set_scrollbar_mode") lv_obj_set_scrollbar_mode(o, static_cast<lv_scrollbar_mode_t>(inum(args, 1)));
    else if(call == "lv_obj_set_scroll_snap_x") lv_obj_set_scroll_snap_x(o, static_cast<lv_scroll_snap_t>(inum(args, 1)));
    else if(call == "lv_obj_scroll_to") lv_obj_scroll_to(o, inum(args, 1), inum(args, 2), static_cast<lv_anim_enable_t>(inum(args, 3)));
    else if(call == "lv_obj_scroll_to_x") lv_obj_scroll_to_x(o, inum(args, 1), static_cast<lv_anim_enable_t>(inum(args, 2)));
    else if(call == "lv_image_set_antialias") lv_image_set_antialias(o, inum(args, 1) != 0);
    else if(call == "lv_image_set_scale_x") lv_image_set_scale_x(o, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_image_set_scale_y") lv_image_set_scale_y(o, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_image_set_offset_x") lv_image_set_offset_x(o, inum(args, 1));
    else if(call == "lv_image_set_offset_y") lv_image_set_offset_y(o, inum(args, 1));
    else if(call == "lv_label_set_text_static") {
        // The label keeps the pointer instead of a copy. Each string has its own heap allocation
        // because a short std::string holds its characters inside itself, and they would move when
        // static_texts_ grows.
        static_texts_.push_back(std::make_unique<std::string>(str(args, 1)));
        lv_label_set_text_static(o, static_texts_.back()->c_str());
    }
    else return false;
    return true;
}
