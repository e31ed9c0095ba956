#pragma once

/*
 * The kernel's tick and idle hooks. On the host the kernel counts its tick from the monotonic
 * clock, so the system-tick handler has nothing to drive; the idle hook sleeps only when no
 * insomnia request stands (vexo_hal_power.h) and never suppresses ticks.
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Installs the idle hook and logs "Init OK" (tag "VexoHalOs"). Before the kernel starts. */
void vexo_hal_os_init(void);
/** The system-tick handler's work: nothing before the scheduler runs, and nothing on the host
 * afterwards either (the kernel's tick is the monotonic clock). Interrupt context. */
void vexo_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
