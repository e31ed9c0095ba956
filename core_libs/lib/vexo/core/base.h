#pragma once

/*
 * Result codes, wait times and flag options shared by every runtime object.
 *
 * Kernel objects (queues, semaphores, mutexes, stream buffers, timers) report the conditions that
 * correct use can meet (full, empty, timed out, not the holder) as a `VexoStatus`; event flags and
 * thread flags return a flag word instead, in which bit 31 marks one of the `VexoFlagError`
 * values. Misuse is never reported here: it stops the system (core/check.h).
 *
 * Plain C types only; any thread, any context.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Result of a kernel-object operation. */
typedef enum {
    VexoStatusOk = 0,
    VexoStatusError = -1,
    VexoStatusErrorTimeout = -2,
    VexoStatusErrorResource = -3,
    VexoStatusErrorParameter = -4,
    VexoStatusErrorNoMemory = -5,
    VexoStatusErrorISR = -6,
    VexoStatusReserved = 0x7FFFFFFF,
} VexoStatus;

/** A wait in ticks of 1 ms; 0 never waits. */
typedef uint32_t VexoWait;

/** Never times out. */
#define VexoWaitForever ((VexoWait)0xFFFFFFFFu)

/** Options of the flag waits; WaitAny and WaitAll exclude each other, NoClear combines with
 * either. */
typedef enum {
    VexoFlagWaitAny = 0x00000000u,
    VexoFlagWaitAll = 0x00000001u,
    VexoFlagNoClear = 0x00000002u,
} VexoFlagOption;

/** A flag word with bit 31 set is one of the errors below, never flags: flag words use bits
 * 0..30 (event flags only 0..23). */
#define VexoFlagError ((uint32_t)0x80000000u)
#define VexoFlagErrorUnknown ((uint32_t)0xFFFFFFFFu)
#define VexoFlagErrorTimeout ((uint32_t)0xFFFFFFFEu)
#define VexoFlagErrorResource ((uint32_t)0xFFFFFFFDu)
#define VexoFlagErrorParameter ((uint32_t)0xFFFFFFFCu)
#define VexoFlagErrorISR ((uint32_t)0xFFFFFFFAu)

#ifdef __cplusplus
}
#endif
