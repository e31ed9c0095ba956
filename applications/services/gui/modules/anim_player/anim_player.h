#pragma once

/*
 * AnimPlayer: a widget that plays an animation file (".anim") from the card on a canvas, one
 * decoded frame per tick of a toolkit timer at the file's rate, looping its "default" section
 * until told otherwise. A file that cannot be opened shows the 9 x 9 load-error picture. A frame
 * that cannot be read or decoded stops the player for good on the last good picture (the
 * load-error picture when there was none): the file is dropped as if it had not loaded, so that
 * no later start or section retries it.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle or required argument
 * stops the system.
 */

#include <anim_file.h>
#include <widget.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimPlayer AnimPlayer;

/** Called in the GUI thread after every tick with what the tick decoded. */
typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, const AnimFileFrameInfo* info, void* context);

/** Class "widget-anim-play", sized to its content. */
extern const lv_obj_class_t anim_player_class;
AnimPlayer* anim_player_alloc(Widget* parent);
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);

/** Plays `path` (its "default" section, looping). The path already loaded changes nothing and
 * answers whether it is playing; NULL unloads. False when the file cannot be loaded: the
 * load-error picture shows, and the same path is not tried again until another is set. */
bool anim_player_set_source(AnimPlayer* player, const char* path);
/** Selects a section of the loaded file (anim_file_set_section); false without a file or when
 * the file has no such section. */
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name);
/** Resumes the timer with a frame due at once; false without a file. */
bool anim_player_start(AnimPlayer* player);
/** Pauses on the frame shown; false without a file. */
bool anim_player_pause(AnimPlayer* player);
/** Sets the frame callback; NULL with a NULL context clears it. */
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context);

#ifdef __cplusplus
}
#endif
