// OverlapFader: a black gradient just outside one side of its target, re-placed once the layout
// that positions the target has run.

#include "overlap_fader_private.h"

#include <core/check.h>

namespace {

// What one side needs: where the fader sits relative to the target, which way its gradient runs,
// and the opacity at its two ends. For a horizontal gradient start is the left end, for a vertical
// one the top.
struct SideRule {
    lv_align_t align;
    lv_grad_dir_t direction;
    lv_opa_t start;
    lv_opa_t end;
};

// The gradient is transparent on the side away from the target and black against it.
constexpr SideRule kSides[OverlapFaderSidesCount] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
};

OverlapFader* as_fader(lv_obj_t* obj) {
    return reinterpret_cast<OverlapFader*>(obj);
}

// The target may have been deleted since it was set, so its pointer is checked with LVGL before
// use. In that case, or before any target is set, the fader stays where it is.
void realign(OverlapFader* fader) {
    if (fader->target != nullptr && lv_obj_is_valid(fader->target)) {
        lv_obj_align_to(&fader->base.base, fader->target, fader->alignment, 0, 0);
    }
}

// Declared early because the event handler calls it and it in turn names the handler.
void unsubscribe(OverlapFader* fader);

// Works once per overlap_fader_align_to: it gives up the subscription and then places the fader by
// the target's final position. Later layout changes do not move the fader until it is aligned
// again.
void on_layout_changed(lv_event_t* event) {
    auto* fader = static_cast<OverlapFader*>(lv_event_get_user_data(event));
    unsubscribe(fader);
    realign(fader);
}

void unsubscribe(OverlapFader* fader) {
    if (fader->layout_parent != nullptr && lv_obj_is_valid(fader->layout_parent)) {
        // Matches the user data as well as the handler, so other faders waiting on the same parent
        // keep their subscriptions.
        lv_obj_remove_event_cb_with_user_data(fader->layout_parent, on_layout_changed, fader);
    }
    // Null means that no subscription is open, which makes a repeated call do nothing.
    fader->layout_parent = nullptr;
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    OverlapFader* fader = as_fader(obj);
    // A floating object is left out of its parent's layout and scrolling; otherwise a flex parent
    // would place the fader itself and undo the alignment.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    // The background is fully opaque so that the opacities of the gradient's stops alone decide
    // how much shows through.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    fader->target = nullptr;
    fader->layout_parent = nullptr;
}

void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    // Without this, a fader deleted before the layout has run would leave a handler on the parent
    // that points to freed memory.
    unsubscribe(as_fader(obj));
}

} // namespace

const lv_obj_class_t overlap_fader_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "overlap-fader",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(OverlapFader),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

OverlapFader* overlap_fader_alloc(Widget* parent) {
    return widget_create<OverlapFader>(&overlap_fader_class, parent);
}

// Deleting the object runs the destructor, which also ends a pending subscription.
void overlap_fader_free(OverlapFader* fader) {
    vexo_check(fader != nullptr);
    lv_obj_delete(&fader->base.base);
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    vexo_check(fader != nullptr);
    return &fader->base;
}

// May be called again with another target or side. It places the fader at once and, if the target
// has an ancestor with a layout, once more after that layout has run.
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    vexo_check(fader != nullptr && target != nullptr && side < OverlapFaderSidesCount);
    // Ends the wait for an earlier target first; layout_parent has room for just one subscription.
    unsubscribe(fader);
    const SideRule& rule = kSides[side];
    // The descriptor lives in the fader because the style keeps only a pointer to it, so a local
    // variable would be gone by the time of drawing.
    lv_grad_dsc_t& grad = fader->gradient_dscriptor;
    grad = {};
    // Stop positions run from 0 to 255. For a fader left of its target this is transparent at 0
    // and black at 255, the edge that touches the target.
    grad.stops[0] = {lv_color_black(), rule.start, 0};
    grad.stops[1] = {lv_color_black(), rule.end, 255};
    grad.stops_count = 2;
    grad.dir = rule.direction;
    lv_obj_set_style_bg_grad(&fader->base.base, &grad, LV_PART_MAIN);
    fader->alignment = rule.align;
    fader->target = &target->base;
    // Uses the coordinates as they are now, which is final when no layout is pending or no
    // ancestor has one.
    realign(fader);
    // Starts at the target's parent and climbs to the nearest ancestor with a layout, then stops
    // there. If there is none, no handler is added and the placement above stands.
    for (lv_obj_t* parent = lv_obj_get_parent(&target->base); parent != nullptr; parent = lv_obj_get_parent(parent)) {
        if (lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_NONE) {
            fader->layout_parent = parent;
            lv_obj_add_event_cb(parent, on_layout_changed, LV_EVENT_LAYOUT_CHANGED, fader);
            break;
        }
    }
}
