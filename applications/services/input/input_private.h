#pragma once

// The input service's state and its pieces, shared by its files and its tests.

#include "input.h"

#include <core/event_loop.h>

#include <stddef.h>
#include <stdint.h>

#define INPUT_TAG "Input"
#define INPUT_PRESS_TICK_MS 150u
/** Timer ticks at which a held key gives Long; every tick after it gives Repeat. */
#define INPUT_LONG_TICKS 2u
/** Custom event bits: press of key k is bit k, its release bit k + INPUT_RELEASE_SHIFT. */
#define INPUT_RELEASE_SHIFT 12u

/** The co-processor's report: exactly 4 bytes, little-endian. */
#define INPUT_COMMON_EVENT_SIZE 4u

typedef enum {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
} InputDevice;

typedef enum {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

typedef enum {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef struct {
    VexoEventLoopTimer* press_timer;
    /** The press number of the current press. */
    uint32_t sequence;
    InputKey key;
    /** Timer ticks of the current press, held at INPUT_LONG_TICKS once reached. */
    uint8_t press_counter;
    Input* input;
} InputPinState;

struct Input {
    VexoPubSub* event_pubsub;
    VexoState* switch_pos;
    VexoEventLoop* event_loop;
    InputPinState pin_states[InputKeyMAX];
    /** Presses counted so far. */
    uint32_t sequence;
};

/** What one report from the co-processor asks for. */
typedef enum {
    InputReportNone = 0,
    InputReportPress = 1,
    InputReportRelease = 2,
    InputReportToggle = 3,
} InputReportAction;

typedef struct {
    InputReportAction action;
    InputKey key;
} InputReport;

/** Reads one payload of the input channel. A payload of another size, an unknown device, button
 * or switch position gives InputReportNone. Pure; any thread. */
InputReport input_decode_report(const void* data, size_t size);

/** Creates the service's state on the calling thread, which then owns its loop: the channel
 * (published as "input_events"), the per-key timers, the switch state and the record "input".
 * Nothing runs until input_run. */
Input* input_alloc(void);
/** The link's receive callback: decodes the report and raises its bits. Any thread. */
void input_on_report(const void* data, size_t size, void* context);
/** Runs the service's loop on the thread that allocated it, until the loop is stopped. */
void input_run(Input* input);
