#pragma once

/*
 * TransitionOverlay: hides a change of screen. Shown, it holds a snapshot of the display; started,
 * it fades a colour (or plays a mask animation) over the snapshot up to its peak, drops the
 * snapshot there so the new content shows as the colour or mask goes away, and hides itself at
 * the end. The press effect nudges the snapshot (and one widget) down and back meanwhile.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle or preset stops the
 * system.
 */

#include <toolbox/color.h>
#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TransitionOverlay TransitionOverlay;

typedef enum {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
    TransitionOverlayTypeMax = 2,
} TransitionOverlayType;

typedef enum {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
    TransitionOverlayBlendModeMax = 3,
} TransitionOverlayBlendMode;

typedef enum {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,
    TransitionOverlayEffectMax = 2,
} TransitionOverlayEffect;

typedef struct {
    uint32_t in_ms;
    uint32_t out_ms;
} TransitionOverlayTimings;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    union {
        /** Color: the colour faded in and out. */
        Color color;
        /** Mask: an ".anim" file played over the snapshot (Multiply or Add only). */
        const char* file_path;
    } mask;
} TransitionOverlayPreset;

/** Class "widget-transition-overlay", 100 % x 100 %; starts hidden. */
extern const lv_obj_class_t transition_overlay_class;
TransitionOverlay* transition_overlay_alloc(Widget* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);

/** Keeps a copy of the preset; a Mask preset's file is loaded at once (its path must stay valid
 * while the preset is in use). */
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
/** The widget the press effect moves with the snapshot; NULL for none. */
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
/** Stops what runs, snaps the display and shows the overlay over it. */
void transition_overlay_show(TransitionOverlay* overlay);
/** Runs the transition; nothing while the overlay is hidden. A Mask preset with the Normal blend
 * mode stops the system. */
void transition_overlay_start(TransitionOverlay* overlay);

#ifdef __cplusplus
}
#endif
