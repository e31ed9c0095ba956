#pragma once

/*
 * The Matter service: the device as a Matter on/off switch whose Matter stack runs on the
 * co-processor. The service hands the co-processor the certification declaration and the
 * hardware version when the link comes up, forwards switch commands, opens commissioning and
 * returns the pairing codes, mirrors the switch state, the commissioning status and the number
 * of commissioned fabrics, and asks for a Matter factory reset. It does not run any part of the
 * Matter stack itself, nor keep anything of it across restarts: the co-processor reports its
 * state again after every start.
 *
 * Thread: "MatterSrv" owns the service; every frame from the co-processor and every state change
 * is handled there. The requests below may be called from any thread but that one (never from an
 * interrupt, never from a callback of this service's channel or state): they serve one caller at
 * a time, waiting up to 5000 ms for their turn (else MatterStatusTimeout), which does not come
 * before the co-processor has answered the start-up initialisation or 5000 ms have passed since
 * the link came up. A NULL handle stops the system. Record: "matter".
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
    /** No turn within 5000 ms, the link did not take a frame within 5000 ms, or the co-processor
     * did not answer within 5000 ms. */
    MatterStatusTimeout = 1,
    /** The card could not be read or written. */
    MatterStatusFsError = 2,
    /** No certification declaration to start the co-processor's stack with. */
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

/** What the co-processor sets the switch to when it starts. */
typedef enum {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    /** The opposite of the state before the start. */
    MatterSwitchStartupModeToggle = 2,
    /** The state before the start. */
    MatterSwitchStartupModeLast = 3,
} MatterSwitchStartupMode;

typedef enum {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
} MatterCommissioningStatus;

typedef struct {
    /** The QR code's payload ("MT:..."), terminated. */
    char qr_code[256];
    /** The manual pairing code, terminated. */
    char manual_code[27];
    /** How long the commissioning window stays open, in seconds. */
    uint32_t window_duration_s;
} MatterCommissioningInfo;

typedef struct {
    uint32_t count;
    MatterCommissioningStatus last_status;
    /** When the co-processor reported `last_status`: milliseconds since 1970 by the real-time
     * clock; 0 while it never did. */
    uint64_t last_status_at;
} MatterCommissionedFabrics;

typedef enum {
    MatterCertificationTypeProduction = 0,
    MatterCertificationTypeDevelopment = 1,
    MatterCertificationTypeProvisional = 2,
    /** None. */
    MatterCertificationTypeMax = 3,
} MatterCertificationType;

typedef struct {
    /** The type the selection file names; Max when it names none. */
    MatterCertificationType wanted;
    /** The type whose declaration the service uses; Max when it has none. */
    MatterCertificationType actual;
} MatterCertificationConfig;

typedef enum {
    MatterEventTypeCommissioning = 0,
    MatterEventTypeFabricCountChanged = 1,
} MatterEventType;

/** Published on the service's channel, on the service's thread. */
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

/** Asks the switch to take `state` (Unknown, Off or On; anything else stops the system). Ok at
 * once when the mirrored state already is `state`; otherwise Ok once the link took the frame. The
 * mirrored state changes only when the co-processor reports it. */
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state);

/** Tells the co-processor what to set the switch to when it starts (a mode above Last stops the
 * system). Ok once the link took the frame. */
MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode);

/** Opens the commissioning window and waits up to 5000 ms for the pairing codes, which it copies
 * into `out` with the window's duration (900 s). `out` is left as it was unless Ok. */
MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* out);

/** Copies the mirrored fabric count and last commissioning status into `out`; Ok. */
MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* out);

/** Asks the co-processor for a Matter factory reset (every fabric forgotten). Ok once the link
 * took the frame. */
MatterStatus matter_factory_reset(Matter* matter);

/** The service's channel of MatterEvent; it lives as long as the service. Subscribers run on the
 * service's thread and must not call the requests above. */
VexoPubSub* matter_get_pubsub(Matter* matter);

/** The mirrored switch state, an observable state of one MatterSwitchState; it lives as long as
 * the service. Subscribers run on the service's thread (or at once, on subscribing) and must not
 * call the requests above. */
VexoState* matter_get_switch_state(Matter* matter);

/** Stores `type` (Production, Development or Provisional; anything else stops the system) as
 * the wanted certification type, which takes effect at the next start. Runs on the calling
 * thread; FsError when the card cannot be written (the old selection then stays). */
MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type);

/** Copies the certification configuration read at start into `out`; Ok. */
MatterStatus matter_get_certification_config(Matter* matter, MatterCertificationConfig* out);

#ifdef __cplusplus
}
#endif
