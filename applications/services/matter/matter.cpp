// The Matter service: one request at a time handed to the service thread, frames to and from the
// co-processor, and the mirrored switch, commissioning status and fabric count.

#include "matter_private.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/record.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Callers' threads pass one request at a time to a service thread, which talks to the co-processor
// over an intercom channel. A request takes the semaphore, leaves its message in posted_message,
// raises a custom event and sleeps on an event flag; unlock() writes the status, wakes the caller
// and passes the turn on. When handle_message() returns MatterStatusMax the answer comes later,
// and either process_frame() or the timeout timer ends the request. Incoming frames cross from the
// link's thread through rx_queue, so the mirrored state and the pending request change on the
// service's thread alone.
constexpr uint32_t kAnswered = 1;

// The type indexes the table, so the names must stay in the order of the frame type values. A type
// of 9 or more reads as "unknown" instead of running past the end.
const char* frame_type_name(uint8_t type) {
    static const char* const kNames[] = {"Initialization", "BackendReady",   "SwitchState",
                                         "SwitchStartupMode", "Reset",       "Commission",
                                         "PairingCodes",   "CommissionStatus", "FabricCountUpdate"};
    return type < std::size(kNames) ? kNames[type] : "unknown";
}

// ---- Requests -------------------------------------------------------------------------------

void process_message(Matter* matter);

// Runs the initialisation with the turn the service holds; nobody waits for its answer.
void begin_init(Matter* matter) {
    // Cleared before the request runs: if it ends at once, for instance because there is no
    // declaration, unlock() is entered again from here and would start another initialisation
    // instead of releasing the turn.
    matter->init_waiting = false;
    matter->api_message = MatterApiMessage{};
    matter->api_message.type = MatterApiMessageTypeInitBackend;
    process_message(matter);
}

void unlock(Matter* matter, MatterStatus status) {
    MatterApiMessage& message = matter->api_message;
    // The status lives on the caller's stack and must be written before the flag is set, because
    // the woken caller frees the flag and returns. An initialisation carries neither pointer.
    if (message.status != nullptr) {
        *message.status = status;
    }
    if (message.lock != nullptr) {
        vexo_event_flag_set(message.lock, kAnswered);
    }
    // From here no frame matches a request: Max is none of the types that answers_pending() is
    // asked about, and the pointers into the finished caller are gone.
    message = MatterApiMessage{};
    message.type = MatterApiMessageTypeMax;
    // A waiting initialisation inherits the turn without a release, so it runs ahead of callers
    // blocked on the semaphore.
    if (matter->init_waiting) {
        begin_init(matter);
    } else {
        vexo_semaphore_release(matter->api_semaphore);
    }
}

// Sends the full fixed-size frame, however little of the body its type uses. Fewer bytes taken
// than that count as a timeout and nothing is sent again. The service's thread handles no other
// event while it waits here.
MatterStatus send_frame(Matter* matter, const MatterIntercomFrame& frame) {
    const size_t taken = intercom_tx(matter->intercom_ch, &frame, sizeof frame, MATTER_TX_TIMEOUT_MS);
    if (taken != sizeof frame) {
        VEXO_LOG_E(MATTER_TAG, "Failed to send %s", frame_type_name(frame.type));
        return MatterStatusTimeout;
    }
    return MatterStatusOk;
}

// The frame starts zeroed, so body bytes that a request does not fill go out as zeros.
MatterIntercomFrame frame_of(MatterIntercomFrameType type) {
    MatterIntercomFrame frame{};
    frame.type = type;
    return frame;
}

// On the link's receive thread: only hand the frame over.
void frame_received(const void* data, size_t size, void* context) {
    auto* matter = static_cast<Matter*>(context);
    // The queue copies MATTER_FRAME_SIZE bytes from the pointer, so a shorter frame would be read
    // past its end.
    if (size != MATTER_FRAME_SIZE) {
        VEXO_LOG_W(MATTER_TAG, "Dropping frame of %zu bytes", size);
        return;
    }
    // With a timeout of 0 a full queue loses the frame instead of holding up the link's thread.
    if (vexo_message_queue_put(matter->rx_queue, data, 0) != VexoStatusOk) {
        VEXO_LOG_W(MATTER_TAG, "Dropping frame");
    }
}

// A version number of 0 selects the fallback, for number and text together, so that the two
// describe the same version.
void hardware_version(MatterIntercomFrame& frame) {
    auto& init = frame.body.initialization;
    const char* text = "";
    init.hardware_version_num = matter_hardware_version(&text);
    if (init.hardware_version_num == 0) {
        init.hardware_version_num = MATTER_FALLBACK_HW_VERSION;
        text = MATTER_FALLBACK_HW_VERSION_TEXT;
    }
    // Copies at most one byte less than the field holds; the terminator is the zero that
    // frame_of() left in the last byte.
    std::strncpy(init.hardware_version_str, text, sizeof init.hardware_version_str - 1);
}

MatterStatus init_backend(Matter* matter) {
    // Opened on the first run and kept, since every later link-up that starts an initialisation
    // comes through here again. It happens before the declaration is checked, so reports from the
    // co-processor can arrive even when the initialisation then fails.
    if (matter->intercom_ch == nullptr) {
        matter->intercom_ch =
            intercom_channel_open(matter->intercom, IntercomChannelIdMatter, frame_received, matter);
    }
    if (matter->cert_config.actual == MatterCertificationTypeMax) {
        return MatterStatusBadConfig;
    }
    MatterIntercomFrame frame = frame_of(MatterIntercomFrameTypeInitialization);
    auto& init = frame.body.initialization;
    uint16_t length = 0;
    const MatterStatus read =
        matter_cert_read_declaration(matter->storage, matter->cert_config.actual, init.data, &length);
    if (read != MatterStatusOk) {
        return read;
    }
    init.length = length;
    hardware_version(frame);
    const MatterStatus sent = send_frame(matter, frame);
    // Max is no result but the sign that BackendReady is still to come; process_message() then
    // keeps the turn and starts the timer.
    return sent == MatterStatusOk ? MatterStatusMax : sent;
}

// Sends a frame only when the wanted state differs from the mirrored one. With On mirrored, a
// request for On ends with Ok and no frame; while Unknown is mirrored, both On and Off are sent.
// The mirror is left alone here and follows the co-processor's report in switch_state().
MatterStatus set_switch_state(Matter* matter, MatterSwitchState state) {
    MatterSwitchState mirrored = MatterSwitchStateUnknown;
    vexo_state_get(matter->switch_state, &mirrored);
    if (state == mirrored) {
        return MatterStatusOk;
    }
    MatterIntercomFrame frame = frame_of(MatterIntercomFrameTypeSwitchState);
    frame.body.switch_state = state;
    return send_frame(matter, frame);
}

// Carries out the current request and returns its final status, or MatterStatusMax if a frame from
// the co-processor has to finish it. Only the initialisation and the start of commissioning do so;
// the other requests end before this returns to process_message().
MatterStatus handle_message(Matter* matter) {
    const MatterApiMessage& message = matter->api_message;
    switch (message.type) {
    case MatterApiMessageTypeInitBackend:
        return init_backend(matter);
    case MatterApiMessageTypeSetSwitchState:
        return set_switch_state(matter, message.data.state);
    case MatterApiMessageTypeSetSwitchStartupMode: {
        MatterIntercomFrame frame = frame_of(MatterIntercomFrameTypeSwitchStartupMode);
        frame.body.switch_startup_mode = static_cast<uint8_t>(message.data.mode);
        return send_frame(matter, frame);
    }
    case MatterApiMessageTypeStartCommissioning: {
        const MatterStatus sent = send_frame(matter, frame_of(MatterIntercomFrameTypeCommission));
        return sent == MatterStatusOk ? MatterStatusMax : sent;
    }
    // Written straight into the caller's structure, which stays valid because the caller sleeps
    // until unlock(). No lock is needed, as the fabrics are also updated on this thread.
    case MatterApiMessageTypeGetFabrics:
        *message.data.fabrics = matter->fabrics;
        return MatterStatusOk;
    case MatterApiMessageTypeFactoryReset:
        return send_frame(matter, frame_of(MatterIntercomFrameTypeReset));
    default:
        vexo_crash("Unknown Matter request");
    }
}

void process_message(Matter* matter) {
    const MatterStatus status = handle_message(matter);
    if (status == MatterStatusMax) {
        // The turn stays taken while the answer is awaited, so api_message keeps describing this
        // request until a frame or the timer ends it.
        matter->answer_awaited = true;
        vexo_event_loop_timer_start(matter->timeout_timer, MATTER_RESPONSE_TIMEOUT_MS);
    } else {
        unlock(matter, status);
    }
}

void response_timeout(void* context) {
    auto* matter = static_cast<Matter*>(context);
    // The answer came while the timer's stop was still on its way.
    if (!matter->answer_awaited) {
        return;
    }
    matter->answer_awaited = false;
    VEXO_LOG_E(MATTER_TAG, "Response timeout");
    unlock(matter, MatterStatusTimeout);
}

// The answer ends the request it answers, and only that one: an answer that comes late, after its
// request timed out, must not end the next caller's request.
bool answers_pending(Matter* matter, MatterApiMessageType request, uint8_t frame_type) {
    // The flag is cleared before the timer is stopped, so that a timeout already on its way finds
    // nothing to end.
    if (matter->api_message.type == request && matter->answer_awaited) {
        matter->answer_awaited = false;
        vexo_event_loop_timer_stop(matter->timeout_timer);
        return true;
    }
    VEXO_LOG_W(MATTER_TAG, "Ignoring %s: no request waits for it", frame_type_name(frame_type));
    return false;
}

// ---- Frames from the co-processor -----------------------------------------------------------

void copy_code(char* to, size_t to_size, const char* from, size_t from_size) {
    // The co-processor's text may fill its field without a terminator.
    const size_t length = strnlen(from, std::min(from_size, to_size - 1));
    // The length was capped one below the target's size, leaving room for the terminator: a
    // 27-byte manual code field takes at most 26 characters.
    std::memcpy(to, from, length);
    to[length] = '\0';
}

// The check has to come first: info points to a variable of the caller, which exists only while
// its request is pending. For the same reason unlock() comes last, after the codes were copied and
// logged.
void pairing_codes(Matter* matter, const MatterIntercomFrame& frame) {
    if (!answers_pending(matter, MatterApiMessageTypeStartCommissioning, frame.type)) {
        return;
    }
    MatterCommissioningInfo* info = matter->api_message.data.info;
    const auto& codes = frame.body.pairing_codes;
    copy_code(info->qr_code, sizeof info->qr_code, codes.qr_code, sizeof codes.qr_code);
    copy_code(info->manual_code, sizeof info->manual_code, codes.manual_code, sizeof codes.manual_code);
    info->window_duration_s = MATTER_COMMISSIONING_WINDOW_S;
    VEXO_LOG_I(MATTER_TAG, "QR code: %s", info->qr_code);
    VEXO_LOG_I(MATTER_TAG, "Manual code: %s", info->manual_code);
    unlock(matter, MatterStatusOk);
}

void switch_state(Matter* matter, MatterSwitchState state) {
    // The timer's subscriber stops the system on a value it does not know.
    if (state >= MatterSwitchStateMax) {
        VEXO_LOG_W(MATTER_TAG, "Ignoring switch state %u", static_cast<unsigned>(state));
        return;
    }
    MatterSwitchState mirrored = MatterSwitchStateUnknown;
    vexo_state_get(matter->switch_state, &mirrored);
    // A repeated report of the same state does not set the mirror again.
    if (state != mirrored) {
        vexo_state_set(matter->switch_state, &state);
    }
}

// Every valid report is published, even one that repeats the last status, and each refreshes the
// time. The stored status is updated before subscribers are called.
void commission_status(Matter* matter, uint8_t status) {
    // Its users index tables of the four statuses with it.
    if (status > MatterCommissioningStatusFailed) {
        VEXO_LOG_W(MATTER_TAG, "Ignoring commissioning status %u", static_cast<unsigned>(status));
        return;
    }
    matter->fabrics.last_status = static_cast<MatterCommissioningStatus>(status);
    matter->fabrics.last_status_at = matter_clock_now_ms();
    MatterEvent event{};
    event.type = MatterEventTypeCommissioning;
    event.commissioning.status = matter->fabrics.last_status;
    vexo_pubsub_publish(matter->pubsub, &event);
}

// Publishes changes only: with 1 stored, reports of 2, 2 and 3 publish two events.
void fabric_count(Matter* matter, uint8_t count) {
    if (count == matter->fabrics.count) {
        return;
    }
    matter->fabrics.count = count;
    MatterEvent event{};
    event.type = MatterEventTypeFabricCountChanged;
    event.fabric_count = count;
    vexo_pubsub_publish(matter->pubsub, &event);
}

// BackendReady and PairingCodes count only as answers to a pending request. The switch,
// commissioning and fabric reports are taken at any time, since the co-processor sends them
// unasked.
void process_frame(Matter* matter, const MatterIntercomFrame& frame) {
    switch (frame.type) {
    case MatterIntercomFrameTypeBackendReady:
        if (answers_pending(matter, MatterApiMessageTypeInitBackend, frame.type)) {
            unlock(matter, MatterStatusOk);
        }
        break;
    case MatterIntercomFrameTypePairingCodes:
        pairing_codes(matter, frame);
        break;
    case MatterIntercomFrameTypeSwitchState:
        switch_state(matter, frame.body.switch_state);
        break;
    case MatterIntercomFrameTypeCommissionStatus:
        commission_status(matter, frame.body.commission_status);
        break;
    case MatterIntercomFrameTypeFabricCountUpdate:
        fabric_count(matter, frame.body.fabric_count);
        break;
    default:
        // The types the co-processor only receives, and those nobody defined.
        VEXO_LOG_W(MATTER_TAG, "Dropping frame of type %u", static_cast<unsigned>(frame.type));
        break;
    }
}

// ---- The loop ---------------------------------------------------------------------------------

void frame_arrived(VexoEventLoopObject*, void* context) {
    auto* matter = static_cast<Matter*>(context);
    MatterIntercomFrame frame;
    if (vexo_message_queue_get(matter->rx_queue, &frame, 0) == VexoStatusOk) {
        process_frame(matter, frame);
    }
}

void custom_event(uint32_t events, void* context) {
    auto* matter = static_cast<Matter*>(context);
    if (events & MATTER_EVENT_LINK_UP) {
        // The start-up initialisation holds the turn from the start. A co-processor that started
        // again needs its stack started again: the initialisation waits for the turn like any
        // request, without blocking this thread.
        if (!matter->link_was_up) {
            // The semaphore was created with no turn free, so this first initialisation must not
            // acquire it; unlock() makes the first release.
            matter->link_was_up = true;
            begin_init(matter);
        } else if (vexo_semaphore_acquire(matter->api_semaphore, 0) == VexoStatusOk) {
            begin_init(matter);
        } else {
            // A flag rather than a count: several link-ups during one request lead to a single
            // initialisation, started by unlock().
            matter->init_waiting = true;
        }
    }
    if (events & MATTER_EVENT_API_MESSAGE) {
        // posted_message is the caller's side of the handover and api_message the service's. The
        // poster holds the semaphore, so no other request is in progress to be overwritten here.
        matter->api_message = matter->posted_message;
        process_message(matter);
    }
}

// On the link's thread (or at once, on subscribing).
void link_status(const void* item, void* context) {
    // Other link states are ignored. The work is left to custom_event() on the service's thread,
    // which owns the request state.
    if (*static_cast<const uint8_t*>(item) == IntercomStatusOk) {
        vexo_event_loop_set_custom_event(static_cast<Matter*>(context)->event_loop, MATTER_EVENT_LINK_UP);
    }
}

void log_switch_state(const void* item, void* context) {
    (void)context;
    const MatterSwitchState state = *static_cast<const MatterSwitchState*>(item);
    if (state == MatterSwitchStateOn || state == MatterSwitchStateOff) {
        VEXO_LOG_I(MATTER_TAG, "Switch state: %s", state == MatterSwitchStateOn ? "ON" : "OFF");
    }
}

// Runs on the caller's thread. On the service's own thread it would wait forever, because the flag
// is set by that very thread. After the turn is gained the semaphore is not released here:
// unlock() does that on the service's side.
MatterStatus request(Matter* matter, MatterApiMessage message) {
    vexo_check(matter != nullptr);
    if (vexo_semaphore_acquire(matter->api_semaphore, MATTER_API_TIMEOUT_MS) != VexoStatusOk) {
        return MatterStatusTimeout;
    }
    MatterStatus status = MatterStatusTimeout;
    message.status = &status;
    message.lock = vexo_event_flag_alloc();
    // The message must be in place before the event is raised, as the service may read it at once.
    matter->posted_message = message;
    vexo_event_loop_set_custom_event(matter->event_loop, MATTER_EVENT_API_MESSAGE);
    // The wait has no limit of its own; it ends because each request is finished by its result, by
    // its answer or by the response timer.
    vexo_event_flag_wait(message.lock, kAnswered, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message.lock);
    return status;
}

} // namespace

Matter* matter_alloc(Intercom* intercom, Storage* storage) {
    vexo_check(intercom != nullptr && storage != nullptr);
    auto* matter = new Matter{};
    matter->event_loop = vexo_event_loop_alloc();
    matter->timeout_timer =
        vexo_event_loop_timer_alloc(matter->event_loop, response_timeout, VexoEventLoopTimerTypeOnce, matter);
    // Created with 0 of 1 turns free: callers wait until the start-up initialisation has ended,
    // whether it succeeded or not.
    matter->api_semaphore = vexo_semaphore_alloc(1, 0);
    matter->rx_queue = vexo_message_queue_alloc(MATTER_RX_QUEUE_LENGTH, MATTER_FRAME_SIZE);
    matter->pubsub = vexo_pubsub_alloc();
    matter->switch_state = vexo_state_alloc(sizeof(MatterSwitchState));
    const MatterSwitchState unknown = MatterSwitchStateUnknown;
    vexo_state_set(matter->switch_state, &unknown);
    matter->intercom = intercom;
    matter->storage = storage;
    matter->api_message.type = MatterApiMessageTypeMax;
    vexo_event_loop_subscribe_message_queue(matter->event_loop, matter->rx_queue, VexoEventLoopEventIn, frame_arrived,
                                            matter);
    vexo_event_loop_set_custom_event_callback(matter->event_loop, custom_event, matter);
    matter->switch_log_subscription = vexo_state_subscribe(matter->switch_state, log_switch_state, nullptr);
    // Loaded before the link is subscribed to, because that subscription may report a link already
    // up and the initialisation relies on this configuration.
    matter->cert_config = matter_cert_load(storage);
    matter->link_subscription = vexo_state_subscribe(intercom_get_state(intercom), link_status, matter);
    return matter;
}

void matter_run(Matter* matter) {
    vexo_event_loop_run(matter->event_loop);
}

void matter_free(Matter* matter) {
    // The link's callback raises events on the loop, so its subscription ends before the loop is
    // freed.
    vexo_state_unsubscribe(matter->link_subscription);
    vexo_state_unsubscribe(matter->switch_log_subscription);
    vexo_event_loop_unsubscribe(matter->event_loop, reinterpret_cast<VexoEventLoopObject*>(matter->rx_queue));
    vexo_event_loop_timer_free(matter->timeout_timer);
    vexo_event_loop_free(matter->event_loop);
    vexo_state_free(matter->switch_state);
    // Channels live as long as the system: the service's stays behind.
    vexo_message_queue_free(matter->rx_queue);
    vexo_semaphore_free(matter->api_semaphore);
    delete matter;
}

extern "C" {

int32_t matter_srv(void* context) {
    (void)context;
    auto* intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    Matter* matter = matter_alloc(intercom, storage);
    // Published only once the service is fully built, so whoever opens the record finds its queue,
    // states and semaphore in place.
    vexo_record_create(RECORD_MATTER, matter);
    for (;;) {
        matter_run(matter);
    }
}

MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    vexo_check(state < MatterSwitchStateMax);
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeSetSwitchState;
    message.data.state = state;
    return request(matter, message);
}

MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    // The cast turns a negative value into a large one, so it fails too: 3 (Last) passes, 4 and -1
    // stop the system.
    vexo_check(static_cast<unsigned>(mode) <= MatterSwitchStartupModeLast);
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeSetSwitchStartupMode;
    message.data.mode = mode;
    return request(matter, message);
}

MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* out) {
    vexo_check(out != nullptr);
    // Filled only by a whole answer: a caller that got Timeout keeps what it had.
    MatterCommissioningInfo info{};
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeStartCommissioning;
    // The service fills this local copy while request() sleeps, so the pointer is not used after
    // this function returns.
    message.data.info = &info;
    const MatterStatus status = request(matter, message);
    if (status == MatterStatusOk) {
        *out = info;
    }
    return status;
}

MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* out) {
    vexo_check(out != nullptr);
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeGetFabrics;
    message.data.fabrics = out;
    return request(matter, message);
}

// Sends the request and waits for no confirmation; the mirrored count and switch state stay as
// they are until the co-processor reports new ones.
MatterStatus matter_factory_reset(Matter* matter) {
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeFactoryReset;
    return request(matter, message);
}

VexoPubSub* matter_get_pubsub(Matter* matter) {
    vexo_check(matter != nullptr);
    return matter->pubsub;
}

VexoState* matter_get_switch_state(Matter* matter) {
    vexo_check(matter != nullptr);
    return matter->switch_state;
}

// Only the selection file changes. The configuration in memory stays, so
// matter_get_certification_config() goes on returning what was read at start.
MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type) {
    vexo_check(matter != nullptr);
    return matter_cert_store_selection(matter->storage, type);
}

// Needs no turn: the configuration is written once, in matter_alloc(), before the record exists.
MatterStatus matter_get_certification_config(Matter* matter, MatterCertificationConfig* out) {
    vexo_check(matter != nullptr && out != nullptr);
    *out = matter->cert_config;
    return MatterStatusOk;
}

} // extern "C"
