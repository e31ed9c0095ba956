#pragma once

// Internals of the Bluetooth LE service shared by its files and tests.

#include "ble.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/string.h>
#include <intercom.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#define BLE_TAG "BLE"

/* ---- Frames ------------------------------------------------------------------------------- */

typedef uint8_t BleSystemCommand;
enum {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandDeinit = 2,
    BleCommandEnable = 3,
    BleCommandDisable = 4,
    BleCommandGetStatus = 5,
    BleCommandSetStatus = 6,
    BleCommandForgetPairing = 7,
    BleCommandSetDeviceName = 8,
    BleCommandCount = 9,
};

typedef enum {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

typedef enum {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandDeinit = 2,
    BleServiceCommandRun = 3,
    BleServiceCommandUpdate = 4,
} BleServiceCommandEnum;

typedef uint8_t BleServiceIndex;
enum {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexDeviceEvents = 4,
    BleServiceIndexCount = 5,
};

struct __attribute__((packed)) BleFrameHeader {
    uint8_t result;
    uint8_t command;
    uint16_t service_index;
    uint32_t num;
    uint8_t source;
    uint8_t frame_type;
    uint32_t data_size;
};
static_assert(sizeof(BleFrameHeader) == 14);

constexpr size_t kBleFrameMax = 1004;
constexpr size_t kBleDataMax = kBleFrameMax - sizeof(BleFrameHeader);
constexpr size_t kBleRecordHeaderSize = 9;
constexpr size_t kBleMailboxSize = 1019;

/** One record of service data; `value` points into the frame. */
struct BleRecordView {
    uint16_t index;
    uint8_t frame_type;
    uint32_t seq_num;
    std::span<const uint8_t> value;
};

/** The header of a frame from the co-processor when its lengths hold (14 bytes at least, 14 +
 * data_size exactly, 1004 at most), its source and type are known and its command exists for its
 * source (system 1..8, service 1..4, service_index 0..4); else false with the reason in `why`. */
bool ble_frame_check(std::span<const uint8_t> frame, BleFrameHeader* header, const char** why);
/** Walks service data: the count and every record must lie inside `data`. Calls `each` per
 * record when the whole walk holds (nothing is called otherwise). */
bool ble_service_data_check(std::span<const uint8_t> data, const char** why);
template <typename Each> void ble_service_data_for_each(std::span<const uint8_t> data, Each&& each);
/** Appends a record to `out` (a frame's data, count first). */
void ble_service_data_add(std::vector<uint8_t>& out, uint16_t index, uint8_t frame_type, uint32_t seq,
                          std::span<const uint8_t> value);
/** A frame: header then data. */
std::vector<uint8_t> ble_frame_build(bool result, uint8_t command, uint16_t service_index, uint32_t num,
                                     uint8_t source, uint8_t frame_type, std::span<const uint8_t> data);

template <typename Each> void ble_service_data_for_each(std::span<const uint8_t> data, Each&& each) {
    auto get = [&](size_t at, size_t width) {
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
        }
        return v;
    };
    const uint32_t count = get(0, 4);
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t size = get(at + 2, 2);
        each(BleRecordView{static_cast<uint16_t>(get(at, 2)), data[at + 4], get(at + 5, 4),
                           data.subspan(at + kBleRecordHeaderSize, size)});
        at += kBleRecordHeaderSize + size;
    }
}

/* ---- What the service reads of other services (the real ones, or a test's) ---------------- */

struct BleStreaming;

struct BlePowerReading {
    uint8_t charge; /* percent */
    bool charging;
};

struct BleEnvironment {
    Intercom* intercom;
    void* context;
    /** The device name into `name`. */
    void (*get_name)(VexoString* name, void* context);
    /** Channel of DeviceNameEvent (its callbacks run on the name's owner). */
    VexoPubSub* name_changes;
    BlePowerReading (*get_power)(void* context);
    /** Channel of PowerEvent. */
    VexoPubSub* power_events;
    bool (*load_enabled)(void* context);
    void (*save_enabled)(bool enabled, void* context);
    /** The device information pairs, as vexo_hal_info_get gives them. */
    void (*get_device_info)(void (*out)(const char* key, const char* value, bool last, void* ctx), void* ctx,
                            void* context);
    /** The HTTP bridge and the state stream (NULL: none). They live in a library of their own,
     * since they need the network and the state publisher, which the service's other users (and
     * the publisher itself) must not drag in. */
    const struct BleTransports* transports;
};

/** The calls the service makes into the bridge and the stream (the functions of the same names
 * in the device's table, ble_transports_of_device). */
struct BleTransports {
    void (*http_repeater_init)(void);
    void (*http_repeater_start)(Ble* ble);
    void (*http_repeater_stop)(void);
    BleStreaming* (*streaming_alloc)(Ble* ble);
    void (*streaming_update)(BleStreaming* streaming, BleServiceStatus status);
};

/** The bridge and the stream of the running device. */
extern const BleTransports ble_transports_of_device;

/** The service on the calling thread (which then runs its loop): publishes the record. */
Ble* ble_alloc_with(const BleEnvironment* environment);
void ble_run(Ble* ble);
/** The environment of the running device. */
BleEnvironment ble_environment_of_device();

/* ---- GATT services ------------------------------------------------------------------------- */

typedef enum {
    BleCharacteristicStateInit = 0,
    BleCharacteristicStateIdle = 1,
    BleCharacteristicStateModifiedLocal = 2,
    BleCharacteristicStateModifiedRemote = 3,
    BleCharacteristicStateWaitResponse = 4,
} BleCharacteristicState;

struct BleServiceObject;

struct BleCharacteristicDescriptor {
    uint16_t intercom_index;
    uint8_t initial_data_size;
    uint8_t security_permissions;
    const char* name;
};

typedef enum {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

struct BleServiceDescriptor {
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;
    const BleCharacteristicDescriptor* char_descriptors;
    const char* name;
    bool (*init)(BleServiceObject* service);
    bool (*run)(BleServiceObject* service);
};

extern const BleServiceDescriptor* const ble_service_descriptors[BleServiceIndexCount];

/** Waits at most this long for the acknowledgement of a local write before giving it up. */
constexpr uint32_t kBleAckGiveUpMs = 4000;

/** Everything a service needs of the Bluetooth LE service: its queue, its loop and the outside. */
struct BleServiceHost {
    VexoMessageQueue* message_queue;
    VexoEventLoop* event_loop;
    const BleEnvironment* environment;
};

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* descriptor, const BleServiceHost* host);
/** The channel once the link is up (set once). */
void ble_service_set_channel(BleServiceObject* service, IntercomChannel* channel);
void ble_service_process(BleServiceObject* service);
/** Receive thread: copies a checked frame into the input frame and queues the service. False
 * (logged) when the input frame stayed busy for 500 ms or the queue for 100 ms. */
bool ble_service_process_mailbox(BleServiceObject* service, std::span<const uint8_t> frame);
void ble_service_enqueue_init(BleServiceObject* service);
/** Sets a characteristic's value locally and queues a Run. False when the service is not ready,
 * the value does not fit, or the characteristic stayed locked for 250 ms (dropped, logged). */
bool ble_service_write_data(BleServiceObject* service, uint16_t index, const void* data, size_t size);
void ble_service_register_update_callback(BleServiceObject* service, uint16_t index, BleDataCallback callback,
                                          void* context);
void ble_service_register_transmission_done_callback(BleServiceObject* service, uint16_t index,
                                                     BleDataCallback callback, void* context);
void ble_service_deinit(BleServiceObject* service);
/** Service thread: gives up local writes unacknowledged for kBleAckGiveUpMs and queues a Run
 * where values still wait to be sent. */
void ble_service_check_acks(BleServiceObject* service);
bool ble_service_is_ready(BleServiceObject* service);
const char* ble_service_get_name(BleServiceObject* service);
const char* ble_service_get_error(BleServiceObject* service);

/* For the services' own steps (ble_services.cpp), on the service thread under the service lock. */
void* ble_service_get_context(BleServiceObject* service);
void ble_service_set_context(BleServiceObject* service, void* context);
const BleServiceHost* ble_service_get_host(BleServiceObject* service);
/** Stores a value without waiting for the characteristic's lock; false (logged) when locked. */
bool ble_service_set_value(BleServiceObject* service, uint16_t index, const void* data, size_t size);
/** ble_service_register_transmission_done_callback for a holder of the service lock. */
void ble_service_set_transmission_done_callback(BleServiceObject* service, uint16_t index, BleDataCallback callback,
                                                void* context);
/** Queues a Run of the service (without waiting; false when the queue is full). */
bool ble_service_queue_run(BleServiceObject* service);
/** Takes and gives the service lock (for callbacks from other threads). */
void ble_service_lock(BleServiceObject* service);
void ble_service_unlock(BleServiceObject* service);

/* ---- The HTTP bridge and the state stream (ble_bridge.cpp, ble_streaming.cpp) ------------ */

/** Once, on the service thread at start: the bridge's start/stop lock. */
void ble_http_repeater_init(void);
/** After every Enable answer, on the service thread: starts the bridge unless it runs. Returns
 * at once (the bridge connects on its own thread). */
void ble_http_repeater_start(Ble* ble);
/** After every Disable answer, on the service thread: stops the bridge and waits for its thread
 * (which never waits for this one). */
void ble_http_repeater_stop(void);
/** On the service thread at start; the stream runs while the status is Connected. */
BleStreaming* ble_streaming_alloc(Ble* ble);
/** On the service thread at every status change: Connected starts the stream, any other status
 * stops it (waiting at most about half a second for its thread). A status above 6 stops the
 * system. */
void ble_streaming_update(BleStreaming* streaming, BleServiceStatus status);
