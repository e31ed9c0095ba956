#pragma once

/*
 * The Matter service: the device as a Matter on/off switch whose stack runs on the co-processor.
 *
 * This is the service's first slice: it publishes the record "matter" and stays unavailable, as
 * a service whose co-processor never reports does. The switch state stays Unknown and setting it
 * answers Ok without effect; the requests that need the co-processor's answer (the startup mode,
 * commissioning, the fabrics, the factory reset) answer MatterStatusTimeout at once, as they would
 * after waiting in vain. The certification declaration, the link frames and the "matter" command
 * come with the service itself.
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

/** What the switch does when the device powers up. */
typedef enum {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
} MatterSwitchStartupMode;

typedef enum {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
} MatterCommissioningStatus;

/** The pairing codes of an open commissioning window. */
typedef struct {
    char qr_code[256];
    char manual_code[27];
    uint32_t window_duration_s;
} MatterCommissioningInfo;

typedef struct {
    uint32_t count;
    MatterCommissioningStatus last_status;
    /** Real-time clock milliseconds of the last status; 0 when there was none. */
    uint64_t last_status_at;
} MatterCommissionedFabrics;

typedef struct Matter Matter;

/** The service's entry ("MatterSrv"); never returns. */
int32_t matter_srv(void* context);

/** Asks the switch to take `state`; the mirrored state changes only when the co-processor reports
 * it. */
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state);

/** Sets what the switch does at power-up. */
MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode);

/** Opens the commissioning window and fills `out` with its pairing codes. */
MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* out);

/** The number of commissioned fabrics and the last commissioning status, into `out`. */
MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* out);

/** Asks the co-processor for a Matter factory reset. */
MatterStatus matter_factory_reset(Matter* matter);

/** The mirrored switch state, an observable state of one MatterSwitchState; it lives as long as
 * the service. Subscribers run on the service's thread (or at once, on subscribing). */
VexoState* matter_get_switch_state(Matter* matter);

#ifdef __cplusplus
}
#endif
