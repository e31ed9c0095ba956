#pragma once

/*
 * Debug in low-power modes: whether the debugger stays attached in Stop and Standby. The host
 * keeps the two bits only; the boot record's debug flag sets them at start-up. Any context.
 */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void vexo_hal_debug_enable(void);
void vexo_hal_debug_disable(void);
/** True when both the debug-in-Stop and debug-in-Standby bits are set. */
bool vexo_hal_debug_is_enabled(void);

#ifdef __cplusplus
}
#endif
