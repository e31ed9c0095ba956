#include "storage_private.h"

#include "vexo_hal_rtc.h"

#include <core/kernel.h>

// Reading the calendar waits for its shadow registers to take it afresh, up to about 61 µs after
// the previous reading, which a burst of small writes would pay on every request. A stamp has
// whole seconds, so one reading serves every stamp of the same tick. Only the service's thread
// stamps once it runs.
uint32_t storage_clock_now() {
    static bool read_once = false;
    static uint32_t read_at_tick = 0;
    static uint32_t seconds = 0;
    const uint32_t tick = vexo_get_tick();
    if (!read_once || tick != read_at_tick) {
        seconds = vexo_hal_rtc_get_timestamp();
        read_at_tick = tick;
        read_once = true;
    }
    return seconds;
}
