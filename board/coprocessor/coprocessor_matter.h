#pragma once

/*
 * The co-processor's Matter side: the device as a Matter on/off switch, reached through 538-byte
 * frames on the Matter channel (8), with a person or a test playing the smart-home controller
 * through the control commands.
 *
 * The firmware starts the Matter stack with an Initialization frame that carries the hardware
 * version and the certification declaration: a declaration of 1 to 512 bytes that is one DER
 * element of exactly that length is answered by BackendReady, after which the model reports its
 * switch state and fabric count; any other is counted and not answered. Until then every other
 * frame is counted and ignored, as are frames of another size and types the firmware does not
 * send. A SwitchState from the firmware is applied and reported back; Commission answers with
 * the pairing codes (stable per folder); Reset forgets every fabric and reports the count 0. A
 * controller begins commissioning (CommissionStatus Started), completes or fails it (a fabric
 * more on success) and switches the device.
 *
 * What the chip keeps in flash (fabric count, startup mode, last switch state, the passcode and
 * discriminator of its pairing codes) lives in the co-processor folder as "matter.json". At every
 * co-processor reset the stack stops, and the switch takes its startup state from the mode and
 * the last state. Faults for tests and people, held until cleared: Initialization never answered,
 * Commission never answered.
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorMatter CoprocessorMatter;

/** The switch as the frames carry it. */
#define COPROCESSOR_MATTER_OFF 1u
#define COPROCESSOR_MATTER_ON 2u

typedef struct {
    bool ready;              /* BackendReady sent since the last reset */
    uint8_t switch_state;    /* COPROCESSOR_MATTER_OFF or _ON */
    uint8_t startup_mode;    /* 0 off, 1 on, 2 toggle, 3 last */
    uint32_t fabrics;
    uint8_t commissioning;   /* the last status sent: 0 never started, 1 started, 2 complete, 3 failed */
    bool window_open;        /* commissioning started and not yet ended */
    uint8_t hardware_version;
    char hardware_version_text[21];
    uint16_t declaration_size;
    char declaration_sha256[65]; /* hex; empty until an Initialization was taken */
    char qr_code[256];
    char manual_code[12];
    uint32_t frames;         /* well-sized frames from the firmware */
    uint32_t malformed;      /* frames of another size */
    uint32_t refused;        /* Initializations with a declaration that is not one DER element */
    uint32_t ignored;        /* frames while the stack is stopped, out-of-range values, unknown types */
    uint32_t unanswered;     /* frames that could not go out (the channel not announced) */
    bool fault_no_backend_ready;
    bool fault_no_pairing_codes;
} CoprocessorMatterStats;

/** Serves the Matter channel of `coprocessor` from `folder` (the co-processor folder; NULL or
 * empty: in memory only). Never NULL. */
CoprocessorMatter* coprocessor_matter_alloc(Coprocessor* coprocessor, const char* folder);
/** After the co-processor it serves is freed. */
void coprocessor_matter_free(CoprocessorMatter* matter);
/** The control commands "matter_status", "matter_commission", "matter_toggle" and
 * "matter_fault". False when one is taken. */
bool coprocessor_matter_add_commands(CoprocessorMatter* matter, BoardControl* control);

CoprocessorMatterStats coprocessor_matter_get_stats(const CoprocessorMatter* matter);
/** A controller begins the open commissioning: CommissionStatus Started. False, nothing sent,
 * while the stack is stopped, no commissioning is open or it has started already. */
bool coprocessor_matter_commission_started(CoprocessorMatter* matter);
/** A controller ends the open commissioning: complete adds a fabric. False, nothing sent, while
 * the stack is stopped or no commissioning is open. */
bool coprocessor_matter_commission(CoprocessorMatter* matter, bool complete);
/** A controller switches the device to `state` (COPROCESSOR_MATTER_OFF or _ON; 0: the other
 * one). False, nothing changed, while the stack is stopped or for another value. */
bool coprocessor_matter_toggle(CoprocessorMatter* matter, uint8_t state);
/** Holds (or with both false, clears) the faults. */
void coprocessor_matter_set_faults(CoprocessorMatter* matter, bool no_backend_ready, bool no_pairing_codes);

#ifdef __cplusplus
}
#endif
