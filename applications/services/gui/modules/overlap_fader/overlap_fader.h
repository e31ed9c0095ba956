#pragma once

/*
 * OverlapFader: a black gradient strip placed just outside one side of a target widget, fading
 * out away from it, so content scrolled past the target's edge fades instead of being cut. It
 * floats outside layouts and follows the target once the target's layout has run.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle or target stops the
 * system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverlapFader OverlapFader;

typedef enum {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
    OverlapFaderSidesCount = 4,
} OverlapFaderSide;

/** Class "overlap-fader", 100 % x 100 % until sized. */
extern const lv_obj_class_t overlap_fader_class;
OverlapFader* overlap_fader_alloc(Widget* parent);
void overlap_fader_free(OverlapFader* fader);
Widget* overlap_fader_get_base(OverlapFader* fader);

/** Places the fader outside `side` of `target`, and again once after the layout of the
 * target's nearest ancestor with a layout changes. */
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);

#ifdef __cplusplus
}
#endif
