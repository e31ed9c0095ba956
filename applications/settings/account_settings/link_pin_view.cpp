// One record for both variants; the back one only adds its two lines of instructions.

#include "link_pin_view.h"
#include "settings_view_class.h"

#include <anim_player.h>
#include <image.h>
#include <label.h>

#include <core/check.h>

namespace {

constexpr const char* kCodeFont = "/ext/apps_assets/shared/fonts/kuvo_bold_10.font";
constexpr const char* kSmallFont = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
constexpr const char* kFrontLock = "/ext/apps_assets/account_settings/images/lock_front_7x7.image";
constexpr const char* kBackLock = "/ext/apps_assets/account_settings/images/lock_back_11x11.image";
constexpr const char* kFrontSpinner = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr const char* kBackSpinner = "/ext/apps_assets/shared/animations/spinner_back_16x16.anim";
constexpr uint32_t kTimerGrey = 0xa0a0a0;
constexpr uint32_t kHintGrey = 0x888888;

} // namespace

// The spinner and the code label share one place and take turns: link_pin_view_clear shows the
// spinner, link_pin_view_set_pin the code with its countdown. base comes first, so the view and
// its widget have the same address. Only the back variant sets hint.
struct LinkPinView {
    Widget base;
    Label* code_label;
    AnimPlayer* loading_spinner;
    Countdown* code_timer;
    Label* hint;
};

namespace {

// Both classes describe the same record, which is why the free, clear and set functions need not
// know the variant.
const lv_obj_class_t front_class = settings_view_class<LinkPinView>("widget-link-pin-view-front");
const lv_obj_class_t back_class = settings_view_class<LinkPinView>("widget-link-pin-view-back");

// Where the variants differ: the pictures, and for each part an alignment with an offset from it.
// The spinner has no position of its own because it uses the code's.
struct Layout {
    const char* lock;
    const char* spinner;
    Align lock_align;
    int32_t lock_x;
    int32_t lock_y;
    Align code_align;
    int32_t code_x;
    int32_t code_y;
    Align timer_align;
    int32_t timer_x;
    int32_t timer_y;
};

// One row: the lock 1 in from the left edge, the code at 11, the timer at the right edge.
constexpr Layout kFront = {kFrontLock, kFrontSpinner, AlignLeftMid, 1, 0, AlignLeftMid, 11, 0, AlignRightMid, 0, 0};
// Arranged around the centre line: the lock 26 to the left and the code 8 to the right near the
// top, the timer centred 20 down.
constexpr Layout kBack = {kBackLock, kBackSpinner, AlignTopMid, -26, 4, AlignTopMid, 8, 2, AlignTopMid, 0, 20};

LinkPinView* build(const lv_obj_class_t* cls, Widget* parent, const Layout& layout) {
    auto* view = widget_create<LinkPinView>(cls, parent);
    // LVGL objects scroll by default; without this, content larger than the view could be dragged
    // or show scrollbars.
    lv_obj_remove_flag(&view->base.base, LV_OBJ_FLAG_SCROLLABLE);
    Image* lock = image_alloc(&view->base);
    image_set_source(lock, layout.lock);
    widget_set_align(image_get_base(lock), layout.lock_align);
    widget_set_pos(image_get_base(lock), layout.lock_x, layout.lock_y);

    view->loading_spinner = anim_player_alloc(&view->base);
    anim_player_set_source(view->loading_spinner, layout.spinner);
    widget_set_align(anim_player_get_base(view->loading_spinner), layout.code_align);
    widget_set_pos(anim_player_get_base(view->loading_spinner), layout.code_x, layout.code_y);

    view->code_label = label_alloc(&view->base);
    label_set_font(view->code_label, kCodeFont);
    label_set_text_color(view->code_label, color_hex_to_rgb(0xffffff));
    widget_set_align(label_get_base(view->code_label), layout.code_align);
    widget_set_pos(label_get_base(view->code_label), layout.code_x, layout.code_y);

    view->code_timer = countdown_alloc(&view->base);
    countdown_set_text_color(view->code_timer, color_hex_to_rgb(kTimerGrey));
    widget_set_align(countdown_get_base(view->code_timer), layout.timer_align);
    widget_set_pos(countdown_get_base(view->code_timer), layout.timer_x, layout.timer_y);
    // Comes last because it touches the spinner, the label and the countdown, which must all
    // exist. A new view thus starts out waiting for a PIN.
    link_pin_view_clear(view);
    return view;
}

} // namespace

extern "C" {

LinkPinView* link_pin_view_front_alloc(Widget* parent) {
    return build(&front_class, parent, kFront);
}

LinkPinView* link_pin_view_back_alloc(Widget* parent, const char* host) {
    vexo_check(host != nullptr);
    LinkPinView* view = build(&back_class, parent, kBack);
    // Added after build, where link_pin_view_clear has already run once, so that function must not
    // touch hint.
    view->hint = label_alloc(&view->base);
    label_set_font(view->hint, kSmallFont);
    label_set_text_color(view->hint, color_hex_to_rgb(kHintGrey));
    label_set_text_align(view->hint, TextAlignCenter);
    label_set_text_fmt(view->hint, "Enter this code on\n%s", host);
    widget_set_align(label_get_base(view->hint), AlignBottomMid);
    widget_set_pos_y(label_get_base(view->hint), -2);
    return view;
}

void link_pin_view_free(LinkPinView* view) {
    vexo_check(view != nullptr);
    // LVGL deletes an object's children with it, so the parts made under base need no release of
    // their own. Their pointers and the view are invalid afterwards.
    lv_obj_delete(&view->base.base);
}

Widget* link_pin_view_get_base(LinkPinView* view) {
    vexo_check(view != nullptr);
    return &view->base;
}

void link_pin_view_clear(LinkPinView* view) {
    vexo_check(view != nullptr);
    // Stopped first so that a countdown from the old PIN does not run on while hidden.
    countdown_stop(view->code_timer);
    widget_set_visible(countdown_get_base(view->code_timer), false);
    label_set_text(view->code_label, "");
    widget_set_visible(label_get_base(view->code_label), false);
    widget_set_visible(anim_player_get_base(view->loading_spinner), true);
    anim_player_start(view->loading_spinner);
}

void link_pin_view_set_pin(LinkPinView* view, const char* pin, time_t valid_until) {
    vexo_check(view != nullptr && pin != nullptr);
    anim_player_pause(view->loading_spinner);
    widget_set_visible(anim_player_get_base(view->loading_spinner), false);
    label_set_text(view->code_label, pin);
    widget_set_visible(label_get_base(view->code_label), true);
    // valid_until is a point in time, not a length: at 12:00:00 an expiry of 12:05:00 leaves 300
    // seconds to count.
    countdown_begin(view->code_timer, valid_until, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
    widget_set_visible(countdown_get_base(view->code_timer), true);
}

// A null callback switches the report off, as on_expired does to keep one expiry from asking for
// several PINs.
void link_pin_view_set_expired_callback(LinkPinView* view, CountdownCallback callback, void* context) {
    vexo_check(view != nullptr);
    countdown_set_callback(view->code_timer, callback, context);
}

} // extern "C"
