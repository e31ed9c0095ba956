#pragma once

/*
 * "Ble PER Test": runs the co-processor's Bluetooth LE radio test through its shell with the
 * settings chosen on the back display, and shows the counters the shell reports. A long Start
 * starts or stops the test; a short Back stops it, or leaves when none runs. Leaving reboots the
 * device.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t ble_per_test_app(void* context);

#ifdef __cplusplus
}
#endif
