#pragma once

/*
 * FlexLayout: a container as large as its parent that lines its children up in a row or a
 * column, each child stretched across the flow (full height in a row, full width in a column).
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle or an enumeration value
 * out of range stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexLayout FlexLayout;

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

/* The toolkit's flex alignments, same numbers. */
typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

/** Every child created in it afterwards gets 100 % of its height (row) or width (column). */
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* flex_layout);
Widget* flex_layout_get_base(FlexLayout* flex_layout);

/** Pixels between neighbours. */
void flex_layout_set_spacing(FlexLayout* flex_layout, int32_t spacing);
/** Placement along the flow (`main`), of each child across it (`cross`: Start, End or Center
 * only; anything else stops the system) and of the lines (`track`). */
void flex_layout_set_align(FlexLayout* flex_layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track);
/** The share of free space `child` takes along the flow (0: its own size). A widget that is not a
 * direct child is left alone. */
void flex_layout_set_child_widget_grow(FlexLayout* flex_layout, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif
