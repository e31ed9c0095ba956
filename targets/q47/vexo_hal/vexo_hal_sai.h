#pragma once

/*
 * The audio interface: 16-bit mono samples streamed to the amplifier from a circular buffer by
 * DMA, at the frame rate the 160 MHz kernel clock and the master-clock divider give (44,642.86
 * Hz for a 44,100 Hz target), with an event when each half of the buffer has been played; and
 * the amplifier's wake-up and power-off.
 *
 * It does not mix, convert or buffer: the audio service fills the half that has just been played
 * when it is told so. On the host the DMA is a consumer that takes frames at that rate from the
 * buffer and sends them to the board as audio blocks, raising the DMA channel's interrupt at each
 * half as the device does.
 *
 * Set-up from "Init"; start, stop and the amplifier calls from the audio thread. The callback
 * runs in interrupt context and must only signal a thread.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /** The first half of the buffer has been played. */
    VexoHalSaiEventHalfTransfer = 0,
    /** The second half has been played; the DMA starts over at the first. */
    VexoHalSaiEventTransferComplete = 1,
} VexoHalSaiEvent;

typedef void (*VexoHalSaiCallback)(VexoHalSaiEvent event, void* context);

/** Late init: clock, pins, the amplifier driver (its pin low), block A as a 16-bit mono master
 * transmitter with the divider for 44,100 Hz (logs "mckdiv: %lu, real_freq: %lu" and
 * "error: %.2f%%"), a DMA channel with its interrupt; logs "vexo_hal_sai_init done". False (and
 * logged "vexo_hal_sai_disable failed", tag "VexoHalSAI") when the block does not stop. */
bool vexo_hal_sai_init(void);

/** The circular buffer of `buffer_depth` samples (2 x depth bytes); the caller keeps it alive
 * while the interface runs. NULL or 0 stops the system. */
void vexo_hal_sai_set_buffer(const int16_t* buffer, uint32_t buffer_depth);
void vexo_hal_sai_set_callback(VexoHalSaiCallback callback, void* context);

/** Starts streaming from the beginning of the buffer. Without a buffer, or while running, the
 * system stops. */
void vexo_hal_sai_start(void);
/** Stops streaming; no event follows. */
void vexo_hal_sai_stop(void);

/** Powers the amplifier on (65 Hz high-pass: four pulses on its enable pin) and clocks eight
 * frames of silence by hand, with interrupts masked throughout (about 16 ms: the amplifier's
 * 10 ms start-up and 5.6 ms of silence). */
void vexo_hal_sai_enable_amplifier(void);
void vexo_hal_sai_disable_amplifier(void);

#ifdef __cplusplus
}
#endif
