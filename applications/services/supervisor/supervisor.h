#pragma once

/*
 * The supervisor ("Supervisor", services table): watches what makes the device unusable or unsafe
 * (no battery, a critical or low battery, missing or damaged card partitions, a failed
 * co-processor link) and shows the most important of these as a full-screen warning on the System
 * layer of both displays. Some warnings lock input; the partition warnings format the card on Ok
 * and reboot. It powers the device off when the battery stays critical for 30 s, reboots it on a
 * serious link error, and turns Back+Start held for 1 s into a storage shutdown, so that the reset
 * the held keys lead to finds every file synced.
 *
 * It publishes no record and offers no functions: its inputs are the power events, the link's
 * status, the raw key events and the System layer's input. Its own thread runs every decision.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The service thread's entry (services table). Never returns. */
int32_t supervisor_start(void* context);

#ifdef __cplusplus
}
#endif
