// AnimTitleCard: icon and title in a centred row, bobbing with a one-shot wave drawn over them
// additively.

#include "anim_title_card_private.h"

#include <anim_player_private.h>

#include <core/check.h>

#include <core/log.h>

// Lays out an icon player and a title label in a row and covers them with a second player that
// holds the wave. Running the background shows the wave and plays it once. Each of its good frames
// calls back into the card, which looks up an offset by frame index and shifts icon and title
// together. The frame that reports the end hides the wave again. The icon's own animation runs
// separately, by section name.
#define TAG "AnimTitleCard"

// Vertical shift in pixels for each frame of the wave, positive being down: frames 6 and 7 push
// icon and title down by 2, frames 12 to 23 leave them in place.
const int32_t anim_title_card_offsets[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};

namespace {

// A label under its own class name. A default width or height of 0 makes the toolkit take the base
// class's value, so the label's own sizing still applies.
const lv_obj_class_t title_label_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "anim-title-card-label",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

AnimTitleCard* as_card(lv_obj_t* obj) {
    return reinterpret_cast<AnimTitleCard*>(obj);
}

void on_background_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    // The player has already dropped the wave's file by now; icon and title keep their last
    // offset.
    if (info->flags & AnimFileFrameFlagError) {
        return;
    }
    const size_t count = sizeof(anim_title_card_offsets) / sizeof(anim_title_card_offsets[0]);
    // Frames past the table's 30 entries use 0, so a longer wave never reads beyond it.
    const int32_t offset = info->index < count ? anim_title_card_offsets[info->index] : 0;
    // Translation moves what is drawn after the layout is done, so the row is not arranged anew;
    // the same offset on both keeps icon and title in line.
    lv_obj_set_style_translate_y(card->title_label, offset, LV_PART_MAIN);
    lv_obj_set_style_translate_y(&card->icon_anim->base.base, offset, LV_PART_MAIN);
    if (info->flags & AnimFileFrameFlagFinished) {
        widget_set_visible(anim_player_get_base(player), false);
        anim_player_pause(player);
    }
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    AnimTitleCard* card = as_card(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    // Creation order counts twice: the row places the icon before the title, and later siblings
    // draw on top, so the wave made last covers both.
    card->icon_anim = anim_player_alloc(&card->base);

    card->title_label = widget_create_object(&title_label_class, obj);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(card->title_label, "");

    card->background_anim = anim_player_alloc(&card->base);
    Widget* background = anim_player_get_base(card->background_anim);
    // Keeps the wave out of the row, where it would otherwise take up space beside the title.
    widget_set_ignore_layout(background, true);
    widget_set_visible(background, false);
    widget_set_blend_mode(background, WidgetBlendModeAdditive);
    anim_player_set_source(card->background_anim, ANIM_TITLE_CARD_WAVE_PATH);
    // Loading has started the player, so it is stopped here before its first tick, until the card
    // is asked to run the wave.
    anim_player_pause(card->background_anim);
    anim_player_set_frame_callback(card->background_anim, on_background_frame, card);
}

} // namespace

const lv_obj_class_t anim_title_card_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimTitleCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    return widget_create<AnimTitleCard>(&anim_title_card_class, parent);
}

void anim_title_card_free(AnimTitleCard* card) {
    vexo_check(card != nullptr);
    // The icon, label and wave are children of the card and go with it; each player's own
    // destructor releases its file and timer.
    lv_obj_delete(&card->base.base);
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    vexo_check(card != nullptr);
    return &card->base;
}

void anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    vexo_check(card != nullptr && path != nullptr);
    anim_player_set_source(card->icon_anim, path);
    anim_player_pause(card->icon_anim);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* text) {
    vexo_check(card != nullptr && text != nullptr);
    lv_label_set_text(card->title_label, text);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    vexo_check(card != nullptr);
    widget_set_visible(anim_player_get_base(card->background_anim), true);
    // Selecting the section without the loop flag replaces the loop chosen on loading. The wave
    // can then finish, and the frame callback hides it.
    if (!anim_player_set_section(card->background_anim, AnimFilePlayFlagNone, "default")) {
        VEXO_LOG_E(TAG, "failed to reset icon animation");
    }
    anim_player_start(card->background_anim);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section) {
    vexo_check(card != nullptr && section != nullptr);
    // Also fails when no icon is loaded; the start below then returns false and does nothing.
    if (!anim_player_set_section(card->icon_anim, AnimFilePlayFlagNone, section)) {
        VEXO_LOG_E(TAG, "icon doesn't have \"%s\" section", section);
    }
    anim_player_start(card->icon_anim);
}
