#pragma once

// The Matter service's state, its link frame and its requests, shared by its files and its tests.

#include "matter.h"

#include <intercom.h>
#include <storage.h>

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/semaphore.h>

#include <stddef.h>
#include <stdint.h>

#define MATTER_TAG "Matter"
#define MATTER_CERT_TAG "MatterCert"

/** How long a caller waits for its turn, the link for a frame and the service for an answer. */
#define MATTER_API_TIMEOUT_MS 5000u
#define MATTER_TX_TIMEOUT_MS 5000u
#define MATTER_RESPONSE_TIMEOUT_MS 5000u
#define MATTER_COMMISSIONING_WINDOW_S 900u

#define MATTER_FRAME_SIZE 538u
#define MATTER_FRAME_BODY_SIZE 536u
#define MATTER_RX_QUEUE_LENGTH 4u
/** The largest certification declaration the co-processor takes. */
#define MATTER_DECLARATION_MAX 512u
#define MATTER_HW_VERSION_TEXT_SIZE 20u
#define MATTER_QR_CODE_SIZE 256u
#define MATTER_MANUAL_CODE_SIZE 27u

/** Sent in place of a hardware version of 0 (a device whose identity was never programmed). */
#define MATTER_FALLBACK_HW_VERSION 4u
#define MATTER_FALLBACK_HW_VERSION_TEXT "4.F47.B0.C0"

#define MATTER_SELECTION_FOLDER "/ext/apps_data/matter"
#define MATTER_SELECTION_FILE MATTER_SELECTION_FOLDER "/cd_selection.txt"
#define MATTER_DECLARATION_PATH_FORMAT "/ext/apps_assets/matter/cd-%s.der"
/** Characters of the selection file compared with a type's name. */
#define MATTER_SELECTION_MAX 64u

/** Custom event bits of the service's loop. */
#define MATTER_EVENT_API_MESSAGE 1u
#define MATTER_EVENT_LINK_UP 2u

typedef enum {
    MatterIntercomFrameTypeInitialization = 0,
    MatterIntercomFrameTypeBackendReady = 1,
    MatterIntercomFrameTypeSwitchState = 2,
    MatterIntercomFrameTypeSwitchStartupMode = 3,
    MatterIntercomFrameTypeReset = 4,
    MatterIntercomFrameTypeCommission = 5,
    MatterIntercomFrameTypePairingCodes = 6,
    MatterIntercomFrameTypeCommissionStatus = 7,
    MatterIntercomFrameTypeFabricCountUpdate = 8,
} MatterIntercomFrameType;

/** One frame on the Matter channel, both ways: always exactly 538 bytes, little-endian; bytes
 * beyond a type's body are zero. */
typedef struct __attribute__((packed)) {
    uint8_t type;
    uint8_t pad;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t hardware_version_num;
            char hardware_version_str[MATTER_HW_VERSION_TEXT_SIZE];
            uint8_t pad;
            uint8_t data[MATTER_DECLARATION_MAX];
            uint16_t length;
        } initialization;
        MatterSwitchState switch_state;
        uint8_t switch_startup_mode;
        struct __attribute__((packed)) {
            char qr_code[MATTER_QR_CODE_SIZE];
            char manual_code[MATTER_MANUAL_CODE_SIZE];
        } pairing_codes;
        uint8_t commission_status;
        uint8_t fabric_count;
        uint8_t raw[MATTER_FRAME_BODY_SIZE];
    } body;
} MatterIntercomFrame;

static_assert(sizeof(MatterIntercomFrame) == MATTER_FRAME_SIZE, "the co-processor reads 538 bytes");

typedef enum {
    MatterApiMessageTypeInitBackend = 0,
    MatterApiMessageTypeSetSwitchState = 1,
    MatterApiMessageTypeSetSwitchStartupMode = 2,
    MatterApiMessageTypeStartCommissioning = 3,
    MatterApiMessageTypeGetFabrics = 4,
    MatterApiMessageTypeFactoryReset = 5,
    /** No message. */
    MatterApiMessageTypeMax = 6,
} MatterApiMessageType;

typedef struct {
    MatterApiMessageType type;
    union {
        MatterSwitchState state;
        MatterSwitchStartupMode mode;
        MatterCommissioningInfo* info;
        MatterCommissionedFabrics* fabrics;
    } data;
    /** Where the answer goes; NULL for the start-up initialisation, which nobody waits for. */
    MatterStatus* status;
    VexoApiLock lock;
} MatterApiMessage;

struct Matter {
    VexoEventLoop* event_loop;
    /** One-shot: how long an answer of the co-processor is awaited. */
    VexoEventLoopTimer* timeout_timer;
    /** One turn; taken from the start, by the start-up initialisation. */
    VexoSemaphore* api_semaphore;
    /** Frames from the link's receive thread, MATTER_FRAME_SIZE bytes each. */
    VexoMessageQueue* rx_queue;
    VexoPubSub* pubsub;
    VexoState* switch_state;
    Intercom* intercom;
    /** NULL until the link first came up. */
    IntercomChannel* intercom_ch;
    /** The request being handled; its type is Max while there is none. Service thread only. */
    MatterApiMessage api_message;
    /** api_message's frame went out and its answer is awaited. Kept here rather than read from
     * timeout_timer, whose start takes effect only when the loop next wakes: an answer already
     * queued by then is handled first. Service thread only. */
    bool answer_awaited;
    MatterCommissionedFabrics fabrics;
    /** Read once at start; never changes afterwards. */
    MatterCertificationConfig cert_config;
    Storage* storage;
    /** The turn's holder writes its request here before it raises MATTER_EVENT_API_MESSAGE; the
     * service thread takes it over then. Kept apart from api_message, which the service reads
     * whenever a frame comes, also while a new caller is writing its request. */
    MatterApiMessage posted_message;
    VexoStateSub* link_subscription;
    VexoStateSub* switch_log_subscription;
    /** The link came up at least once: the start-up initialisation had its turn. */
    bool link_was_up;
    /** The link came up again (the co-processor started afresh) while a caller held the turn:
     * the initialisation takes the turn next. */
    bool init_waiting;
};

/** The service on the calling thread, which owns its loop: reads the certification
 * configuration from `storage` and follows `intercom`'s status. Nothing runs until matter_run;
 * no record is published. */
Matter* matter_alloc(Intercom* intercom, Storage* storage);
/** Runs the loop until it is stopped (signal VexoSignalExit). */
void matter_run(Matter* matter);
/** Frees a stopped service; no request may be waiting. */
void matter_free(Matter* matter);

/* The device (matter_device.cpp), any thread. */

/** The real-time clock's time in milliseconds since 1970. */
uint64_t matter_clock_now_ms(void);
/** The hardware version number (0 when the identity was never programmed) and its text. */
uint8_t matter_hardware_version(const char** text);

/* Certification (matter_cert.cpp), on the caller's thread. */

/** The name of a type in the selection file and in the declaration's file name: "production",
 * "dev", "certification"; NULL for Max. */
const char* matter_cert_type_file_name(MatterCertificationType type);
/** Reads the selection file and looks for a declaration from the wanted type upwards, logging
 * what it found. */
MatterCertificationConfig matter_cert_load(Storage* storage);
/** Reads the declaration of `type` into `data` (MATTER_DECLARATION_MAX bytes) and its length
 * into `length`. FsError, logged, when it is missing, empty, larger than MATTER_DECLARATION_MAX
 * or cannot be read whole. */
MatterStatus matter_cert_read_declaration(Storage* storage, MatterCertificationType type, uint8_t* data,
                                          uint16_t* length);
/** Writes the type's name to the selection file, creating its folder; logged. */
MatterStatus matter_cert_store_selection(Storage* storage, MatterCertificationType type);
