#pragma once

/*
 * The firmware's graphics toolkit: the part of the LVGL 9.4 C API that the GUI code uses, with
 * LVGL's names, types, values and behaviour, so that GUI code reads, builds and behaves as it
 * would against the real library. Objects and classes, styles and themes, flex layout,
 * scrolling, focus groups, timers, animations, displays with their layers, the software renderer,
 * fonts, text, labels, span groups, images, bars, canvases and QR codes.
 *
 * Threads: the toolkit is not thread safe. The thread that runs lv_timer_handler() owns every
 * object; any other thread holds lv_lock() around every call. Timer, animation and event
 * callbacks run inside lv_timer_handler() with the lock held and must not take it again. The
 * software renderer draws in a thread of its own ("swdraw") while the caller waits.
 *
 * Misuse (a null object where one is required, a call before lv_init()) stops the program with a
 * message; failures that input causes (a missing file, too little memory for an image or a font)
 * are returned as LVGL returns them.
 */

#include "src/lv_version.h"
#include "src/lv_types.h"
#include "src/lv_area.h"
#include "src/lv_color.h"
#include "src/lv_math.h"
#include "src/lv_mem.h"
#include "src/lv_init.h"
#include "src/lv_tick.h"
#include "src/lv_os.h"
#include "src/lv_log.h"
#include "src/lv_timer.h"
#include "src/lv_anim.h"
#include "src/lv_anim_timeline.h"
#include "src/lv_event.h"
#include "src/lv_style.h"
#include "src/lv_obj.h"
#include "src/lv_obj_style.h"
#include "src/lv_obj_pos.h"
#include "src/lv_obj_scroll.h"
#include "src/lv_obj_draw.h"
#include "src/lv_group.h"
#include "src/lv_draw_buf.h"
#include "src/lv_draw.h"
#include "src/lv_display.h"
#include "src/lv_theme.h"
#include "src/lv_fs.h"
#include "src/lv_font.h"
#include "src/lv_font_fmt_txt.h"
#include "src/lv_text.h"
#include "src/lv_label.h"
#include "src/lv_span.h"
#include "src/lv_bar.h"
#include "src/lv_image_decoder.h"
#include "src/lv_image.h"
#include "src/lv_canvas.h"
#include "src/lv_qrcode.h"
