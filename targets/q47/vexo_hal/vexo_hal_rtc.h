#pragma once

/*
 * Real-time clock: UTC calendar time with millisecond reading (1/256 s steps) that survives
 * resets, from the 32.768 kHz crystal of the backup domain.
 *
 * The first start after the backup domain was lost (on the host: the board folder's backup RAM
 * file deleted or foreign) finds the set marker missing and starts the clock at
 * 2026-01-01 00:00:00.000. On the host the calendar is the host's real-time clock plus an offset
 * kept in the backup RAM file; setting the device's time moves only that offset.
 *
 * It offers no cached time for interrupts and no alarms. The time service owns setting the
 * clock; any thread may read it.
 */

#include <datetime.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Value of backup register 0 once the clock has been set. */
#define VEXO_HAL_RTC_SET_MARKER 4337u

/** Before the kernel, from vexo_hal_init_early: starts the crystal and selects it as the clock's
 * source when it is not already (which resets the backup domain), then enables the clock. */
void vexo_hal_rtc_init_early(void);
/** Does nothing: the clock keeps running for the next image. */
void vexo_hal_rtc_deinit_early(void);
/** In "Init": sets the prescalers (127, 255; 24-hour format), logs "Init OK" (tag "VexoHalRtc")
 * and, when the set marker is missing, writes it and sets 2026-01-01 00:00:00.000. */
void vexo_hal_rtc_init(void);

/** The current UTC time. Thread context only (an interrupt or a critical section stops the
 * system). Yields while the shadow registers catch up (about 61 µs); when they do not within
 * 1 s the system stops with "RTC sync timeout: RS flag not set in time". */
DateTimeMs vexo_hal_rtc_get_datetime(void);
/** True when the calendar registers can hold `datetime`: years 2000 to 2099, a day that exists
 * in its month, time fields in range, millis 0..999. Whoever sets the clock from outside input
 * (a command, a route, a time server) asks first and refuses the rest. Any context; NULL stops
 * the system. */
bool vexo_hal_rtc_can_hold(const DateTimeMs* datetime);
/** Sets the clock to `datetime` (what vexo_hal_rtc_can_hold accepts; NULL or anything else
 * stops the system). Thread context only; runs in one critical section of well
 * under a millisecond. The sub-second position follows `millis` to within one 1/256 s step. */
void vexo_hal_rtc_set_datetime(const DateTimeMs* datetime);
/** Seconds since 1970-01-01 00:00:00 UTC; as vexo_hal_rtc_get_datetime. */
uint32_t vexo_hal_rtc_get_timestamp(void);
/** Milliseconds since 1970-01-01 00:00:00 UTC; as vexo_hal_rtc_get_datetime. */
uint64_t vexo_hal_rtc_get_timestamp_ms(void);

#ifdef __cplusplus
}
#endif
