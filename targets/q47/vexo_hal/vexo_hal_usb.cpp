#include "vexo_hal_usb.h"

#include "vexo_hal_bus.h"
#include "vexo_hal_gpio.h"

#include <core/log.h>

namespace {

constexpr const char* kTag = "VexoHalUsb";

// The controller's state as the host keeps it.
struct UsbController {
    bool phy_enabled;
    bool supply_valid;
    bool vbus_sensing;
    bool b_session_valid;
    bool soft_disconnect;
};

UsbController usb{};

} // namespace

extern "C" {

bool vexo_hal_usb_init(void) {
    vexo_hal_bus_enable(VexoHalBusUSBPHY);
    vexo_hal_bus_enable(VexoHalBusOTG_HS);
    usb.phy_enabled = true;
    vexo_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10OTG_HS);
    vexo_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10OTG_HS);
    usb.supply_valid = true;
    // The boosters, the core reset and the idle waits complete at once on the host; the steps
    // that could fail on the device have nothing to wait for here.
    usb.vbus_sensing = false;
    usb.b_session_valid = true;
    usb.soft_disconnect = true;
    VEXO_LOG_I(kTag, "Init OK");
    return true;
}

void vexo_hal_usb_set_irq(VexoHalInterruptISR isr, void* context) {
    vexo_hal_interrupt_set_isr_ex(VexoHalInterruptIdUSBHS, VexoHalInterruptPriorityNormal, isr, context);
}

} // extern "C"
