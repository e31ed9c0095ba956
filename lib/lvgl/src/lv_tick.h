#pragma once

/*
 * The time base. The embedder either reports elapsed time with lv_tick_inc() (from any thread or
 * an interrupt) or hands over a clock with lv_tick_set_cb(); tests drive time either way.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

/* Adds `tick_period` milliseconds to the toolkit's own clock. Any thread or interrupt; never blocks. */
void lv_tick_inc(uint32_t tick_period);

/* Milliseconds: the callback's value when one is set, else the sum of lv_tick_inc() calls. */
uint32_t lv_tick_get(void);

/* Milliseconds since `prev_tick`, across the 32-bit wrap. */
uint32_t lv_tick_elaps(uint32_t prev_tick);

/* Uses `cb` as the clock from now on; NULL goes back to lv_tick_inc(). */
void lv_tick_set_cb(lv_tick_get_cb_t cb);

/* The function lv_delay_ms() calls; NULL waits on the tick instead. */
void lv_delay_set_cb(lv_delay_cb_t cb);

/* Blocks the calling thread for `ms` milliseconds. */
void lv_delay_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif
