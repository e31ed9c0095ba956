#pragma once

/*
 * The toolkit's global lock. It is not recursive: a thread that holds it and takes it again is a
 * programming error that stops the program. lv_timer_handler() takes it itself.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the lock, waiting as long as needed. Any thread but one that holds it already. */
void lv_lock(void);

/* Takes the lock only if it is free at once: LV_RESULT_OK when taken, else LV_RESULT_INVALID. */
lv_result_t lv_lock_isr(void);

/*
 * Takes the lock, waiting at most `timeout_ms` milliseconds: LV_RESULT_OK when taken, else
 * LV_RESULT_INVALID. Not in LVGL 9's API: it is this firmware's addition for threads that must
 * drop work rather than wait for the GUI (on LVGL itself it is lv_lock_isr() retried until the
 * time is up).
 */
lv_result_t lv_lock_timeout(uint32_t timeout_ms);

/* Releases the lock taken by the calling thread. */
void lv_unlock(void);

#ifdef __cplusplus
}
#endif
