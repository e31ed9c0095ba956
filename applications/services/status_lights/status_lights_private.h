#pragma once

// The status-lights service's state, its command to the co-processor and its requests, shared
// by its files and its tests.

#include "status_lights.h"

#include <intercom.h>

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/state.h>

#define STATUS_LIGHTS_TAG "StatusLights"
#define STATUS_LIGHTS_GATE_TIMEOUT_MS 5000u
#define STATUS_LIGHTS_TX_TIMEOUT_MS 5000u
#define STATUS_LIGHTS_BRIGHTNESS_MAX 100u

/** Custom event bits of the service's loop. */
#define STATUS_LIGHTS_EVENT_LINK_UP 1u
#define STATUS_LIGHTS_EVENT_LINK_DOWN 2u
#define STATUS_LIGHTS_EVENT_REQUEST 4u

typedef enum {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdMax = 2,
} StatusLightsCommandId;

/** What the co-processor gets: exactly 6 bytes, one message. SetBrightness sends no colour
 * (zeros). */
typedef struct __attribute__((packed)) {
    uint8_t id;
    /** The preset (RunPreset) or the brightness 0..100 (SetBrightness). */
    uint8_t value;
    Color color;
} StatusLightsCommand;

static_assert(sizeof(StatusLightsCommand) == 6, "the co-processor reads 6 bytes");

typedef enum {
    StatusLightsApiMessageTypeSetBrightness = 0,
    /** Reserved: no operation sends it. */
    StatusLightsApiMessageTypeGetBrightness = 1,
    StatusLightsApiMessageTypeRunPreset = 2,
    StatusLightsApiMessageTypeMax = 3,
} StatusLightsApiMessageType;

typedef struct {
    StatusLightsApiMessageType type;
    /** Where the answer goes; NULL while no request waits. */
    StatusLightsStatus* status;
    VexoApiLock lock;
    union {
        StatusLightsBrightness brightness;
        StatusLightsBrightness* brightness_out;
        struct {
            StatusLightsPreset preset;
            Color color;
        } run_preset;
    };
} StatusLightsApiMessage;

struct StatusLights {
    VexoEventLoop* event_loop;
    /** The API gate: one count, none until the link first comes up. */
    VexoSemaphore* api_semaphore;
    bool gate_opened;
    Intercom* intercom;
    VexoStateSub* link_subscription;
    /** NULL while the link is down. */
    IntercomChannel* intercom_ch;
    /** The request being handled, copied in by its caller; guarded by message_mutex, since a
     * link going down answers it from the service thread while the caller may still be
     * writing. */
    StatusLightsApiMessage api_message;
    VexoMutex* message_mutex;
    StatusLightsBrightness brightness;
};

/** The service on the calling thread, which owns its loop, watching `intercom`'s status. Nothing
 * runs until status_lights_run; no record is published. */
StatusLights* status_lights_alloc(Intercom* intercom);
/** Runs the loop until it is stopped (signal VexoSignalExit). */
void status_lights_run(StatusLights* instance);
/** Frees a stopped service. No request may be waiting. */
void status_lights_free(StatusLights* instance);
