#pragma once

/*
 * The USB-C port's Power Delivery peripheral (UCPD1) as a sink: Rd on both CC lines, the Type-C
 * detectors that report the source's current advertisement, a receiver armed on one line and a
 * transmitter. On the host the lines, messages and hard resets travel on the board wire.
 *
 * It does not speak the protocol: acknowledgements, requests and contracts belong to the caller
 * (the power service's sink). Events reach the caller through the callbacks given to start, in
 * interrupt context (the UCPD1 line, highest priority); they must not block.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /** The detectors saw the levels change (0 none, 1 default USB, 2 1.5 A, 3 3.0 A per line);
     * they stay off until vexo_hal_ucpd_enable_cc_events. */
    void (*cc_event)(uint8_t cc1, uint8_t cc2, void* context);
    /** A message on the armed line (header first, at most 32 bytes); `error` for a damaged one. */
    void (*received)(uint8_t ordered_set, const uint8_t* data, size_t size, bool error, void* context);
    void (*hard_reset)(void* context);
    /** The transmitter finished the last message. */
    void (*transmitted)(void* context);
} VexoHalUcpdCallbacks;

/** Follows the CC levels from the board's first words on, so that the first reading after start
 * knows them. Before the board wire starts (early start-up). */
void vexo_hal_ucpd_init_early(void);
/** Sets the port up as a sink and starts reporting; a second start stops the system. The
 * callbacks (copied) run in interrupt context. Thread context. */
void vexo_hal_ucpd_start(const VexoHalUcpdCallbacks* callbacks, void* context);
/** The levels on CC2 and CC1 as the detectors see them now. Any context. */
void vexo_hal_ucpd_read_cc(uint8_t* cc1, uint8_t* cc2);
/** Turns the detectors on again; a change they missed meanwhile is reported then. Any context. */
void vexo_hal_ucpd_enable_cc_events(void);
/** Arms the receiver on line 1 or 2; 0 stops reception and drops what arrives. Any context. */
void vexo_hal_ucpd_select_line(uint8_t line);
/** Sends one message (2..32 bytes) with its ordered set; `transmitted` follows. Any context. */
void vexo_hal_ucpd_transmit(uint8_t ordered_set, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
