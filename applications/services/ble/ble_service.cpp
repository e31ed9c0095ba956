// One GATT service mirrored from the co-processor: its characteristics, the frames that carry
// them and the acknowledgement of every value in either direction.

#include "ble_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

// Mirrors one GATT service as characteristics that each pass through a small exchange. A local
// write goes from Idle through ModifiedLocal and WaitResponse back to Idle, a value from the
// central through ModifiedRemote back to Idle, and the characteristic's lock is held until that
// exchange ends. Received frames and local writes both queue the service, and ble_service_process
// then applies the frame or sends what changed. The service lock guards the states.
// ble_service_write_data refuses values until ble_service_enqueue_init has led to an answered
// Init, which needs the channel to be set first.
#define TAG_SERVICE "BleServiceU5"
#define TAG_CHAR "BleChar"
#define TAG_FRAME "BleSrvFrame"

namespace {

constexpr uint32_t kFrameLockMs = 500;
constexpr uint32_t kQueueMs = 100;
constexpr uint32_t kCharLockMs = 250;
constexpr uint32_t kTxTimeoutMs = 1000;

struct Characteristic {
    // A semaphore, not a mutex, since a writing thread takes it and the service thread gives it
    // back when the acknowledgement comes.
    VexoSemaphore* lock = nullptr;
    // Tells give_back whether there is anything to release: starting values sent with Init wait
    // for their response without this lock having been taken.
    bool lock_taken = false;
    BleCharacteristicState state = BleCharacteristicStateInit;
    // Goes up by one per finished exchange in either direction; a write that is given up does not
    // count.
    uint32_t sequence_num = 0;
    uint8_t max_data_size = 0;
    // Bytes of data in use. A shorter value leaves older bytes behind it, so data.size() is not
    // the value's length.
    uint8_t data_size = 0;
    std::vector<uint8_t> data;
    BleDataCallback update_cb = nullptr;
    void* update_ctx = nullptr;
    BleDataCallback tx_done_cb = nullptr;
    void* tx_done_ctx = nullptr;
    const BleCharacteristicDescriptor* descriptor = nullptr;
    uint32_t sent_at = 0; // tick of the Request awaiting its acknowledgement
};

// A value the central wrote, waiting for its characteristic's callback.
struct Update {
    BleDataCallback callback;
    void* context;
    std::vector<uint8_t> value;
};

struct Frame {
    // Set by the link's receiving thread under `lock`, read by the service's thread under the
    // service lock: the two locks do not order it, the atomic does (and publishes `buf` with it).
    std::atomic<bool> pending{false};
    // For input_frame it is taken when a frame is placed and given back once that frame is applied
    // or dropped, so one frame at a time waits for the service thread.
    VexoSemaphore* lock = nullptr;
    std::vector<uint8_t> buf;
};

void give_back(Characteristic& c) {
    if (c.lock_taken) {
        c.lock_taken = false;
        vexo_semaphore_release(c.lock);
    }
}

} // namespace

struct BleServiceObject {
    // True from an answered Init until a frame with result 0 or ble_service_deinit; atomic because
    // writers read it without the service lock.
    std::atomic<bool> ready{false};
    const BleServiceDescriptor* config = nullptr;
    std::vector<Characteristic> chars;
    // One bit per characteristic whose locked state, and one per characteristic whose given-up
    // write, has been said since its last acknowledgement.
    std::atomic<uint32_t> locked_said{0};
    std::atomic<uint32_t> given_up_said{0};
    BleServiceHost host{};
    VexoMutex* service_lock = nullptr;
    IntercomChannel* intercom_ch = nullptr;
    Frame input_frame;
    Frame output_frame;
    std::string error;
    void* context = nullptr;
    // Numbers the frames sent, apart from the numbers the characteristics keep.
    uint32_t sequence_num = 0;
    std::vector<Update> updates; // collected while a frame is decoded
};

namespace {

// c must be an element of service->chars, as its index comes from its address: the third one has
// index 2 and bit 4. The check holds a service to the 32 characteristics that fit the bits of a
// uint32_t.
uint32_t char_bit(const BleServiceObject* service, const Characteristic& c) {
    const auto index = static_cast<size_t>(&c - service->chars.data());
    vexo_check(index < 32);
    return 1u << index;
}

// A central that takes no values leaves a characteristic's writes unacknowledged as long as it
// stays, and a stream keeps writing to it: the first locked or given-up write is said, the
// repeats only at debug, until an acknowledgement comes again.
bool said_before(std::atomic<uint32_t>& said, uint32_t bit) {
    // fetch_or returns the bits from before the call, so the first call for a bit gives false and
    // later ones true, until acknowledged clears it.
    return (said.fetch_or(bit) & bit) != 0;
}

void say_locked(BleServiceObject* service, const Characteristic& c) {
    vexo_log_print_format(said_before(service->locked_said, char_bit(service, c)) ? VexoLogLevelDebug
                                                                                   : VexoLogLevelWarn,
                          TAG_CHAR, "%s - Unable to set, char is locked!", c.descriptor->name);
}

void acknowledged(BleServiceObject* service, const Characteristic& c) {
    const uint32_t bit = char_bit(service, c);
    service->locked_said.fetch_and(~bit);
    service->given_up_said.fetch_and(~bit);
}

// Stores a value; the lock stays taken until the value's exchange is acknowledged.
bool store(BleServiceObject* service, Characteristic& c, std::span<const uint8_t> value, uint32_t wait_ms) {
    if (vexo_semaphore_acquire(c.lock, vexo_ms_to_ticks(wait_ms)) != VexoStatusOk) {
        say_locked(service, c);
        return false;
    }
    c.lock_taken = true;
    // A characteristic without an initial size takes its capacity from its first non-empty value:
    // 20 bytes first means that 21 later are refused. The capacity is at most 255, since the sizes
    // are kept in a uint8_t.
    if (c.data.empty() && c.descriptor->initial_data_size == 0) {
        c.data.resize(value.size());
        c.max_data_size = static_cast<uint8_t>(std::min<size_t>(value.size(), UINT8_MAX));
    }
    if (value.size() > c.max_data_size) {
        // The central can write more than a characteristic holds: refuse, never overrun.
        VEXO_LOG_W(TAG_CHAR, "%s - DECODE_ERROR! %zu bytes, at most %u", c.descriptor->name, value.size(),
                   c.max_data_size);
        give_back(c);
        return false;
    }
    std::copy(value.begin(), value.end(), c.data.begin());
    c.data_size = static_cast<uint8_t>(value.size());
    (void)service;
    return true;
}

// The entry is only the service's pointer and does not say why it was queued; ble_service_process
// finds that out from input_frame.pending.
bool queue(BleServiceObject* service, uint32_t wait_ms) {
    BleServiceObject* self = service;
    return vexo_message_queue_put(service->host.message_queue, &self, vexo_ms_to_ticks(wait_ms)) == VexoStatusOk;
}

// Builds and sends a frame of the characteristics to send (all of them, or the modified ones).
void send_chars(BleServiceObject* service, uint8_t command, uint8_t frame_type, bool all) {
    std::vector<uint8_t> data;
    for (Characteristic& c : service->chars) {
        const bool wanted = all || c.state == BleCharacteristicStateModifiedLocal
                            || c.state == BleCharacteristicStateModifiedRemote;
        if (!wanted) {
            continue;
        }
        switch (c.state) {
        case BleCharacteristicStateInit:
        case BleCharacteristicStateModifiedLocal:
            // kBleDataMax is 1004 - 14 = 990, and the 4 kept back are for the count, which is not
            // yet in data at the first record. Four values of 255 bytes take 264 each with their
            // headers: three bring data to 796, and the fourth would make 1060, over 986, so it is
            // left as it is.
            if (data.size() + kBleRecordHeaderSize + c.data_size > kBleDataMax - 4) {
                continue; // waits for the next frame
            }
            ble_service_data_add(data, c.descriptor->intercom_index, BleIntercomFrameTypeRequest, c.sequence_num,
                                 {c.data.data(), c.data_size});
            c.state = BleCharacteristicStateWaitResponse;
            c.sent_at = vexo_get_tick();
            break;
        case BleCharacteristicStateModifiedRemote:
            // An acknowledgement is an empty record with its own type, so it can share a frame
            // with new values; decode_record likewise goes by the record's type and not the
            // frame's. Writing it ends the exchange and frees the lock.
            ble_service_data_add(data, c.descriptor->intercom_index, BleIntercomFrameTypeResponse, c.sequence_num, {});
            c.state = BleCharacteristicStateIdle;
            ++c.sequence_num;
            give_back(c);
            break;
        // Reached only with all set, by a characteristic that is Idle or still in WaitResponse.
        default:
            vexo_crash("Wrong encode state");
        }
    }
    if (data.empty() || service->intercom_ch == nullptr) {
        return;
    }
    if (vexo_semaphore_acquire(service->output_frame.lock, vexo_ms_to_ticks(kFrameLockMs)) != VexoStatusOk) {
        VEXO_LOG_W(TAG_FRAME, "Failed to lock frame");
        return;
    }
    service->output_frame.buf = ble_frame_build(true, command, service->config->index, service->sequence_num,
                                                BleIntercomFrameSourceService, frame_type, data);
    const size_t size = service->output_frame.buf.size();
    // The frame number moves on only when the whole frame went out. After a short send the values
    // in it stay in WaitResponse, and on a ready service ble_service_check_acks gives them up
    // later.
    if (intercom_tx(service->intercom_ch, service->output_frame.buf.data(), size, kTxTimeoutMs) == size) {
        ++service->sequence_num;
    } else {
        service->error = "Unable to send data via intercom";
    }
    service->output_frame.buf.clear();
    vexo_semaphore_release(service->output_frame.lock);
}

// One record from the co-processor; false when it could not be applied.
bool decode_record(BleServiceObject* service, const BleRecordView& record) {
    // Incoming records are matched by position in chars, while send_chars writes
    // descriptor->intercom_index. A descriptor whose intercom_index differs from its position
    // would therefore be numbered differently in the two directions.
    if (record.index >= service->chars.size()) {
        VEXO_LOG_W(TAG_CHAR, "%s - DECODE_ERROR! no characteristic %u", service->config->name, record.index);
        return false;
    }
    Characteristic& c = service->chars[record.index];
    // A response counts only while one is awaited; one that finds the characteristic back in Idle
    // ends in the decode error below.
    if (c.state == BleCharacteristicStateWaitResponse && record.frame_type == BleIntercomFrameTypeResponse) {
        c.state = BleCharacteristicStateIdle;
        ++c.sequence_num;
        acknowledged(service, c);
        // Called under the service lock and before the characteristic is freed, so the callback
        // must not wait for either.
        if (c.tx_done_cb != nullptr) {
            c.tx_done_cb(0, nullptr, c.tx_done_ctx);
        }
        give_back(c);
        return true;
    }
    if (c.state == BleCharacteristicStateIdle && record.frame_type == BleIntercomFrameTypeRequest) {
        // A wrong number is only logged: the value is applied all the same, and the local number
        // goes on from where it was.
        if (record.seq_num != c.sequence_num) {
            VEXO_LOG_W(TAG_CHAR, "%s - sequence mismatch %ld != %ld", c.descriptor->name,
                       static_cast<long>(record.seq_num), static_cast<long>(c.sequence_num));
        }
        // The wait covers a writer in ble_service_write_data, which holds the lock for a moment
        // even while the characteristic is Idle.
        if (!store(service, c, record.value, kCharLockMs)) {
            return false;
        }
        c.state = BleCharacteristicStateModifiedRemote;
        // The value is copied because its callback runs later, in run_updates, when the service
        // lock is open.
        if (c.update_cb != nullptr) {
            service->updates.push_back({c.update_cb, c.update_ctx, {c.data.begin(), c.data.begin() + c.data_size}});
        }
        return true;
    }
    VEXO_LOG_W(TAG_CHAR, "%s - DECODE_ERROR!", c.descriptor->name);
    return false;
}

// Applies every record it can; a record that cannot be applied is skipped, not the rest.
bool decode(BleServiceObject* service, std::span<const uint8_t> data) {
    bool all = true;
    // decode_record stands before the && so that it still runs once all is false.
    ble_service_data_for_each(data, [&](const BleRecordView& record) { all = decode_record(service, record) && all; });
    return all;
}

// Applies the input frame; true when what it applied must be acknowledged.
bool process_frame(BleServiceObject* service) {
    // The frame must hold at least a header, and its records must already have passed
    // ble_service_data_check, since decode reads them without checking bounds.
    const std::span<const uint8_t> frame(service->input_frame.buf);
    BleFrameHeader header{};
    std::memcpy(&header, frame.data(), sizeof header);
    const auto data = frame.subspan(sizeof header);
    if (header.result == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Error, frame_type: %d, cmd: %d", header.frame_type, header.command);
        service->error = text;
        service->ready = false;
        return false;
    }
    switch (header.command) {
    case BleServiceCommandInit:
        // A Request, such as the one ble_service_enqueue_init places, sends the starting value of
        // every characteristic. The Init answer that comes back then moves them from WaitResponse
        // to Idle and makes the service ready.
        if (header.frame_type == BleIntercomFrameTypeRequest) {
            if (service->config->init == nullptr || service->config->init(service)) {
                send_chars(service, BleServiceCommandInit, BleIntercomFrameTypeRequest, true);
            } else {
                service->error = "init failed";
            }
        } else {
            if (!decode(service, data)) {
                VEXO_LOG_W(TAG_SERVICE, "Update command error");
            }
            // Set even when a record could not be applied.
            service->ready = true;
        }
        return false;
    case BleServiceCommandUpdate:
        if (!decode(service, data)) {
            VEXO_LOG_W(TAG_SERVICE, "%s - update decode error", service->config->name);
        }
        // The acknowledgements of what was applied go out even when a record was skipped.
        return true;
    default:
        return false;
    }
}

// The central's values reach their callbacks outside the service lock: a callback may wait for a
// thread that itself writes a characteristic of this service (the HTTP bridge does). The
// acknowledgements still leave only once the callbacks returned, which paces the central.
void run_updates(BleServiceObject* service) {
    std::vector<Update> updates;
    // The swap leaves service->updates empty, so nothing else touches the list being walked while
    // the lock is open.
    updates.swap(service->updates);
    if (updates.empty()) {
        return;
    }
    vexo_mutex_release(service->service_lock);
    for (const Update& update : updates) {
        update.callback(update.value.size(), update.value.data(), update.context);
    }
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
}

void run(BleServiceObject* service) {
    // When the service's own step fails nothing is sent, and modified characteristics keep their
    // state for the next Run.
    if (service->config->run != nullptr && !service->config->run(service)) {
        VEXO_LOG_W(TAG_SERVICE, "%s - run error", service->config->name);
        return;
    }
    send_chars(service, BleServiceCommandUpdate, BleIntercomFrameTypeRequest, false);
}

void release_input(BleServiceObject* service) {
    std::fill(service->input_frame.buf.begin(), service->input_frame.buf.end(), 0);
    service->input_frame.buf.clear();
    // Cleared before the lock is given back: the other way round, a receiving thread could place a
    // new frame and have its pending flag wiped.
    service->input_frame.pending = false;
    vexo_semaphore_release(service->input_frame.lock);
}

} // namespace

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* descriptor, const BleServiceHost* host) {
    vexo_check(descriptor != nullptr && host != nullptr);
    auto* service = new BleServiceObject();
    service->config = descriptor;
    service->host = *host;
    service->service_lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    service->input_frame.lock = vexo_semaphore_alloc(1, 1);
    service->output_frame.lock = vexo_semaphore_alloc(1, 1);
    // Sized here and not again, since char_bit and the descriptor-to-characteristic pairing rely
    // on the elements staying in place.
    service->chars.resize(descriptor->char_count);
    for (size_t i = 0; i < service->chars.size(); ++i) {
        Characteristic& c = service->chars[i];
        c.descriptor = &descriptor->char_descriptors[i];
        c.lock = vexo_semaphore_alloc(1, 1);
        // An initial size of 4 starts the characteristic with four zero bytes, which Init sends
        // unless the service's init stores something else; 0 leaves it empty until store sizes it.
        c.max_data_size = c.descriptor->initial_data_size;
        c.data.assign(c.max_data_size, 0);
        c.data_size = c.max_data_size;
    }
    return service;
}

void ble_service_set_channel(BleServiceObject* service, IntercomChannel* channel) {
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
    service->intercom_ch = channel;
    vexo_mutex_release(service->service_lock);
}

void ble_service_process(BleServiceObject* service) {
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
    // An entry need not meet the frame it was queued for: if a Run is still queued when a frame
    // arrives, the first entry takes the frame and the second does the Run.
    if (service->input_frame.pending) {
        const bool acknowledge = process_frame(service);
        // Free for the next frame while the callbacks run.
        release_input(service);
        run_updates(service);
        if (acknowledge) {
            send_chars(service, BleServiceCommandUpdate, BleIntercomFrameTypeResponse, false);
        }
    } else {
        run(service);
    }
    vexo_mutex_release(service->service_lock);
}

bool ble_service_process_mailbox(BleServiceObject* service, std::span<const uint8_t> frame) {
    if (vexo_semaphore_acquire(service->input_frame.lock, vexo_ms_to_ticks(kFrameLockMs)) != VexoStatusOk) {
        VEXO_LOG_W(TAG_FRAME, "%s - input frame busy, frame dropped", service->config->name);
        return false;
    }
    service->input_frame.buf.assign(frame.begin(), frame.end());
    // Must be set before queueing, or the service thread could take the entry for a Run. On
    // success the lock stays taken, and release_input gives it back.
    service->input_frame.pending = true;
    if (!queue(service, kQueueMs)) {
        VEXO_LOG_W(TAG_FRAME, "%s - queue full, frame dropped", service->config->name);
        service->input_frame.pending = false;
        service->input_frame.buf.clear();
        vexo_semaphore_release(service->input_frame.lock);
        return false;
    }
    return true;
}

void ble_service_enqueue_init(BleServiceObject* service) {
    // Taken before the service lock: waiting for it while holding that lock would keep
    // ble_service_process from reaching release_input.
    vexo_semaphore_acquire(service->input_frame.lock, VexoWaitForever);
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
    service->input_frame.buf = ble_frame_build(true, BleServiceCommandInit, service->config->index,
                                               service->sequence_num, BleIntercomFrameSourceService,
                                               BleIntercomFrameTypeRequest, {});
    service->input_frame.pending = true;
    vexo_mutex_release(service->service_lock);
    if (!queue(service, kQueueMs)) {
        release_input(service);
        VEXO_LOG_W(TAG_FRAME, "%s - queue full, init dropped", service->config->name);
    }
}

bool ble_service_write_data(BleServiceObject* service, uint16_t index, const void* data, size_t size) {
    vexo_check(service != nullptr && index < service->chars.size() && (data != nullptr || size == 0));
    Characteristic& c = service->chars[index];
    // Only a fixed capacity can be compared here without the lock; a characteristic with an
    // initial size of 0 is checked in store.
    if (!service->ready || (c.descriptor->initial_data_size != 0 && size > c.max_data_size)) {
        return false;
    }
    // The lock is waited for outside the service lock, so that the acknowledgement it waits for
    // can still be processed meanwhile.
    if (vexo_semaphore_acquire(c.lock, vexo_ms_to_ticks(kCharLockMs)) != VexoStatusOk) {
        say_locked(service, c);
        return false;
    }
    // The acquire was only a wait. ble_service_set_value takes the lock again without waiting, so
    // when two writers get this far together, one stores and the other gets false.
    vexo_semaphore_release(c.lock);
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
    const bool stored = ble_service_set_value(service, index, data, size);
    vexo_mutex_release(service->service_lock);
    // False may also mean that the value is stored but its Run was not queued. It then stays
    // ModifiedLocal, and ble_service_check_acks queues another Run for it.
    return stored && ble_service_queue_run(service);
}

bool ble_service_set_value(BleServiceObject* service, uint16_t index, const void* data, size_t size) {
    Characteristic& c = service->chars[index];
    if (!store(service, c, {static_cast<const uint8_t*>(data), size}, 0)) {
        return false;
    }
    // Set only after the store succeeded, and under the service lock the caller must hold, so
    // send_chars cannot pick up a half-written value.
    c.state = BleCharacteristicStateModifiedLocal;
    return true;
}

bool ble_service_queue_run(BleServiceObject* service) {
    if (!queue(service, 0)) {
        VEXO_LOG_W(TAG_FRAME, "%s - queue full, run dropped", service->config->name);
        return false;
    }
    return true;
}

void ble_service_register_update_callback(BleServiceObject* service, uint16_t index, BleDataCallback callback,
                                          void* context) {
    vexo_check(index < service->chars.size());
    // Callback and context change together under the lock. An update already collected still calls
    // the old pair, so the old context has to outlive that call.
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
    service->chars[index].update_cb = callback;
    service->chars[index].update_ctx = context;
    vexo_mutex_release(service->service_lock);
}

void ble_service_register_transmission_done_callback(BleServiceObject* service, uint16_t index,
                                                     BleDataCallback callback, void* context) {
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
    ble_service_set_transmission_done_callback(service, index, callback, context);
    vexo_mutex_release(service->service_lock);
}

void ble_service_set_transmission_done_callback(BleServiceObject* service, uint16_t index, BleDataCallback callback,
                                                void* context) {
    vexo_check(index < service->chars.size());
    service->chars[index].tx_done_cb = callback;
    service->chars[index].tx_done_ctx = context;
}

void ble_service_deinit(BleServiceObject* service) {
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
    // The queue entry of a frame dropped here remains; it finds pending false and is handled as a
    // Run.
    if (service->input_frame.pending) {
        release_input(service);
    }
    for (Characteristic& c : service->chars) {
        // An exchange cut off here gets no further answer, so it ends now, and giving the lock
        // back lets blocked writers go on.
        if (c.state == BleCharacteristicStateWaitResponse || c.state == BleCharacteristicStateModifiedRemote) {
            c.state = BleCharacteristicStateIdle;
        }
        give_back(c);
    }
    service->ready = false;
    vexo_mutex_release(service->service_lock);
}

void ble_service_check_acks(BleServiceObject* service) {
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
    bool waiting = false;
    const uint32_t now = vexo_get_tick();
    for (Characteristic& c : service->chars) {
        // The unsigned difference holds across a wrap of the tick counter: sent at 0xFFFFFF00 and
        // checked at 0x100 gives 0x200, or 512 ticks. ready is required, so starting values sent
        // with Init are not timed out while their answer is awaited.
        if (c.state == BleCharacteristicStateWaitResponse && service->ready
            && now - c.sent_at >= vexo_ms_to_ticks(kBleAckGiveUpMs)) {
            // Acknowledgements can be lost (a frame the receive thread could not place): a lost
            // one must not lock the characteristic for good.
            vexo_log_print_format(said_before(service->given_up_said, char_bit(service, c)) ? VexoLogLevelDebug
                                                                                             : VexoLogLevelWarn,
                                  TAG_CHAR, "%s - no acknowledgement, write given up", c.descriptor->name);
            c.state = BleCharacteristicStateIdle;
            give_back(c);
            // A Run follows a given-up write even when nothing is left to send, so the service's
            // own run step gets a turn with the lock free again.
            waiting = true;
        }
        waiting = waiting || c.state == BleCharacteristicStateModifiedLocal
                  || c.state == BleCharacteristicStateModifiedRemote;
    }
    vexo_mutex_release(service->service_lock);
    if (waiting && service->ready) {
        ble_service_queue_run(service);
    }
}

bool ble_service_is_ready(BleServiceObject* service) {
    return service->ready;
}

const char* ble_service_get_name(BleServiceObject* service) {
    return service->config->name;
}

// The pointer leads into service->error and holds only until the next error is stored, so a caller
// that keeps the text has to copy it.
const char* ble_service_get_error(BleServiceObject* service) {
    return service->error.c_str();
}

void* ble_service_get_context(BleServiceObject* service) {
    return service->context;
}

void ble_service_set_context(BleServiceObject* service, void* context) {
    service->context = context;
}

const BleServiceHost* ble_service_get_host(BleServiceObject* service) {
    return &service->host;
}

// A holder must not call functions that take this lock themselves, such as ble_service_write_data;
// ble_service_set_value and ble_service_set_transmission_done_callback are the ones for use under
// it.
void ble_service_lock(BleServiceObject* service) {
    vexo_mutex_acquire(service->service_lock, VexoWaitForever);
}

void ble_service_unlock(BleServiceObject* service) {
    vexo_mutex_release(service->service_lock);
}
