#pragma once

/*
 * Start and stop of the toolkit. Called by the thread that owns it, before and after every other
 * call.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up the toolkit's record, its lock and its animation timer. Calling it twice does nothing. */
void lv_init(void);

/*
 * Deletes every display with its objects, every timer, animation and group, and releases the
 * lock, so that lv_init() may start afresh. Styles the caller initialised stay the caller's.
 */
void lv_deinit(void);

bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif
