#include "storage_private.h"

#include "vexo_hal_rtc.h"

uint32_t storage_clock_now() {
    return vexo_hal_rtc_get_timestamp();
}
