#pragma once

/*
 * PromptOverlay: an invitation to press Start over the front display: a wave of light every three
 * seconds that nudges a target widget as it passes, and a callback between waves. Holding Start
 * presses the target down and stops the waves until it is released.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <anim_player.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PromptOverlay PromptOverlay;

typedef void (*PromptOverlayCallback)(void* context);

/** Class "widget-prompt-overlay", an animation player added onto the display. */
PromptOverlay* prompt_overlay_alloc(Widget* parent);
void prompt_overlay_free(PromptOverlay* overlay);
Widget* prompt_overlay_get_base(PromptOverlay* overlay);

/** The widget the wave nudges; NULL for none. */
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* target);
/** Runs once per wave cycle, between waves. */
void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context);

#ifdef __cplusplus
}
#endif
