#pragma once

/*
 * Resources: the GPIO port clocks and the sixteen external-line interrupts. The pin records
 * themselves are in vexo_hal_gpio.h. Before the kernel starts.
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Clocks of ports A to J on; EXTI lines 0 to 15 enabled in the interrupt controller at
 * preemption priority 10, sub-priority 0. */
void vexo_hal_resources_init_early(void);
/** Port clocks off again. */
void vexo_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif
