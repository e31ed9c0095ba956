#pragma once

/*
 * The toolkit's build settings, fixed for this firmware. They carry the names of LVGL's
 * configuration so that code written against LVGL reads the same values.
 */

#define LV_COLOR_DEPTH 24
#define LV_DPI_DEF 130
#define LV_DEF_REFR_PERIOD 33
#define LV_INV_BUF_SIZE 32

#define LV_OS_NONE 0
#define LV_OS_PTHREAD 1
#define LV_OS_CUSTOM 255
/* The software renderer draws in a thread of its own ("swdraw"). Only the speed comparison with
 * LVGL's own figures, taken without an OS, builds the renderer with LV_OS_NONE. */
#ifndef LV_USE_OS
#define LV_USE_OS LV_OS_PTHREAD
#endif
#define LV_DRAW_THREAD_STACK_SIZE 4096
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH

#define LV_USE_FLEX 1
#define LV_USE_FLOAT 0
#define LV_DRAW_SW_COMPLEX 1
#define LV_USE_DRAW_SW 1
#define LV_DRAW_BUF_STRIDE_ALIGN 1
#define LV_DRAW_BUF_ALIGN 4
#define LV_COLOR_MIX_ROUND_OFS 0

#define LV_USE_FONT_PLACEHOLDER 1
#define LV_TXT_ENC_UTF8 1
#define LV_TXT_BREAK_CHARS " ,.;:-_)]}"
#define LV_TXT_LINE_BREAK_LONG_LEN 0
#define LV_TXT_LINE_BREAK_LONG_PRE_MIN_LEN 3
#define LV_TXT_LINE_BREAK_LONG_POST_MIN_LEN 3
#define LV_TXT_COLOR_CMD "#"

#define LV_LABEL_TEXT_SELECTION 0
#define LV_LABEL_LONG_TXT_HINT 0
#define LV_LABEL_WAIT_CHAR_COUNT 3

#define LV_SCROLL_ANIM_SPEED_MIN 200 /* ms */
#define LV_SCROLL_ANIM_SPEED_MAX 400 /* ms */

#define LV_USE_SPAN 1
#define LV_SPAN_SNIPPET_STACK_SIZE 64

#define LV_USE_QRCODE 1
#define LV_USE_RLE 1
#define LV_USE_LODEPNG 0
#define LV_USE_LIBPNG 1
#define LV_BIN_DECODER_RAM_LOAD 1

/* Files read whole and decoded images are limited to what the device's heap can spare. */
#define LV_FS_MAX_FILE_LOAD (256u * 1024u)
#define LV_IMAGE_MAX_SIDE 1024
/* Decoded image files kept for the next frames (bytes); images in use are kept beyond it. */
#define LV_IMAGE_CACHE_SIZE (96u * 1024u)
