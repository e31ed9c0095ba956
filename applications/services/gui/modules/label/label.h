#pragma once

/*
 * Label: a text shown by an inner toolkit label. The Label owns its text, so the toolkit shows it
 * without a copy; fonts come from the font registry by card path and are given back when the
 * font changes or the Label is deleted. A Label sized by content grows with its text; one given a
 * size (or sized by its parent's layout) wraps, cuts or scrolls its text inside that size.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle, a NULL required
 * argument or an enumeration value out of range stops the system.
 */

#include <toolbox/color.h>
#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

/* The toolkit's long modes, same numbers. */
typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

/* The toolkit's text alignments, same numbers. */
typedef enum {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

/** A content-sized Label under `parent`, empty. Opens "font_registry" (blocks until it exists). */
Label* label_alloc(Widget* parent);
/** Deletes the Label; its font goes back to the registry and its text is freed. */
void label_free(Label* label);
Widget* label_get_base(Label* label);

/** Copies `text` into the Label. */
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/** Text colour from r, g, b; text opacity from a. */
void label_set_text_color(Label* label, Color color);
/** "#RRGGBB text#" colours parts of the text when on. */
void label_set_inline_text_color_formatting(Label* label, bool enabled);
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_text_align(Label* label, TextAlign align);
/** What a text too long for the Label does; `duration_ms` is the time of one scroll pass in the
 * scrolling modes (0: the toolkit's own speed). */
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration_ms);
/** The pass duration, in ms, that scrolls the current text (plus a gap of three spaces) at
 * `rate_ppm` pixels per minute. Lays the Label out first. A rate of 0 stops the system. */
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate_ppm);
/** Loads the font at card path `path` through the registry (the built-in font when it cannot be
 * read) and gives the previous one back. Blocks on the card for a font not yet loaded. */
void label_set_font(Label* label, const char* path);

#ifdef __cplusplus
}
#endif
