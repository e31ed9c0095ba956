#pragma once

/*
 * FlexBox: a container sized by its content that lines its children up in a row or a column once
 * a flow is set.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle or an enumeration value
 * out of range stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexBox FlexBox;

typedef enum {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
    FlexBoxFlowMax = 2,
} FlexBoxFlow;

typedef enum {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
    FlexBoxAlignMax = 3,
} FlexBoxAlign;

/** A content-sized container without a layout. */
FlexBox* flex_box_alloc(Widget* parent);
void flex_box_free(FlexBox* flex_box);
Widget* flex_box_get_base(FlexBox* flex_box);

/** Lines the children up in `flow`. */
void flex_box_set_flow(FlexBox* flex_box, FlexBoxFlow flow);
/** Placement along and across the flow. Before flex_box_set_flow the system stops. */
void flex_box_set_align(FlexBox* flex_box, FlexBoxAlign main, FlexBoxAlign cross);
/** Pixels between neighbours. Before flex_box_set_flow the system stops. */
void flex_box_set_spacing(FlexBox* flex_box, int32_t spacing);

#ifdef __cplusplus
}
#endif
