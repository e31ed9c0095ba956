#pragma once

/*
 * The two timers of the front display's row scan: TIM5, whose update paces the scan steps, whose
 * channel 1 compare interrupt starts frame transfers and whose channel 2 makes the shift
 * registers' latch pulse; and TIM8, which answers every TIM5 update with a one-pulse burst of
 * grey-clock pulses on the complementary output of its channel 4. Both run from the 160 MHz
 * kernel clock.
 *
 * On the host a timer is a model in the time of the host's clocked peripherals: it counts from
 * the moment its counter is enabled, its trigger output paces the DMA triggered by it, and a
 * compare interrupt is raised at the first match after it was enabled (then at most once a
 * millisecond while it stays enabled, and never while the previous one is still being served).
 * Its outputs are not pin levels: the board learns what runs from the scan state that the
 * hardware layer sends.
 *
 * Any thread or interrupt context; the interrupt handler runs in interrupt context.
 */

#include "vexo_hal_interrupt.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalTim5 = 0,
    VexoHalTim8 = 1,
} VexoHalTim;

typedef enum {
    VexoHalTimChannel1 = 0,
    VexoHalTimChannel2 = 1,
    VexoHalTimChannel3 = 2,
    VexoHalTimChannel4 = 3,
} VexoHalTimChannel;

typedef enum {
    VexoHalTimOcModeFrozen = 0,
    VexoHalTimOcModeToggle = 1,
    VexoHalTimOcModePwm1 = 2,
} VexoHalTimOcMode;

typedef struct {
    uint32_t prescaler;  /* the counter counts kernel clock / (prescaler + 1) */
    uint32_t period;     /* auto-reload: the counter wraps after period + 1 counts */
    uint32_t repetition; /* updates that pass before one is signalled (TIM8) */
    bool one_pulse;      /* the counter stops at the next update */
} VexoHalTimBase;

typedef struct {
    VexoHalTimOcMode mode;
    uint32_t compare;
    bool inverted; /* output polarity low */
} VexoHalTimOc;

/** Clock on, counter stopped, then the time base. */
void vexo_hal_tim_init(VexoHalTim tim, const VexoHalTimBase* base);
/** Counter, outputs and interrupts stopped; the peripheral reset and its clock off. */
void vexo_hal_tim_deinit(VexoHalTim tim);
void vexo_hal_tim_oc_config(VexoHalTim tim, VexoHalTimChannel channel, const VexoHalTimOc* oc);
/** Switches a channel's output (or, `complementary`, its complementary output) on. */
void vexo_hal_tim_cc_enable(VexoHalTim tim, VexoHalTimChannel channel, bool complementary);
/** The update event as trigger output (TRGO). */
void vexo_hal_tim_set_trgo_update(VexoHalTim tim, bool enabled);
/** Trigger mode: the counter starts at every rising edge of TIM5's trigger output (TIM8 only). */
void vexo_hal_tim_set_trigger_from_tim5(VexoHalTim tim, bool enabled);
/** The main output switch of an advanced timer (TIM8). */
void vexo_hal_tim_enable_outputs(VexoHalTim tim, bool enabled);
void vexo_hal_tim_counter_enable(VexoHalTim tim);
void vexo_hal_tim_counter_disable(VexoHalTim tim);
bool vexo_hal_tim_counter_is_enabled(VexoHalTim tim);

void vexo_hal_tim_enable_it_cc(VexoHalTim tim, VexoHalTimChannel channel);
void vexo_hal_tim_disable_it_cc(VexoHalTim tim, VexoHalTimChannel channel);
bool vexo_hal_tim_is_active_flag_cc(VexoHalTim tim, VexoHalTimChannel channel);
void vexo_hal_tim_clear_flag_cc(VexoHalTim tim, VexoHalTimChannel channel);

/** Installs the handler of TIM5's interrupt line at `priority`, or removes it (NULL). Installing
 * over a handler stops the system. */
void vexo_hal_tim_set_isr(VexoHalTim tim, VexoHalInterruptPriority priority, VexoHalInterruptISR isr, void* context);

#ifdef __cplusplus
}
#endif
