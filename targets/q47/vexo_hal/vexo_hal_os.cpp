#include "vexo_hal_os.h"

#include "vexo_hal_power.h"

#include <core/log.h>
#include <kernel/kernel.h>

namespace {

// The idle task's wait-for-interrupt: the host's idle task already sleeps between its wake-ups,
// so a permitted sleep needs nothing more, and a forbidden one must not add any.
void idle_hook() {
    (void)vexo_hal_power_sleep_available();
}

} // namespace

extern "C" {

void vexo_hal_os_init(void) {
    KernelHooks hooks{};
    hooks.idle_hook = idle_hook;
    kernel_set_hooks(&hooks);
    VEXO_LOG_I("VexoHalOs", "Init OK");
}

void vexo_hal_os_tick(void) {
}

} // extern "C"
