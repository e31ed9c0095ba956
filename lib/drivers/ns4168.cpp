/*
 * Controls the amplifier through the level and edges of a single output pin. A handle from
 * ns4168_alloc must go through ns4168_init before ns4168_power_on, which leaves the pin high after
 * its last pulse; that level keeps the amplifier running until ns4168_power_off pulls it low.
 */
#include "ns4168.h"

#include "vexo_hal_cortex.h"

#include <core/check.h>

#include <cstdlib>

namespace {

constexpr uint32_t kFirstLowUs = 120;
constexpr uint32_t kLowUs = 5;
constexpr uint32_t kHighUs = 5;
constexpr uint32_t kStartUpUs = 10000;

} // namespace

extern "C" {

NS4168* ns4168_alloc(const GpioPin* gpio_pin) {
    vexo_check(gpio_pin != nullptr);
    auto* handle = static_cast<NS4168*>(std::malloc(sizeof(NS4168)));
    handle->gpio_pin = gpio_pin;
    return handle;
}

// Leaves the pin as it is, so an amplifier still on stays on.
void ns4168_free(NS4168* handle) {
    vexo_check(handle != nullptr);
    std::free(handle);
}

void ns4168_init(NS4168* handle) {
    vexo_check(handle != nullptr);
    vexo_hal_gpio_write(handle->gpio_pin, false);
    vexo_hal_gpio_init_simple(handle->gpio_pin, GpioModeOutputPushPull);
}

void ns4168_power_on(NS4168* handle, Ns4168Hpf hpf) {
    vexo_check(handle != nullptr);
    const int pulses = static_cast<int>(hpf);
    vexo_check(pulses >= Ns4168Hpf_28Hz && pulses <= Ns4168Hpf_20Hz);
    vexo_hal_gpio_write(handle->gpio_pin, false);
    vexo_hal_cortex_delay_us(kFirstLowUs);
    for (int i = 0; i < pulses; ++i) {
        // The first pulse already had its long low phase above. Three pulses give low 120, high 5,
        // low 5, high 5, low 5, then high for good.
        if (i > 0) {
            vexo_hal_gpio_write(handle->gpio_pin, false);
            vexo_hal_cortex_delay_us(kLowUs);
        }
        vexo_hal_gpio_write(handle->gpio_pin, true);
        // The last high needs no short wait, since the start-up delay holds it.
        if (i + 1 < pulses) {
            vexo_hal_cortex_delay_us(kHighUs);
        }
    }
    vexo_hal_cortex_delay_us(kStartUpUs);
}

void ns4168_power_off(NS4168* handle) {
    vexo_check(handle != nullptr);
    vexo_hal_gpio_write(handle->gpio_pin, false);
}

} // extern "C"
