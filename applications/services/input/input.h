#pragma once

/*
 * The input service: the three keys, the encoder and the mode switch as key events.
 *
 * The co-processor reads the keys, the encoder and the switch and reports each change on the
 * link's input channel. This service turns those reports into Press, Short, Long, Repeat and
 * Release events (Long after 300 ms held, Repeat every 150 ms after that), numbers each press,
 * publishes every event on the channel "input_events" and keeps the switch position as an
 * observable state. It does not debounce (the co-processor does) and knows nothing of
 * applications or displays: the GUI, the desktop and the rest subscribe.
 *
 * The service thread "InputSrv" owns all timing and publishing; the link's receive thread, the
 * command line and the HTTP API only raise event bits through the injection functions below.
 * Records: "input_events" (the VexoPubSub itself, published first) and "input" (the service).
 */

#include <core/pubsub.h>
#include <core/state.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT_EVENTS "input_events"
#define RECORD_INPUT "input"

/** Keys 7 to 11 stand for the five switch positions; Up and Down come from the encoder; Right
 * and Left have no source on this device. */
typedef enum {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyKuvo = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

/** The message on "input_events". */
typedef struct {
    InputKey key;
    InputType type;
    /** Always 0 on this device. */
    uint8_t sequence_source;
    /** The press this event belongs to (the first press is 1); every event of one press shares
     * it. Events injected with the command line's "send" carry 0. */
    uint32_t sequence_number;
} InputEvent;

/** Value of the switch state (one byte). */
typedef enum {
    InputSwitchPositionKuvo = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    /** Also the value until the co-processor has reported a position. */
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

typedef struct Input Input;

/** The service's entry ("InputSrv"); never returns. */
int32_t input_srv(void* context);

/* The injection functions: any thread, never block; a NULL handle or a key of InputKeyMAX or
 * above stops the system. Several raises of the same kind for one key before the service gets
 * to them count once. */

/** The key goes down. */
void input_key_press(Input* input, InputKey key);
/** The key comes up. */
void input_key_release(Input* input, InputKey key);
/** Down and up in one step: Press, Short and Release follow in a row. */
void input_key_toggle(Input* input, InputKey key);

/** The switch position: a one-byte InputSwitchPosition state owned by the service, which lives
 * for ever. It changes before the Press of the position's key is published. */
VexoState* input_get_switch_pos(Input* input);

/** "InputKeyUp" and so on; a value outside the keys stops the system. Static storage. */
const char* input_get_key_name(InputKey key);
/** "InputTypePress" and so on; a value outside the types stops the system. Static storage. */
const char* input_get_type_name(InputType type);

#ifdef __cplusplus
}
#endif
