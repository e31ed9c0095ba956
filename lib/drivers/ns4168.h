#pragma once

/*
 * Driver of the audio amplifier's enable pin. A burst of pulses on the pin powers the amplifier
 * on and chooses its high-pass corner (the number of pulses); a low pin switches it off.
 *
 * The pulses are a few microseconds long, so power-on runs with the caller's interrupts masked
 * (the audio interface's wake-up does that) and spins for about 10 ms. The driver knows nothing
 * of the audio stream. Any thread; the handle belongs to its creator.
 */

#include "vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/** High-pass corner: its value is the number of pulses that selects it. */
typedef enum {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

typedef struct {
    const GpioPin* gpio_pin; /* the enable pin */
} NS4168;

/** A handle on `gpio_pin` (kept, not copied). Never NULL. */
NS4168* ns4168_alloc(const GpioPin* gpio_pin);
void ns4168_free(NS4168* handle);
/** Drives the pin low, then makes it a push-pull output: the amplifier stays off. */
void ns4168_init(NS4168* handle);
/** Sends `hpf` pulses (low 120 µs before the first, 5 µs before each later one, high 5 µs
 * between), then waits 10 ms for the amplifier to start. Spins; call with interrupts masked. */
void ns4168_power_on(NS4168* handle, Ns4168Hpf hpf);
/** Pin low: amplifier off. */
void ns4168_power_off(NS4168* handle);

#ifdef __cplusplus
}
#endif
