#pragma once

/*
 * The Matter service: the device as a Matter on/off switch whose stack runs on the co-processor.
 *
 * This is the service's first slice: it publishes the record "matter" and stays unavailable, as
 * a service whose co-processor never reports does. The switch state stays Unknown and setting it
 * answers Ok without effect. Commissioning, the certification declaration, the link frames and the
 * "matter" command come with the service itself.
 *
 * Thread: "MatterSrv" owns the service. The functions below may be called from any thread (not
 * from an interrupt); a NULL handle stops the system.
 */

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

typedef struct Matter Matter;

/** The service's entry ("MatterSrv"); never returns. */
int32_t matter_srv(void* context);

/** Asks the switch to take `state`; the mirrored state changes only when the co-processor reports
 * it. */
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state);

/** The mirrored switch state, an observable state of one MatterSwitchState; it lives as long as
 * the service. Subscribers run on the service's thread (or at once, on subscribing). */
VexoState* matter_get_switch_state(Matter* matter);

#ifdef __cplusplus
}
#endif
