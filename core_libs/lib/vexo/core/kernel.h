#pragma once

/*
 * Critical sections, kernel state, the tick and delays, on top of the host kernel layer.
 *
 * "Interrupt context" throughout the runtime means: running in an interrupt handler, or, once the
 * scheduler has started, running with interrupts masked. Before the scheduler starts, masked
 * interrupts do not count, so start-up code may mask freely.
 *
 * Nothing here allocates or owns state; every function may be called from any thread unless it
 * says otherwise. Misuse stops the system through the crash routine (core/check.h).
 */

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What entering a critical section did, to be undone by __vexo_critical_exit. */
typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __VexoCriticalInfo;

/** Enters a critical section: no interrupt handler runs until the matching exit. In interrupt
 * context it nests on the interrupt lock, with the scheduler running it enters the kernel's
 * nesting critical section, before that it masks interrupts. Any context, also before the
 * kernel starts. Must not block inside. */
__VexoCriticalInfo __vexo_critical_enter(void);
/** Undoes exactly what the matching enter did. */
void __vexo_critical_exit(__VexoCriticalInfo info);

/** Connects the kernel's assert hook to the crash routine ("FreeRTOS Assert"). Called once by
 * the runtime's initialisation before the kernel starts; calling it again changes nothing. */
void vexo_kernel_init(void);

/** True in interrupt context as defined above. Any context. */
bool vexo_kernel_is_irq_or_masked(void);
/** True while the scheduler runs: false before it starts and in a thread that holds a scheduler
 * suspension. Any context. */
bool vexo_kernel_is_running(void);
/** 1000: one tick is 1 ms. */
uint32_t vexo_kernel_get_tick_frequency(void);

/** Tick count (1 ms, wraps at 32 bits). Any context. */
uint32_t vexo_get_tick(void);
/** Milliseconds to ticks: the identity at 1000 Hz. */
uint32_t vexo_ms_to_ticks(uint32_t milliseconds);

/** Blocks the calling thread for `ticks` ticks; 0 yields. Crash in interrupt context or from the
 * kernel's idle task. */
void vexo_delay_tick(uint32_t ticks);
/** Waits at least `milliseconds` whole milliseconds. From a thread with the scheduler running it
 * blocks milliseconds + 1 ticks (0 yields; 0xFFFFFFFE and 0xFFFFFFFF block exactly that many
 * ticks); in interrupt context or while the scheduler does not run it spins instead. */
void vexo_delay_ms(uint32_t milliseconds);
/** Spins for `microseconds`. Any context. */
void vexo_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
