// The service's one reading of the time, kept apart so that tests can replace it with a clock of
// their own.

#include "kuvo_timer_private.h"

#include <vexo_hal_rtc.h>

int64_t kuvo_timer_clock_now_ms(void) {
    return static_cast<int64_t>(vexo_hal_rtc_get_timestamp_ms());
}
