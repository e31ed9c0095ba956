#include "vexo_hal_display.h"

extern "C" {

void vexo_hal_display_power_pin_init(void) {
    // Interrupt mode first routes the line's edges to PB12; the output mode that follows keeps
    // that routing, so the driven line still raises its edges.
    vexo_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    vexo_hal_gpio_write(&gpio_front_display_power_en, true);
    vexo_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
}

void vexo_hal_display_power_enable(void) {
    vexo_hal_gpio_write(&gpio_front_display_power_en, true);
}

void vexo_hal_display_power_disable(void) {
    vexo_hal_gpio_write(&gpio_front_display_power_en, false);
}

bool vexo_hal_display_power_pin_read(void) {
    return vexo_hal_gpio_read(&gpio_front_display_power_en);
}

void vexo_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    vexo_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void vexo_hal_display_power_pin_interrupt_enable(void) {
    vexo_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void vexo_hal_display_power_pin_interrupt_disable(void) {
    vexo_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}

} // extern "C"
