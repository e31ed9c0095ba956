#pragma once

/*
 * SnapImage: a still copy of its display's current frame, optionally blurred and dimmed, for
 * putting the screen behind a transition or a dialog. The effects work on the front display's
 * RGB888 frames only.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnapImage SnapImage;

typedef enum {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
    SnapImageEffectMax = 2,
} SnapImageEffect;

/** Class "widget-snap-image", sized to its content (the display's size). */
extern const lv_obj_class_t snap_image_class;
SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* snap);
Widget* snap_image_get_base(SnapImage* snap);

/** Strength 0 turns the effect off. Blur runs one 3 x 3 box blur per full 127 of strength;
 * Dim darkens by the strength. An effect out of range stops the system. */
void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength);
/** Copies the display's frame and applies Blur, then Dim. An effect on a display that is not
 * RGB888 stops the system. */
void snap_image_capture_display(SnapImage* snap);

#ifdef __cplusplus
}
#endif
