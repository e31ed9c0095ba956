#pragma once

/*
 * The Matter service: the device as a Matter on/off switch whose stack runs on the co-processor.
 *
 * This is the service's first slice: it publishes the record "matter" and stays unavailable, as
 * a service whose co-processor never reports does. The switch state stays Unknown and setting it
 * answers Ok without effect; no fabric is commissioned and the event channel stays silent.
 * Commissioning, the certification declaration, the link frames and the
 * "matter" command come with the service itself.
 *
 * Thread: "MatterSrv" owns the service. The functions below may be called from any thread (not
 * from an interrupt); a NULL handle stops the system.
 */

#include <core/pubsub.h>
#include <core/state.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MATTER "matter"

typedef enum {
    MatterStatusOk = 0,
    MatterStatusTimeout = 1,
    MatterStatusFsError = 2,
    MatterStatusBadConfig = 3,
    MatterStatusMax = 4,
} MatterStatus;

/** One byte; one of the constants below. */
typedef uint8_t MatterSwitchState;
enum {
    /** Nothing reported by the co-processor yet. */
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
    MatterSwitchStateMax = 3,
};

typedef enum {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
} MatterCommissioningStatus;

/** The mirrored commissioning record. */
typedef struct {
    uint32_t count;
    MatterCommissioningStatus last_status;
    /** Milliseconds since 1970 (UTC) of the last status; 0 while none was reported. */
    uint64_t last_status_at;
} MatterCommissionedFabrics;

typedef enum {
    MatterEventTypeCommissioning = 0,
    MatterEventTypeFabricCountChanged = 1,
} MatterEventType;

/** A message of the service's channel. */
typedef struct {
    MatterEventType type;
    union {
        struct {
            MatterCommissioningStatus status;
        } commissioning;
        uint32_t fabric_count;
    };
} MatterEvent;

typedef struct Matter Matter;

/** The service's entry ("MatterSrv"); never returns. */
int32_t matter_srv(void* context);

/** Asks the switch to take `state`; the mirrored state changes only when the co-processor reports
 * it. */
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state);

/** The mirrored switch state, an observable state of one MatterSwitchState; it lives as long as
 * the service. Subscribers run on the service's thread (or at once, on subscribing). */
VexoState* matter_get_switch_state(Matter* matter);

/** Copies the mirrored commissioning record into `out`; Ok. */
MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* out);

/** The channel of `MatterEvent`s; its subscribers run on the service's thread. */
VexoPubSub* matter_get_pubsub(Matter* matter);

#ifdef __cplusplus
}
#endif
