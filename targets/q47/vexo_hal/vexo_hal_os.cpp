#include "vexo_hal_os.h"

#include <core/log.h>
#include <kernel/kernel.h>

extern "C" {

// No idle hook: the device's idle hook only waits for an interrupt, and the host's idle task
// already sleeps until there is work. A hook would make it wake every 100 ms to do nothing.
void vexo_hal_os_init(void) {
    VEXO_LOG_I("VexoHalOs", "Init OK");
}

void vexo_hal_os_tick(void) {
}

} // extern "C"
