/*
 * Switches on the clocks of the GPIO ports and the external-line interrupts, and on the way out
 * switches off the port clocks alone.
 */
#include "vexo_hal_resources.h"

#include "internal/interrupt.h"
#include "vexo_hal_bus.h"

namespace {

constexpr VexoHalBus kPortClocks[] = {VexoHalBusGPIOA, VexoHalBusGPIOB, VexoHalBusGPIOC, VexoHalBusGPIOD,
                                      VexoHalBusGPIOE, VexoHalBusGPIOF, VexoHalBusGPIOG, VexoHalBusGPIOH,
                                      VexoHalBusGPIOI, VexoHalBusGPIOJ};
constexpr uint32_t kExtiPriority = 10;

} // namespace

extern "C" {

void vexo_hal_resources_init_early(void) {
    for (VexoHalBus bus : kPortClocks) {
        vexo_hal_bus_enable(bus);
    }
    for (uint32_t line = 0; line < 16; ++line) {
        // The line is added to the first line's interrupt number, which relies on the sixteen
        // numbers being consecutive.
        vexo_hal_nvic_enable(vexo_hal::interrupt::kIrqExti0 + line, kExtiPriority, 0);
    }
}

void vexo_hal_resources_deinit_early(void) {
    for (VexoHalBus bus : kPortClocks) {
        vexo_hal_bus_disable(bus);
    }
}

} // extern "C"
