#include "golden.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* The PNG's pixels as RGBA, or empty. */
std::vector<uint8_t> read_png(const std::string& path, uint32_t* w, uint32_t* h) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&img, path.c_str())) return {};
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if(!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    *w = img.width;
    *h = img.height;
    return px;
}

}  // namespace

std::string lv_test_golden(lv_display_t* disp, const char* name) {
    const char* dir = std::getenv("LV_GOLDEN_DIR");
    std::string golden = std::string(dir ? dir : "golden") + "/" + name + ".png";
    const char* update = std::getenv("LV_GOLDEN_UPDATE");
    if(update && std::strcmp(update, "1") == 0) {
        return lv_display_write_png(disp, golden.c_str()) == LV_RESULT_OK ? "" : "cannot write " + golden;
    }
    // Per process: other checkouts run the same test on this machine at the same time.
    std::string actual = std::string("/tmp/lv_golden_actual_") + std::to_string(getpid()) + "_" + name + ".png";
    if(lv_display_write_png(disp, actual.c_str()) != LV_RESULT_OK) return "cannot write " + actual;
    uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
    const std::vector<uint8_t> want = read_png(golden, &wa, &ha);
    const std::vector<uint8_t> got = read_png(actual, &wb, &hb);
    std::string result;
    if(want.empty()) result = "missing golden " + golden + " (LV_GOLDEN_UPDATE=1 writes it)";
    else if(wa != wb || ha != hb) result = "size differs from " + golden;
    else if(want != got) result = "frame differs from " + golden + ", see " + actual;
    if(result.empty()) std::remove(actual.c_str());
    return result;
}

namespace {

void collect_labels(lv_obj_t* obj, std::vector<lv_obj_t*>* labels) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_has_class(obj, &lv_label_class) || lv_obj_has_class(obj, &lv_spangroup_class)) labels->push_back(obj);
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) collect_labels(lv_obj_get_child(obj, static_cast<int32_t>(i)), labels);
}

/* The colours a text is drawn in: its own, a span's own and, with a label's inline recolouring,
   every "#RRGGBB ". */
std::vector<lv_color_t> text_colors(lv_obj_t* label) {
    std::vector<lv_color_t> colors = {lv_obj_get_style_text_color(label, LV_PART_MAIN)};
    if(lv_obj_has_class(label, &lv_spangroup_class)) {
        for(uint32_t i = 0; i < lv_spangroup_get_span_count(label); i++) {
            lv_style_value_t v;
            if(lv_style_get_prop(lv_span_get_style(lv_spangroup_get_child(label, static_cast<int32_t>(i))), LV_STYLE_TEXT_COLOR,
                                 &v) == LV_STYLE_RES_FOUND) {
                colors.push_back(v.color);
            }
        }
        return colors;
    }
    const char* text = lv_label_get_text(label);
    if(!lv_label_get_recolor(label) || text == nullptr) return colors;
    for(const char* p = std::strchr(text, '#'); p != nullptr; p = std::strchr(p + 1, '#')) {
        unsigned r = 0, g = 0, b = 0;
        if(std::sscanf(p + 1, "%2x%2x%2x ", &r, &g, &b) == 3 && std::strspn(p + 1, "0123456789abcdefABCDEF") >= 6) {
            colors.push_back(lv_color_make(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)));
        }
    }
    return colors;
}

std::vector<uint8_t> drawn_frame(lv_display_t* disp) {
    lv_obj_invalidate(lv_display_get_screen_active(disp));
    lv_refr_now(disp);
    const lv_draw_buf_t* buf = lv_display_get_buf_active(disp);
    return std::vector<uint8_t>(buf->data, buf->data + buf->data_size);
}

}  // namespace

std::string lv_test_text_levels(lv_display_t* disp) {
    const lv_color_format_t cf = lv_display_get_color_format(disp);
    if(cf != LV_COLOR_FORMAT_RGB888 && cf != LV_COLOR_FORMAT_XRGB8888) return "text levels: not an RGB display";
    std::vector<lv_obj_t*> labels;
    for(lv_obj_t* root : {lv_display_get_layer_bottom(disp), lv_display_get_screen_active(disp),
                          lv_display_get_layer_top(disp), lv_display_get_layer_sys(disp)}) {
        if(root != nullptr) collect_labels(root, &labels);
    }
    const std::vector<uint8_t> with_text = drawn_frame(disp);
    /* Each label's text hidden in the state it is in now, its own local opacity kept to put back. */
    struct Hidden {
        lv_obj_t* label;
        lv_style_selector_t selector;
        bool had;
        lv_style_value_t value;
    };
    std::vector<Hidden> hidden;
    for(lv_obj_t* label : labels) {
        Hidden h{label, static_cast<lv_style_selector_t>(LV_PART_MAIN | lv_obj_get_state(label)), false, {}};
        h.had = lv_obj_get_local_style_prop(label, LV_STYLE_TEXT_OPA, &h.value, h.selector) == LV_STYLE_RES_FOUND;
        hidden.push_back(h);
    }
    /* Any text's colours, wherever the pixel is: a label with negative padding draws past its own
       box. */
    struct Ink {
        std::vector<lv_color_t> colors;
        std::vector<int> opas;
    };
    std::vector<Ink> inks;
    for(const Hidden& h : hidden) {
        Ink ink;
        ink.colors = text_colors(h.label);
        const int layer = lv_obj_get_style_opa_recursive(h.label, LV_PART_MAIN);
        std::vector<int> text_opas = {lv_obj_get_style_text_opa(h.label, LV_PART_MAIN)};
        if(lv_obj_has_class(h.label, &lv_spangroup_class)) {
            for(uint32_t i = 0; i < lv_spangroup_get_span_count(h.label); i++) {
                lv_style_value_t v;
                if(lv_style_get_prop(lv_span_get_style(lv_spangroup_get_child(h.label, static_cast<int32_t>(i))),
                                     LV_STYLE_TEXT_OPA, &v) == LV_STYLE_RES_FOUND) {
                    text_opas.push_back(static_cast<int>(v.num));
                }
            }
        }
        /* A whole glyph pixel below full opacity takes the opacity as the renderer scales it by the
           glyph's (full) coverage: opa x 255 / 256. */
        for(const int text_opa : text_opas) {
            const int opa = text_opa * layer / 255;
            ink.opas.push_back(opa);
            if(opa < LV_OPA_MAX) ink.opas.push_back((opa * 255) >> 8);
        }
        inks.push_back(ink);
        lv_style_value_t none;
        none.num = LV_OPA_TRANSP;
        lv_obj_set_local_style_prop(h.label, LV_STYLE_TEXT_OPA, none, h.selector);
    }
    const std::vector<uint8_t> behind = drawn_frame(disp);
    for(const Hidden& h : hidden) {
        if(h.had) lv_obj_set_local_style_prop(h.label, LV_STYLE_TEXT_OPA, h.value, h.selector);
        else lv_obj_remove_local_style_prop(h.label, LV_STYLE_TEXT_OPA, h.selector);
    }
    const std::vector<uint8_t> again = drawn_frame(disp);
    if(again != with_text) return "text levels: the frame differs once the text is shown again";

    const lv_draw_buf_t* buf = lv_display_get_buf_active(disp);
    const uint32_t bpp = lv_color_format_get_size(cf);
    const uint32_t stride = buf->header.stride;
    std::string faults;
    int count = 0;
    for(int32_t y = 0; y < static_cast<int32_t>(buf->header.h); y++) {
        for(int32_t x = 0; x < static_cast<int32_t>(buf->header.w); x++) {
            const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp;
            if(std::memcmp(&with_text[at], &behind[at], 3) == 0) continue;
            /* Bytes: blue, green, red. */
            const int got[3] = {with_text[at + 2], with_text[at + 1], with_text[at]};
            const int bg[3] = {behind[at + 2], behind[at + 1], behind[at]};
            bool full = false;
            for(const Ink& ink : inks) {
                for(const lv_color_t& c : ink.colors) {
                    const int fg[3] = {c.red, c.green, c.blue};
                    for(const int opa : ink.opas) {
                        /* The renderer divides by 255 or, in its fast paths, shifts by 8. */
                        bool same = true;
                        for(int k = 0; k < 3; k++) {
                            const int mix = fg[k] * opa + bg[k] * (255 - opa);
                            same = same && (std::abs(got[k] - (mix + 127) / 255) <= 1 || std::abs(got[k] - (mix >> 8)) <= 1);
                        }
                        full = full || same;
                    }
                }
            }
            if(!full && count++ < 8) {
                char line[96];
                std::snprintf(line, sizeof(line), "%s(%d,%d) #%02x%02x%02x", faults.empty() ? "" : ", ",
                              static_cast<int>(x), static_cast<int>(y), got[0], got[1], got[2]);
                faults += line;
            }
        }
    }
    if(count == 0) return "";
    return "text levels: " + std::to_string(count) + " text pixels are not at a text colour's full level: " + faults;
}
