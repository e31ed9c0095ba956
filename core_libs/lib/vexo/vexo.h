#pragma once

/*
 * Runtime start: what `main` does around the kernel before any service exists.
 *
 * vexo_init prepares the runtime (scrub queue, log, record registry) before the kernel starts;
 * vexo_run starts the kernel and keeps the calling thread until the kernel stops, which on the
 * device never happens; vexo_background is the body of "Init" once start-up is done: it retires
 * finished threads for ever.
 *
 * It does not create "Init", launch services or touch hardware: that is the firmware's start-up
 * (targets/q47/src/main). Misuse stops the system (core/check.h).
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the scrub queue, initialises the log (level Info, no handlers) and the record
 * registry. Once, from `main`, before the kernel starts; crash in interrupt context or once the
 * scheduler runs. */
void vexo_init(void);

/** Starts the scheduler: threads started before this call begin to run. Returns only when the
 * kernel stops. From `main`, once; crash in interrupt context or once the scheduler runs. */
void vexo_run(void);

/** Retires finished threads for ever (deletes their tasks, moves them to Stopped and runs their
 * state callbacks here). Never returns. From "Init" only. */
__attribute__((noreturn)) void vexo_background(void);

#ifdef __cplusplus
}
#endif
