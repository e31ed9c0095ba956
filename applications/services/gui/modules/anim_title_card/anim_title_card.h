#pragma once

/*
 * AnimTitleCard: an animated icon and a title in a row, centred both ways, over a wave of light
 * that sweeps the front display once (added to what is shown); the icon and title bob along with
 * the wave.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle or argument stops the
 * system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimTitleCard AnimTitleCard;

#define ANIM_TITLE_CARD_WAVE_PATH "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"

/** Class "widget-anim-title-card", 100 % x 100 %. */
extern const lv_obj_class_t anim_title_card_class;
AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);

/** Loads the icon's animation, paused on its first frame. */
void anim_title_card_set_icon(AnimTitleCard* card, const char* path);
void anim_title_card_set_title(AnimTitleCard* card, const char* text);
/** Plays the wave once from its start. */
void anim_title_card_run_background_anim(AnimTitleCard* card);
/** Plays a section of the icon's file (an error is logged when it has none). */
void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section);

#ifdef __cplusplus
}
#endif
