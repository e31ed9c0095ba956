#pragma once

/*
 * The co-processor's input service: the board's three keys, encoder and five-position mode
 * switch, reported to the firmware on the link's input channel as the co-processor does. Each
 * key change is one report (press, release), each encoder step one report (delta +1 or -1, the
 * steps of one turn paced as a hand turns them), and the switch position is reported once the
 * firmware has announced the channel and again whenever it moves.
 *
 * The keys and the switch are physical: their state outlives co-processor and firmware resets.
 * Keys and the encoder need a firmware that listens (the channel announced) on a powered board; the switch moves
 * anyway and is reported when the firmware opens the channel. A co-processor reset drops encoder
 * steps still to be sent.
 *
 * The control commands "key", "encoder" and "switch" call the functions below, which the board's
 * window calls as well. Owned by the board's loop thread.
 */

#include "board_control.h"
#include "board_model.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorInput CoprocessorInput;

typedef enum {
    CoprocessorKeyOk = 0,
    CoprocessorKeyBack = 1,
    CoprocessorKeyStart = 2,
    CoprocessorKeyCount = 3,
} CoprocessorKey;

typedef enum {
    CoprocessorKeyActionPress = 0,
    CoprocessorKeyActionRelease = 1,
    /** Press, then release after the hold time. */
    CoprocessorKeyActionClick = 2,
} CoprocessorKeyAction;

typedef enum {
    CoprocessorSwitchKuvo = 0,
    CoprocessorSwitchCustom = 1,
    CoprocessorSwitchOff = 2,
    CoprocessorSwitchApps = 3,
    CoprocessorSwitchSettings = 4,
    CoprocessorSwitchCount = 5,
} CoprocessorSwitch;

typedef enum {
    CoprocessorInputOk = 0,
    /** The firmware has not announced the input channel: nothing changed. */
    CoprocessorInputNotListening = 1,
    /** A click on a key that is already down: nothing changed. */
    CoprocessorInputKeyDown = 2,
    /** An argument out of range: nothing changed. */
    CoprocessorInputInvalid = 3,
    /** The board's power is off: nothing listens. */
    CoprocessorInputPoweredOff = 4,
} CoprocessorInputResult;

#define COPROCESSOR_INPUT_HOLD_MAX_MS 60000u
#define COPROCESSOR_INPUT_STEPS_MAX 100
/** Time between two encoder steps of one turn. */
#define COPROCESSOR_INPUT_STEP_MS 50u

/** Serves the input channel of `coprocessor` with the switch at Kuvo; it registers with `model`
 * for the times of held keys and encoder steps. Never NULL. */
CoprocessorInput* coprocessor_input_alloc(BoardModel* model, Coprocessor* coprocessor);
/** After the co-processor it serves is freed. */
void coprocessor_input_free(CoprocessorInput* input);
/** The control commands "key", "encoder" and "switch". False when one is taken. */
bool coprocessor_input_add_commands(CoprocessorInput* input, BoardControl* control);

/** Press or release a key (nothing is reported when it already is so), or click it: press now,
 * release after `hold_ms` (0 to COPROCESSOR_INPUT_HOLD_MAX_MS; 0 reports both at once).
 * `hold_ms` is read for clicks only. A release ends a click's hold early. */
CoprocessorInputResult coprocessor_input_key(CoprocessorInput* input, CoprocessorKey key, CoprocessorKeyAction action,
                                             uint32_t hold_ms);
/** Turns the encoder `steps` steps (negative: down), 1 to COPROCESSOR_INPUT_STEPS_MAX either
 * way; the first is reported at once, the others every COPROCESSOR_INPUT_STEP_MS after the
 * steps already waiting. */
CoprocessorInputResult coprocessor_input_encoder(CoprocessorInput* input, int steps);
/** Moves the switch. `reported` (may be NULL) tells whether the firmware got the new position
 * now (it did not move, or the firmware does not listen yet: false). */
CoprocessorInputResult coprocessor_input_switch(CoprocessorInput* input, CoprocessorSwitch position, bool* reported);

bool coprocessor_input_key_is_down(const CoprocessorInput* input, CoprocessorKey key);
CoprocessorSwitch coprocessor_input_get_switch(const CoprocessorInput* input);
/** Encoder steps still to be reported. */
int coprocessor_input_pending_steps(const CoprocessorInput* input);

/** The names the control commands take: "ok", "press", "kuvo" and so on; NULL out of range. */
const char* coprocessor_input_key_name(CoprocessorKey key);
const char* coprocessor_input_switch_name(CoprocessorSwitch position);
/** A text for a result other than Ok. */
const char* coprocessor_input_result_text(CoprocessorInputResult result);

#ifdef __cplusplus
}
#endif
