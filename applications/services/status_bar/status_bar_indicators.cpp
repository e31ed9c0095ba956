// The status bar's indicators, each a widget module holding its images (and the battery's bar and
// label), styled here rather than by the theme: they exist only in this one column.

#include "status_bar_indicators.h"

#include <core/check.h>

#include <cstdio>

namespace {

// Joined to a file name by the compiler, so it works only in front of a string literal.
#define STATUS_BAR_IMAGES "C:/ext/apps_assets/status_bar/images/"

// An indicator of states shown by one image each; state 0 hides the whole widget.
template <size_t Count>
struct StateImages {
    // The state's number is the index. A null path means hidden, so entry 0 is null in both
    // tables.
    const char* paths[Count];
};

// The entries follow the order of the state enum's values. A state added there needs an entry and
// a larger count here, or set_state stops at its range check.
constexpr StateImages<4> kBleImages{{nullptr, STATUS_BAR_IMAGES "ble_disconnected_8x8.image",
                                     STATUS_BAR_IMAGES "ble_connecting_8x8.image", STATUS_BAR_IMAGES "ble_8x8.image"}};
constexpr StateImages<4> kWifiImages{{nullptr, STATUS_BAR_IMAGES "wifi_disconnected_8x8.image",
                                      STATUS_BAR_IMAGES "wifi_connecting_8x8.image", STATUS_BAR_IMAGES "wifi_8x8.image"}};

// Centred across the parent and held to its top edge. Without a path the image stays empty until
// set_state gives it a source.
lv_obj_t* centred_image(lv_obj_t* parent, const char* path) {
    lv_obj_t* image = lv_image_create(parent);
    lv_obj_set_align(image, LV_ALIGN_TOP_MID);
    if (path != nullptr) {
        lv_image_set_src(image, path);
    }
    return image;
}

// Describes an indicator to LVGL: as wide as the column and as high as its content. LVGL allocates
// the instance itself from the given size, so it has to be the size of the full struct, not that
// of Widget. The base class's theme styles are not inherited, so a look has to be set in the
// constructor.
constexpr lv_obj_class_t indicator_class(const char* name, uint32_t size,
                                         void (*constructor)(const lv_obj_class_t*, lv_obj_t*)) {
    return lv_obj_class_t{
        .base_class = &widget_lvgl_class,
        .constructor_cb = constructor,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = LV_PCT(100),
        .height_def = LV_SIZE_CONTENT,
        .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

// Returns its argument so that the null check fits inside an expression and runs before any member
// is reached.
template <typename T>
T* checked(T* indicator) {
    vexo_check(indicator != nullptr);
    return indicator;
}

} // namespace

// The base has to stay the first member: LVGL hands the constructor a plain object pointer, which
// is cast to this struct. The state is the one last shown and lets set_state skip repeats.
struct BleStatusIndicator {
    Widget base;
    lv_obj_t* image;
    BleStatusIndicatorState state;
};

// The image and state members carry the same names as in BleStatusIndicator because the shared
// templates reach them by name.
struct WifiStatusIndicator {
    Widget base;
    lv_obj_t* image;
    WifiStatusIndicatorState state;
};

// Both images exist all the time; setting the volume hides one and shows the other.
struct AudioStatusIndicator {
    Widget base;
    lv_obj_t* sound_on;
    lv_obj_t* sound_off;
};

// Keeps no state of its own: whether the widget is hidden is the state.
struct UsbStatusIndicator {
    Widget base;
    lv_obj_t* image;
};

// The gauge and label are stacked in the widget, the bar and error image lie inside the gauge, and
// the charging image lies inside the bar. Hiding the bar therefore hides the charging image too.
struct BatteryStatusIndicator {
    Widget base;
    lv_obj_t* gauge;
    lv_obj_t* bar;
    lv_obj_t* charging;
    lv_obj_t* error;
    lv_obj_t* label;
};

namespace {

// Leaves the indicator in state 0 and hidden, which is what set_state takes that state to look
// like. Setting state 0 first thing therefore returns early and is still right.
template <typename T>
void state_indicator_constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* indicator = reinterpret_cast<T*>(obj);
    indicator->image = centred_image(obj, nullptr);
    indicator->state = {};
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

template <typename T, typename State, size_t Count>
void set_state(T* indicator, State state, const StateImages<Count>& images) {
    // The cast turns a negative value into a huge one, so a single comparison guards both ends of
    // the table: with four paths, 3 passes while 4 and -1 stop the system.
    vexo_check(static_cast<unsigned>(state) < Count);
    if (state == indicator->state) {
        return;
    }
    indicator->state = state;
    lv_obj_t* obj = &indicator->base.base;
    // A state without an image hides the whole widget rather than just the picture, so the layout
    // closes the gap. The old source stays set and is replaced before the widget is shown again.
    if (images.paths[state] == nullptr) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_image_set_src(indicator->image, images.paths[state]);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// Starts with the sound-on image showing. Both images are aligned to the same spot, so exactly one
// of them should be visible.
void audio_constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* indicator = reinterpret_cast<AudioStatusIndicator*>(obj);
    indicator->sound_on = centred_image(obj, STATUS_BAR_IMAGES "sound_on_8x8.image");
    indicator->sound_off = centred_image(obj, STATUS_BAR_IMAGES "sound_off_8x8.image");
    lv_obj_add_flag(indicator->sound_off, LV_OBJ_FLAG_HIDDEN);
}

// Hidden until the first call that reports a connection.
void usb_constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    reinterpret_cast<UsbStatusIndicator*>(obj)->image = centred_image(obj, STATUS_BAR_IMAGES "usb_8x12.image");
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void battery_constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* indicator = reinterpret_cast<BatteryStatusIndicator*>(obj);
    // Stacks the gauge above the figure, both centred across the column.
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    indicator->gauge = lv_image_create(obj);
    lv_image_set_src(indicator->gauge, STATUS_BAR_IMAGES "battery_8x18.image");

    // The bar fills the gauge's inside: the padding keeps it off the outline and the terminal.
    indicator->bar = lv_bar_create(indicator->gauge);
    // The same size as the gauge image. Taking off the padding below leaves 4 by 13 pixels for the
    // fill: 8 - 2 - 2 across and 18 - 3 - 2 down. As it is taller than wide, LVGL fills it from
    // the bottom up.
    lv_obj_set_size(indicator->bar, 8, 18);
    lv_bar_set_range(indicator->bar, 0, 100);
    // The bar's own background stays clear so that the gauge image shows through behind the fill.
    lv_obj_set_style_bg_opa(indicator->bar, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_border_width(indicator->bar, 0, LV_PART_MAIN);
    lv_obj_set_style_radius(indicator->bar, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_top(indicator->bar, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(indicator->bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_left(indicator->bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_right(indicator->bar, 2, LV_PART_MAIN);
    lv_obj_set_style_bg_color(indicator->bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(indicator->bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_radius(indicator->bar, 0, LV_PART_INDICATOR);

    indicator->charging = lv_image_create(indicator->bar);
    lv_image_set_src(indicator->charging, STATUS_BAR_IMAGES "battery_charging_4x7.image");
    lv_obj_center(indicator->charging);
    lv_obj_add_flag(indicator->charging, LV_OBJ_FLAG_HIDDEN);

    // A child of the gauge and not of the bar, because it has to stay visible while the bar is
    // hidden.
    indicator->error = lv_image_create(indicator->gauge);
    lv_image_set_src(indicator->error, STATUS_BAR_IMAGES "battery_error_2x9.image");
    lv_obj_center(indicator->error);
    lv_obj_add_flag(indicator->error, LV_OBJ_FLAG_HIDDEN);

    indicator->label = lv_label_create(obj);
    lv_obj_set_style_margin_top(indicator->label, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_left(indicator->label, 1, LV_PART_MAIN);
    lv_obj_set_style_text_font(indicator->label, lv_theme_get_font_small(obj), LV_PART_MAIN);
    lv_obj_set_style_text_color(indicator->label, lv_color_white(), LV_PART_MAIN);
    // No figure until the power service has measured the battery: a "0" would read as empty.
    lv_label_set_text(indicator->label, "");
}

// LVGL objects keep a pointer to their class, so these descriptions have to live as long as any
// indicator and are not built on the stack.
const lv_obj_class_t ble_class = indicator_class("widget-ble-state-indicator", sizeof(BleStatusIndicator),
                                                 state_indicator_constructor<BleStatusIndicator>);
const lv_obj_class_t wifi_class = indicator_class("widget-wifi-state-indicator", sizeof(WifiStatusIndicator),
                                                  state_indicator_constructor<WifiStatusIndicator>);
const lv_obj_class_t audio_class =
    indicator_class("widget-audio-state-indicator", sizeof(AudioStatusIndicator), audio_constructor);
const lv_obj_class_t usb_class =
    indicator_class("widget-usb-state-indicator", sizeof(UsbStatusIndicator), usb_constructor);
const lv_obj_class_t battery_class =
    indicator_class("widget-battery-state-indicator", sizeof(BatteryStatusIndicator), battery_constructor);

} // namespace

extern "C" {

// The new indicator is hidden and takes no room in the column until it gets a state that has an
// image.
BleStatusIndicator* ble_status_indicator_alloc(Widget* parent) {
    return widget_create<BleStatusIndicator>(&ble_class, parent);
}

// Deletes the LVGL object together with its images. The indicator is that same object, so there is
// no separate memory to free and the pointer is dead afterwards.
void ble_status_indicator_free(BleStatusIndicator* indicator) {
    lv_obj_delete(&checked(indicator)->base.base);
}

// The base is the struct's first member, so this is the same object seen as a plain widget for the
// general widget calls.
Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator) {
    return &checked(indicator)->base;
}

void ble_status_indicator_set_state(BleStatusIndicator* indicator, BleStatusIndicatorState state) {
    set_state(checked(indicator), state, kBleImages);
}

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent) {
    return widget_create<WifiStatusIndicator>(&wifi_class, parent);
}

void wifi_status_indicator_free(WifiStatusIndicator* indicator) {
    lv_obj_delete(&checked(indicator)->base.base);
}

Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator) {
    return &checked(indicator)->base;
}

// Goes through the same template as Bluetooth LE, with its own table: state 1 shows the
// disconnected image and state 3 the plain Wi-Fi one.
void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state) {
    set_state(checked(indicator), state, kWifiImages);
}

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent) {
    return widget_create<AudioStatusIndicator>(&audio_class, parent);
}

void audio_status_indicator_free(AudioStatusIndicator* indicator) {
    lv_obj_delete(&checked(indicator)->base.base);
}

Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator) {
    return &checked(indicator)->base;
}

// Anything above zero counts as on, so 0.01 shows the sound-on image. Zero, a negative value or
// NaN shows sound-off, as the comparison is then false.
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume) {
    checked(indicator);
    const bool on = volume > 0.0f;
    // The last argument says whether the flag is set, so each image is given the condition under
    // which it is hidden.
    lv_obj_update_flag(indicator->sound_on, LV_OBJ_FLAG_HIDDEN, !on);
    lv_obj_update_flag(indicator->sound_off, LV_OBJ_FLAG_HIDDEN, on);
}

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent) {
    return widget_create<UsbStatusIndicator>(&usb_class, parent);
}

void usb_status_indicator_free(UsbStatusIndicator* indicator) {
    lv_obj_delete(&checked(indicator)->base.base);
}

Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator) {
    return &checked(indicator)->base;
}

// Hides or shows the whole widget. LVGL's flex layout skips hidden children, so an unplugged cable
// leaves no gap.
void usb_status_indicator_set_connected(UsbStatusIndicator* indicator, bool connected) {
    lv_obj_update_flag(&checked(indicator)->base.base, LV_OBJ_FLAG_HIDDEN, !connected);
}

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent) {
    return widget_create<BatteryStatusIndicator>(&battery_class, parent);
}

void battery_status_indicator_free(BatteryStatusIndicator* indicator) {
    lv_obj_delete(&checked(indicator)->base.base);
}

// The column uses this to take the battery out of the layout and hold it to the bottom edge.
Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator) {
    return &checked(indicator)->base;
}

void battery_status_indicator_set_charge(BatteryStatusIndicator* indicator, uint8_t charge) {
    checked(indicator);
    // The range matters for the text below as well as for the bar: "100" with its terminator fills
    // the four bytes exactly.
    vexo_check(charge <= 100);
    lv_bar_set_value(indicator->bar, charge, LV_ANIM_OFF);
    char text[4];
    snprintf(text, sizeof(text), "%u", static_cast<unsigned>(charge));
    // LVGL copies the text into the label, so the local buffer may go out of scope.
    lv_label_set_text(indicator->label, text);
}

// Leaves the charge as it is. During an error the image stays out of sight with the bar, but the
// flag is kept and takes effect once the bar is back.
void battery_status_indicator_set_charging(BatteryStatusIndicator* indicator, bool charging) {
    lv_obj_update_flag(checked(indicator)->charging, LV_OBJ_FLAG_HIDDEN, !charging);
}

// Swaps the bar for the error image inside the gauge. The figure underneath is left alone, and the
// bar keeps its value for when the error is cleared.
void battery_status_indicator_set_error(BatteryStatusIndicator* indicator, bool error) {
    checked(indicator);
    lv_obj_update_flag(indicator->bar, LV_OBJ_FLAG_HIDDEN, error);
    lv_obj_update_flag(indicator->error, LV_OBJ_FLAG_HIDDEN, !error);
}

} // extern "C"
