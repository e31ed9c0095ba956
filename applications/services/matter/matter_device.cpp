// The service's readings of the device, kept apart so that tests can replace them with their own.

#include "matter_private.h"

#include <vexo_hal_rtc.h>
#include <vexo_hal_version.h>

uint64_t matter_clock_now_ms(void) {
    return vexo_hal_rtc_get_timestamp_ms();
}

uint8_t matter_hardware_version(const char** text) {
    *text = vexo_hal_version_get_hw_version_code();
    return vexo_hal_version_get_hw_version();
}
