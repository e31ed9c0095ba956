/*
 * Builds a flex row of two columns, each a caption above a time text, and lights each column once
 * by animating its colours. The constructor creates both columns dimmed; setting the intervals
 * writes the texts and then starts one animation per column. Both animations share a callback that
 * takes the widget from the user data and recognises the column by its caption object. The tiny
 * font and the registry record are held from constructor to destructor.
 */
#include "overview_label_private.h"

#include <core/check.h>
#include <core/record.h>

namespace {

constexpr uint32_t kDim = 0x7F7F7F;

struct Highlight {
    const char* caption;
    uint32_t caption_colour;
    uint32_t delay_ms;
};

// Indexed by OverviewLabelColumnId, so the rows must follow the enum's order. The 1000 ms delay
// makes REST start to rise just as WORK starts to fade.
constexpr Highlight kHighlights[OverviewLabelColumnCount] = {
    {"WORK", 0xFF0000, 0},
    {"REST", 0x13F562, 1000},
};

OverviewLabel* checked(OverviewLabel* label) {
    vexo_check(label != nullptr);
    return label;
}

// `value` is the weight of `to`: 0 gives `from` and 255 gives `to`.
Color mix(uint32_t to, uint32_t from, int32_t value) {
    const lv_color_t c = lv_color_mix(lv_color_hex(to), lv_color_hex(from), static_cast<uint8_t>(value));
    return Color{c.blue, c.green, c.red, 0xFF};
}

// The animation runs on the column's caption; which column it is follows from that caption.
void highlight_exec(lv_anim_t* anim, int32_t value) {
    auto* label = static_cast<OverviewLabel*>(lv_anim_get_user_data(anim));
    for (int id = 0; id < OverviewLabelColumnCount; id++) {
        const OverviewLabelColumn& column = label->columns[id];
        // Only the caption is the animated object; the time text below it has no animation of its
        // own and is coloured from the same value.
        if (anim->var == &label_get_base(column.top_label)->base) {
            label_set_text_color(column.top_label, mix(kHighlights[id].caption_colour, kDim, value));
            label_set_text_color(column.bottom_label, mix(0xFFFFFF, kDim, value));
        }
    }
}

// Each column rises for 250 ms, holds for 750 and falls for 250. WORK is thus done at 1250 ms, and
// REST, starting at 1000, at 2250. Because the animated variable is an LVGL object, deleting the
// label also removes its animations, even in mid-highlight.
void start_highlight(OverviewLabel* label, OverviewLabelColumnId id) {
    OverviewLabelColumn& column = label->columns[id];
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, &label_get_base(column.top_label)->base);
    // The custom callback receives the animation itself, which the plain one does not; the user
    // data is reached through it.
    lv_anim_set_custom_exec_cb(&anim, highlight_exec);
    lv_anim_set_user_data(&anim, label);
    lv_anim_set_values(&anim, 0, 255);
    lv_anim_set_duration(&anim, 250);
    lv_anim_set_delay(&anim, kHighlights[id].delay_ms);
    lv_anim_set_reverse_delay(&anim, 750);
    lv_anim_set_reverse_duration(&anim, 250);
    lv_anim_start(&anim);
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    // This cast relies on `base` being the first member of OverviewLabel.
    auto* label = reinterpret_cast<OverviewLabel*>(obj);
    label->font_registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    label->font_kuvo_tiny = font_registry_load_font(label->font_registry, OVERVIEW_LABEL_FONT_TINY);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    for (int id = 0; id < OverviewLabelColumnCount; id++) {
        Widget* column = widget_alloc(&label->base);
        widget_set_height(column, LV_PCT(100));
        widget_set_padding(column, 0, 0, 1, 0);
        // Equal grow factors split the row's width evenly between the columns.
        lv_obj_set_flex_grow(&column->base, 1);
        lv_obj_set_layout(&column->base, LV_LAYOUT_FLEX);
        lv_obj_set_flex_flow(&column->base, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(&column->base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

        Label* top = label_alloc(column);
        lv_obj_set_style_text_font(&label_get_base(top)->base, label->font_kuvo_tiny, LV_PART_MAIN);
        widget_set_height(label_get_base(top), 5);
        label_set_text(top, kHighlights[id].caption);
        label_set_text_color(top, color_hex_to_rgb(kDim));
        Label* bottom = label_alloc(column);
        label_set_font(bottom, OVERVIEW_LABEL_FONT_TIME);
        label_set_text_color(bottom, color_hex_to_rgb(kDim));
        label->columns[id] = {top, bottom};
    }
}

// LVGL deletes the children first, so the captions are gone before their font is unloaded. The
// record is closed last because unloading still needs the registry.
void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* label = reinterpret_cast<OverviewLabel*>(obj);
    font_registry_unload_font(label->font_registry, label->font_kuvo_tiny);
    vexo_record_close(RECORD_FONT_REGISTRY);
}

// Picks the shortest form: 20 gives "20m", 120 gives "2h" and 90 gives "1:30". Testing for less
// than 60 first makes 0 read "0m" and not "0h".
void show_minutes(Label* label, uint32_t minutes) {
    const auto m = static_cast<unsigned long>(minutes);
    if (minutes < 60) {
        label_set_text_fmt(label, "%lum", m);
    } else if (minutes % 60 == 0) {
        label_set_text_fmt(label, "%luh", m / 60);
    } else {
        // The minutes are padded to two digits, so 61 reads "1:01" and not "1:1".
        label_set_text_fmt(label, "%lu:%02lu", m / 60, m % 60);
    }
}

} // namespace

// `instance_size` makes LVGL allocate the whole OverviewLabel, whose extra fields the constructor
// then fills.
extern "C" const lv_obj_class_t overview_label_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-overview-label",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(OverviewLabel),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

OverviewLabel* overview_label_alloc(Widget* parent) {
    return widget_create<OverviewLabel>(&overview_label_class, parent);
}

void overview_label_free(OverviewLabel* label) {
    lv_obj_delete(&checked(label)->base.base);
}

Widget* overview_label_get_base(OverviewLabel* label) {
    return &checked(label)->base;
}

// Both animations start together; their order in time comes from the delays in the table.
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_min, uint32_t rest_min) {
    checked(label);
    show_minutes(label->columns[OverviewLabelColumnWork].bottom_label, work_min);
    show_minutes(label->columns[OverviewLabelColumnRest].bottom_label, rest_min);
    start_highlight(label, OverviewLabelColumnWork);
    start_highlight(label, OverviewLabelColumnRest);
}

} // extern "C"
