#pragma once

/*
 * Random numbers from the true random number generator, and the seed of the C library's
 * pseudo-random generator. On the host the generator's words come from the host's getrandom.
 *
 * One thread uses the generator at a time: vexo_hal_random_get and vexo_hal_random_fill_buf take
 * its mutex and may block while another thread holds it. Thread context only, after
 * vexo_hal_random_init; nothing here is for interrupts.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** In "Init": clocks the generator, creates its mutex and seeds srand with one random word. */
void vexo_hal_random_init(void);

/** One random word. */
uint32_t vexo_hal_random_get(void);
/** Fills `len` bytes of `buf`, four per word of the generator (the last word gives only the
 * bytes still missing). NULL or a length of 0 stops the system. */
void vexo_hal_random_fill_buf(uint8_t* buf, uint32_t len);

/** Takes the generator's mutex (without limit) and switches it on; vexo_hal_random_disable
 * switches it off and gives the mutex back. Between the two, vexo_hal_random_read_rng reads
 * words. */
void vexo_hal_random_enable(void);
void vexo_hal_random_disable(void);
/** The next word. A seed error is handled here (its twelve words discarded) without reporting;
 * the caller only sees a later word. */
uint32_t vexo_hal_random_read_rng(void);

#ifdef __cplusplus
}
#endif
