#pragma once

/*
 * Canvas: pixels drawn by the caller into an RGB888 buffer the Canvas owns, shown at its own size.
 * Pixels and lines are written straight into the buffer and appear at the next redraw of the
 * Canvas (canvas_draw_end, or any invalidation); rectangles go through the toolkit's drawing
 * layer, so they are drawn only between canvas_draw_begin and canvas_draw_end.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle stops the system.
 */

#include <toolbox/color.h>
#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

/** A `width` x `height` canvas, all black; a side of 0 stops the system. The buffer comes from the
 * heap (3 bytes a pixel). Line and fill colours start white and opaque, the line 1 pixel wide. */
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
/** Deletes the Canvas and its buffer. */
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

/** Colour from r, g, b; opacity from a. */
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);

/** Sets every pixel of the buffer to zero (black). */
void canvas_clear(Canvas* canvas);
/** Sets every pixel to the fill colour at the fill opacity. */
void canvas_fill(Canvas* canvas);
/** Writes one opaque pixel; a pixel outside the canvas is ignored. Not redrawn by itself. */
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
/** A line in the line colour from (x1, y1) to (x2, y2), both ends included, one pixel wide,
 * clipped to the canvas. Not redrawn by itself. */
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/** Opens a drawing session; sessions nest, the outermost one does the work. */
void canvas_draw_begin(Canvas* canvas);
/** Closes a session; the outermost end draws what was queued and redraws the Canvas. An end
 * without a begin stops the system. */
void canvas_draw_end(Canvas* canvas);
/** A rectangle with its top-left corner at (x, y): a border in the line colour, width and opacity
 * and, when `fill`, a background in the fill colour and opacity. Only inside a drawing session;
 * outside one the system stops. */
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);

#ifdef __cplusplus
}
#endif
