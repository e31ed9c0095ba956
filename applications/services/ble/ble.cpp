// The Bluetooth LE service: system commands to the co-processor's radio, its status pushes, and
// the loop that runs the GATT services (ble_service.cpp).

#include "ble.h"

#include "ble_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <algorithm>
#include <cstring>

// Runs one event loop that owns the radio's state and handles one system command at a time. A
// caller's thread enters through call(), puts its request in current_command and sleeps on an
// event flag; the loop takes the request in on_events, lets the command's handler send or refuse
// it, and answer() wakes the caller. Frames from the co-processor arrive in on_frame, which hands
// GATT frames to their service and parks system frames in a one-frame mailbox for the loop. The
// service's own commands (init, enable, name, deinit) go the same way, but a timer stands in for
// the waiting caller. ble_alloc_with must come before ble_run, and the link coming up starts the
// initialisation.
#define TAG_API "BleAPI"

namespace {

// Each value is a single bit, because on_events tests them with & and one pass can carry several.
// The OnStart and DeviceNameChanged events are also raised again as a retry when the command lock
// was busy.
enum BleEventType : uint32_t {
    BleEventTypeInitOnStart = 1,
    BleEventTypeEnableOnStart = 2,
    BleEventTypeApiCommand = 4,
    BleEventTypeFrameReceived = 8,
    BleEventTypeDeviceNameChanged = 16,
    BleEventTypeIntercomInit = 32,
    BleEventTypeIntercomDeinit = 64,
};

// Set in current_command_api_lock once the running command has its answer; cleared before the next
// command is registered.
constexpr uint32_t kAnswered = 1u << 1;
// Longest wait for a lock on the loop or in the receive callback, and for a caller's turn at the
// command lock.
constexpr uint32_t kLockMs = 100;
// Both limits on a command use this: the caller's wait in call() and the deadline timer of an
// internal command.
constexpr uint32_t kAnswerMs = 5000;
constexpr uint32_t kTxTimeoutMs = 1000;
constexpr uint32_t kAckCheckMs = 1000;
constexpr size_t kStateSize = sizeof(BleState);
constexpr size_t kHeader = sizeof(BleFrameHeader);

} // namespace

// Shared between the loop's thread, the callers' threads and the receive callback. ble_lock covers
// the loop's handlers, mailbox_lock the mailbox, and current_command_lock the turn to run a
// command.
struct Ble {
    BleServiceStatus status = BleServiceStatusReset;
    VexoMutex* ble_lock = nullptr;
    // Free when the mailbox is empty: on_frame takes it to store a frame, and on_events gives it
    // back after run_mailbox has read that frame.
    VexoSemaphore* mailbox_lock = nullptr;
    std::array<uint8_t, kBleMailboxSize> mailbox{};
    size_t mailbox_size = 0;
    VexoMessageQueue* message_queue = nullptr;
    VexoEventLoop* event_loop = nullptr;
    Intercom* intercom = nullptr;
    IntercomChannel* intercom_ch = nullptr;
    std::string error;
    std::array<BleServiceObject*, BleServiceIndexCount> services{};
    char remote_device_address[BLE_REMOTE_ADDRESS_SIZE] = {};
    BleStreaming* streaming = nullptr;
    VexoPubSub* on_status_change = nullptr;
    VexoEventFlag* current_command_api_lock = nullptr;
    // Held from the request to the answer. A caller's thread releases it itself in call(); for an
    // internal command the loop's thread owns it and answer() releases it.
    VexoMutex* current_command_lock = nullptr;
    // Carries the request out and the answer back. After an answer, byte 0 is the result and the
    // data starts at kHeader.
    std::vector<uint8_t> current_command;
    bool initialising = false; // the post-process step: waiting for the five services

    // What the holder of current_command_lock waits for; guards current_command too, so that
    // a caller that gave up never races the service thread over the buffer.
    VexoMutex* answer_mutex = nullptr;
    // The command whose answer is still wanted, or BleCommandUnknown when nobody waits; an answer
    // to another command is dropped.
    uint8_t awaiting = BleCommandUnknown;
    // How many answer bytes the waiting caller has room for; 0 for internal commands.
    size_t answer_capacity = 0;
    // Runs for internal commands only, since a caller in call() has its own timeout.
    VexoEventLoopTimer* deadline = nullptr;

    // A copy of what ble_alloc_with was given; host points into it, so a Ble must stay at its
    // address.
    BleEnvironment environment{};
    BleServiceHost host{};
    VexoStateSub* link_subscription = nullptr;
    VexoPubSubSubscription* name_subscription = nullptr;
    // The saved setting, read at allocation. When the GATT services are ready it decides whether
    // the radio is enabled without being asked.
    bool enabled = false;
};

namespace {

// May be null, for an environment without streaming and HTTP repeater, so the users check it
// first.
const BleTransports* transports(const Ble* ble) {
    return ble->environment.transports;
}

void raise(Ble* ble, uint32_t events) {
    vexo_event_loop_set_custom_event(ble->event_loop, events);
}

// Sends out the current status and address even if neither changed; set_status is the variant that
// stays quiet without a change.
void publish(Ble* ble) {
    BleState state{};
    state.status = ble->status;
    std::memcpy(state.remote_device_address, ble->remote_device_address, BLE_REMOTE_ADDRESS_SIZE);
    vexo_pubsub_publish(ble->on_status_change, &state);
    if (transports(ble) != nullptr) {
        transports(ble)->streaming_update(ble->streaming, ble->status);
    }
}

// Sets the status; a change is published (and told to the stream).
void set_status(Ble* ble, BleServiceStatus status) {
    // The address goes first, so that a state published below never shows a peer that is no longer
    // connected.
    if (status != BleServiceStatusConnected) {
        ble->remote_device_address[0] = '\0';
    }
    if (ble->status != status) {
        ble->status = status;
        publish(ble);
    }
}

// Answers the command the lock's holder waits for (once); an internal command's lock goes back.
void answer(Ble* ble, bool result, std::span<const uint8_t> data = {}) {
    // The flag test lets only the first answer count. Without it a second one could overwrite the
    // buffer while the caller is about to read it.
    vexo_mutex_acquire(ble->answer_mutex, VexoWaitForever);
    if (ble->awaiting != BleCommandUnknown && (vexo_event_flag_get(ble->current_command_api_lock) & kAnswered) == 0) {
        // The buffer grows to hold the header and the caller's full capacity. Bytes the answer
        // does not supply keep their old content, which is the request's own payload, so a refusal
        // without data hands a caller back what it sent.
        ble->current_command.resize(std::max(ble->current_command.size(), kHeader + ble->answer_capacity + 1));
        ble->current_command[0] = result ? 1 : 0;
        std::copy_n(data.begin(), std::min(data.size(), ble->answer_capacity), ble->current_command.begin() + kHeader);
        vexo_event_flag_set(ble->current_command_api_lock, kAnswered);
    }
    // From here on a late frame for this command no longer matches in run_mailbox.
    ble->awaiting = BleCommandUnknown;
    vexo_mutex_release(ble->answer_mutex);
    vexo_event_loop_timer_stop(ble->deadline);
    // Only an internal command's lock belongs to this thread. For a caller's command the owner is
    // the caller, which still has to read the buffer and releases the lock afterwards.
    if (vexo_mutex_get_owner(ble->current_command_lock) == vexo_thread_get_current_id()) {
        vexo_mutex_release(ble->current_command_lock);
    }
}

// A failure is answered here already, so a handler that calls this has nothing left to do. On
// success the command stays open until the co-processor's frame, the caller's timeout or the
// deadline ends it.
bool send(Ble* ble, std::span<const uint8_t> frame) {
    if (ble->intercom_ch == nullptr) {
        // Before the link is up there is no channel to send on.
        VEXO_LOG_W(BLE_TAG, "No link, command %u not sent", frame[1]);
        answer(ble, false);
        return false;
    }
    // Works on a copy, because the frame is read-only here and the leading byte, source and type
    // are set anew for the wire.
    std::vector<uint8_t> bytes(frame.begin(), frame.end());
    bytes[0] = 1;
    bytes[8] = BleIntercomFrameSourceSystem;
    bytes[9] = BleIntercomFrameTypeRequest;
    if (intercom_tx(ble->intercom_ch, bytes.data(), bytes.size(), kTxTimeoutMs) != bytes.size()) {
        VEXO_LOG_W(BLE_TAG, "Unable to send command %u", frame[1]);
        answer(ble, false);
        return false;
    }
    VEXO_LOG_D(BLE_TAG, "Command %u sent", frame[1]);
    return true;
}

std::vector<uint8_t> request(uint8_t command, std::span<const uint8_t> data = {}) {
    return ble_frame_build(true, command, 0, 0, BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, data);
}

/* ---- Request handlers: what the service does with a command before it goes out ---- */

void init_request(Ble* ble, std::span<const uint8_t> frame) {
    // Only Reset leads to a request to the radio. Past the initialisation the work is done
    // already, so the answer is true without any traffic.
    switch (ble->status) {
    case BleServiceStatusReset:
        send(ble, frame);
        return;
    case BleServiceStatusError:
        VEXO_LOG_W(BLE_TAG, "No init, error occurred");
        answer(ble, false);
        return;
    case BleServiceStatusInitialization:
        return; // the running initialisation answers
    default:
        answer(ble, true);
        return;
    }
}

void deinit_request(Ble* ble, std::span<const uint8_t>) {
    // Nothing is sent: this runs when the link is lost, so it only puts the local side into Error
    // and shuts the GATT services down. The status test keeps a repeated link error from shutting
    // them down twice.
    if (ble->status != BleServiceStatusError) {
        ble->error = "Intercom error";
        set_status(ble, BleServiceStatusError);
        for (BleServiceObject* service : ble->services) {
            ble_service_deinit(service);
        }
        ble->initialising = false;
    }
    // Also gives back the command lock that the internal deinit took.
    answer(ble, false);
}

void enable_request(Ble* ble, std::span<const uint8_t> frame) {
    // Only Ready sends the request. A radio that is already advertising, connectable or connected
    // counts as enabled, so enabling twice succeeds without a second command.
    switch (ble->status) {
    case BleServiceStatusReady:
        send(ble, frame);
        return;
    case BleServiceStatusAdvertising:
    case BleServiceStatusConnectable:
    case BleServiceStatusConnected:
        answer(ble, true);
        return;
    case BleServiceStatusError:
        VEXO_LOG_W(BLE_TAG, "No enable, error occurred");
        answer(ble, false);
        return;
    default:
        // Before the radio is initialised there is nothing to enable, and nobody would answer.
        VEXO_LOG_W(BLE_TAG, "No enable before initialisation");
        answer(ble, false);
        return;
    }
}

// Shared by disable and status: Error is the only local status that stops them, in the others the
// co-processor decides.
void refuse_in_error(Ble* ble, std::span<const uint8_t> frame, const char* warning) {
    if (ble->status == BleServiceStatusError) {
        VEXO_LOG_W(BLE_TAG, "%s", warning);
        answer(ble, false);
        return;
    }
    send(ble, frame);
}

void disable_request(Ble* ble, std::span<const uint8_t> frame) {
    refuse_in_error(ble, frame, "No disable, error occurred");
}

void get_status_request(Ble* ble, std::span<const uint8_t> frame) {
    refuse_in_error(ble, frame, "No status, error occurred");
}

void forget_request(Ble* ble, std::span<const uint8_t> frame) {
    // No status check here; ble_forget asks for the state before it issues this command.
    send(ble, frame);
}

void set_name_request(Ble* ble, std::span<const uint8_t>) {
    // The incoming frame has no payload and is ignored. The name is read now, when the command
    // runs, so the latest one goes out even if it changed again after the event.
    VexoString* name = vexo_string_alloc();
    ble->environment.get_name(name, ble->environment.context);
    const char* text = vexo_string_get_cstr(name);
    // The terminating zero travels too: a name of 3 characters makes 4 bytes of payload. The frame
    // must be built before the string is freed, as text points into it.
    const auto frame = request(BleCommandSetDeviceName,
                               {reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1});
    vexo_string_free(name);
    send(ble, frame);
}

/* ---- Answers and pushes from the co-processor ---- */

void after_gatt_step(Ble* ble);

void init_response(Ble* ble, const BleFrameHeader& header, std::span<const uint8_t>) {
    // Success only means that the radio is up. The status stays Initialization until
    // after_gatt_step has seen the GATT services ready.
    if (header.result == 0) {
        ble->error = "Init refused";
        VEXO_LOG_W(BLE_TAG, "Error: %s", ble->error.c_str());
        set_status(ble, BleServiceStatusError);
        answer(ble, false);
        return;
    }
    set_status(ble, BleServiceStatusInitialization);
    ble->initialising = true;
    for (BleServiceObject* service : ble->services) {
        ble_service_enqueue_init(service);
    }
    // Answered now, not when the services are ready, so that the lock is free for the name
    // command.
    answer(ble, true);
    // The name follows as a command of its own once this one's lock is free.
    raise(ble, BleEventTypeDeviceNameChanged);
}

void enable_response(Ble* ble, const BleFrameHeader& header, std::span<const uint8_t> data) {
    if (header.result != 0) {
        // answer_fits let a successful answer through only with exactly one byte below
        // BleServiceStatusCount, so data[0] exists and is a known status. It is assigned directly
        // because publish() follows at the end anyway.
        ble->status = data[0];
        ble->remote_device_address[0] = '\0';
        ble->enabled = true;
        ble->environment.save_enabled(true, ble->environment.context);
    }
    answer(ble, header.result != 0);
    if (transports(ble) != nullptr) {
        transports(ble)->http_repeater_start(ble);
    }
    publish(ble);
}

void disable_response(Ble* ble, const BleFrameHeader& header, std::span<const uint8_t>) {
    // A refused disable leaves the radio in an unknown state, which is treated as Error. The
    // setting is stored as off in both cases, so the next start does not enable the radio.
    ble->status = header.result != 0 ? BleServiceStatusReady : BleServiceStatusError;
    ble->remote_device_address[0] = '\0';
    ble->enabled = false;
    ble->environment.save_enabled(false, ble->environment.context);
    answer(ble, header.result != 0);
    if (transports(ble) != nullptr) {
        transports(ble)->http_repeater_stop();
    }
    publish(ble);
}

// The checks a reported state goes through (GetStatus answers and SetStatus pushes); true when
// it stands. `adopt` takes the reported status as the local one.
bool check_reported(Ble* ble, const BleFrameHeader& header, const BleState& reported, bool adopt) {
    // A local Error outlasts good news from the radio: the report is turned down and the status
    // stays.
    if (header.result != 0 && ble->status == BleServiceStatusError) {
        VEXO_LOG_W(BLE_TAG, "Local service error");
        return false;
    }
    if (reported.status == BleServiceStatusError) {
        set_status(ble, BleServiceStatusError);
        VEXO_LOG_W(BLE_TAG, "Remote service error");
        return false;
    }
    if (header.result == 0) {
        set_status(ble, BleServiceStatusError);
        VEXO_LOG_W(BLE_TAG, "Failed to get state from remote");
        return false;
    }
    // Assigned without publishing, since set_status_push publishes afterwards. A GetStatus answer
    // passes false, so a mere query does not change the local status on success.
    if (adopt) {
        ble->status = reported.status;
    }
    return true;
}

BleState reported_state(std::span<const uint8_t> data) {
    // Copied rather than cast, because the bytes in the mailbox need not be aligned for a
    // BleState. The caller must have checked that kStateSize bytes are there.
    BleState state{};
    std::memcpy(&state, data.data(), kStateSize);
    // The address comes from the other side and is used as text, so its end is forced.
    state.remote_device_address[BLE_REMOTE_ADDRESS_SIZE - 1] = '\0';
    return state;
}

void get_status_response(Ble* ble, const BleFrameHeader& header, std::span<const uint8_t> data) {
    const BleState state = reported_state(data);
    const bool ok = check_reported(ble, header, state, false);
    // The reported state is handed over even when the check failed; the result alone tells the
    // caller whether it stands.
    answer(ble, ok, {reinterpret_cast<const uint8_t*>(&state), kStateSize});
}

void set_status_push(Ble* ble, const BleFrameHeader& header, std::span<const uint8_t> data) {
    const BleState state = reported_state(data);
    // The result can be ignored: a report that did not stand leaves the status at Error, and the
    // branch below then clears the address.
    check_reported(ble, header, state, true);
    if (ble->status == BleServiceStatusConnected) {
        std::memcpy(ble->remote_device_address, state.remote_device_address, BLE_REMOTE_ADDRESS_SIZE);
    } else {
        ble->remote_device_address[0] = '\0';
    }
    // Published even with an unchanged status, so that a new peer address reaches the subscribers
    // too.
    publish(ble);
}

void plain_response(Ble* ble, const BleFrameHeader& header, std::span<const uint8_t>) {
    answer(ble, header.result != 0);
}

// What one command does on its way out and on its answer. Either function may be null: without a
// request handler the command is answered false before it is sent, without a response handler its
// answer counts as a refusal.
struct BleCommandItem {
    void (*request)(Ble* ble, std::span<const uint8_t> frame);
    void (*response)(Ble* ble, const BleFrameHeader& header, std::span<const uint8_t> data);
    // Bytes an answer must carry when it reports success (SIZE_MAX: none is expected).
    size_t answer_size;
};

// Indexed by the command number, so the rows must stay in the order of the command enum. The
// status push has no handler here; run_mailbox passes it to set_status_push directly.
constexpr BleCommandItem kCommands[BleCommandCount] = {
    {nullptr, nullptr, 0},
    {init_request, init_response, 0},
    {deinit_request, nullptr, 0},
    {enable_request, enable_response, 1},
    {disable_request, disable_response, 0},
    {get_status_request, get_status_response, kStateSize},
    {nullptr, nullptr, 0},
    {forget_request, plain_response, 0},
    {set_name_request, plain_response, 0},
};

// An answer carries exactly what its command expects; anything else is answered false.
bool answer_fits(const BleFrameHeader& header, std::span<const uint8_t> data) {
    // A status answer needs the whole state even when it reports failure, because
    // get_status_response copies it before looking at the result. The size is tested before
    // data[0] is read.
    if (header.command == BleCommandGetStatus) {
        return data.size() == kStateSize && data[0] < BleServiceStatusCount;
    }
    if (header.command == BleCommandEnable && header.result != 0) {
        return data.size() == 1 && data[0] < BleServiceStatusCount;
    }
    // A refused enable may carry anything, as enable_response reads the data only on success. The
    // remaining commands must come back empty.
    return header.command == BleCommandEnable || data.empty();
}

void run_mailbox(Ble* ble) {
    BleFrameHeader header{};
    std::memcpy(&header, ble->mailbox.data(), kHeader);
    VEXO_LOG_D(BLE_TAG, "From the radio: command %u, type %u, result %u, %u bytes", header.command,
               header.frame_type, header.result, static_cast<unsigned>(header.data_size));
    const std::span<const uint8_t> data(ble->mailbox.data() + kHeader, header.data_size);
    // A push is not tied to a command, so it is handled before the awaiting check and may arrive
    // while a command waits for its answer.
    if (header.frame_type == BleIntercomFrameTypeRequest) {
        // Only the status push comes as a request; the receiver let nothing else through.
        if (data.size() != kStateSize || data[0] >= BleServiceStatusCount) {
            VEXO_LOG_W(BLE_TAG, "Status push of %zu bytes (status %u) refused", data.size(),
                       data.empty() ? 0u : data[0]);
            return;
        }
        set_status_push(ble, header, data);
        return;
    }
    // Read under the mutex because a caller that times out resets it from its own thread.
    vexo_mutex_acquire(ble->answer_mutex, VexoWaitForever);
    const uint8_t awaiting = ble->awaiting;
    vexo_mutex_release(ble->answer_mutex);
    if (awaiting != header.command) {
        // A late answer must not answer the next command.
        VEXO_LOG_W(BLE_TAG, "Answer to command %u while %u waits, dropped", header.command, awaiting);
        return;
    }
    if (!answer_fits(header, data)) {
        VEXO_LOG_W(BLE_TAG, "Answer to command %u with %zu bytes refused", header.command, data.size());
        answer(ble, false);
        return;
    }
    if (kCommands[header.command].response == nullptr) {
        answer(ble, false);
        return;
    }
    kCommands[header.command].response(ble, header, data);
}

void run_command_buffer(Ble* ble) {
    // The request is copied out under the mutex and the mutex released before the handler runs:
    // the handler may call answer(), which takes the same mutex, and the caller may give up
    // meanwhile.
    vexo_mutex_acquire(ble->answer_mutex, VexoWaitForever);
    std::vector<uint8_t> frame;
    if (ble->awaiting != BleCommandUnknown && ble->current_command.size() >= kHeader) {
        BleFrameHeader header{};
        std::memcpy(&header, ble->current_command.data(), kHeader);
        frame.assign(ble->current_command.begin(), ble->current_command.begin() + kHeader + header.data_size);
    }
    vexo_mutex_release(ble->answer_mutex);
    if (frame.empty()) {
        return; // the caller gave up before the command ran
    }
    const uint8_t command = frame[1];
    if (command >= BleCommandCount || kCommands[command].request == nullptr) {
        answer(ble, false);
        return;
    }
    kCommands[command].request(ble, frame);
}

// Takes the command lock for a command of the service itself; false: try again on the next pass.
bool begin_internal(Ble* ble, uint8_t command) {
    // Fails while a caller's command is still running, which can last up to 5000 ms. The loop
    // waits 100 ms at most and leaves the rest to the retry.
    if (vexo_mutex_acquire(ble->current_command_lock, vexo_ms_to_ticks(kLockMs)) != VexoStatusOk) {
        VEXO_LOG_W(BLE_TAG, "Invoke retry");
        return false;
    }
    // Cleared before the command is registered, since answer() stores nothing while the flag is
    // still set.
    vexo_event_flag_clear(ble->current_command_api_lock, kAnswered);
    vexo_mutex_acquire(ble->answer_mutex, VexoWaitForever);
    ble->current_command = request(command);
    ble->awaiting = command;
    ble->answer_capacity = 0;
    vexo_mutex_release(ble->answer_mutex);
    // Nobody waits on an internal command: its deadline gives the lock back.
    vexo_event_loop_timer_start(ble->deadline, vexo_ms_to_ticks(kAnswerMs));
    raise(ble, BleEventTypeApiCommand);
    return true;
}

// Raises its own event again when the lock was busy, so the command is retried on a later pass and
// the loop can handle other events in between.
void internal(Ble* ble, uint8_t command, uint32_t event) {
    if (!begin_internal(ble, command)) {
        raise(ble, event);
    }
}

// The timer belongs to the event loop, so answer() finds the command lock owned by this thread and
// releases it. An answer that comes later no longer finds its command waiting.
void on_deadline(void* context) {
    auto* ble = static_cast<Ble*>(context);
    vexo_mutex_acquire(ble->answer_mutex, VexoWaitForever);
    const uint8_t awaiting = ble->awaiting;
    vexo_mutex_release(ble->answer_mutex);
    VEXO_LOG_W(BLE_TAG, "No answer to command %u", awaiting);
    answer(ble, false);
}

void on_name_changed(const void*, void* context) {
    raise(static_cast<Ble*>(context), BleEventTypeDeviceNameChanged);
}

// A GATT service left not ready with an error puts the whole service into Error, published; during
// the initialisation the command that waits for it is answered false too.
bool gatt_failed(Ble* ble) {
    for (BleServiceObject* service : ble->services) {
        const char* error = ble_service_get_error(service);
        // A service that is not ready but has no error text is still starting, which is not a
        // failure. The first one that failed gives the error text, in the form "name - error".
        if (ble_service_is_ready(service) || error[0] == '\0') {
            continue;
        }
        ble->error = std::string(ble_service_get_name(service)) + " - " + error;
        VEXO_LOG_W(BLE_TAG, "Error: %s", ble->error.c_str());
        set_status(ble, BleServiceStatusError);
        return true;
    }
    return false;
}

// Called after each processed step of a GATT service. During the initialisation it looks for a
// failure first and then waits until the last service is ready; one that is not yet ready ends the
// check until the next step.
void after_gatt_step(Ble* ble) {
    if (!ble->initialising) {
        // Once initialised, a service that fails later must not leave the status saying Ready.
        if (ble->status >= BleServiceStatusReady && ble->status < BleServiceStatusError) {
            gatt_failed(ble);
        }
        return;
    }
    if (gatt_failed(ble)) {
        ble->initialising = false;
        answer(ble, false);
        return;
    }
    for (BleServiceObject* service : ble->services) {
        if (!ble_service_is_ready(service)) {
            return;
        }
    }
    ble->initialising = false;
    // Must precede the enable event, because enable_request sends only from Ready.
    set_status(ble, BleServiceStatusReady);
    // Subscribed once. Earlier changes need no event, as init_response sends the name in any case.
    if (ble->name_subscription == nullptr && ble->environment.name_changes != nullptr) {
        ble->name_subscription = vexo_pubsub_subscribe(ble->environment.name_changes, on_name_changed, ble);
    }
    if (ble->enabled) {
        raise(ble, BleEventTypeEnableOnStart);
    }
}

void on_queue(VexoEventLoopObject*, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleServiceObject* service = nullptr;
    // Does not wait: the loop calls this because the queue has an entry, and a timeout of 0 keeps
    // an empty queue from blocking it.
    if (vexo_message_queue_get(ble->message_queue, &service, 0) != VexoStatusOk) {
        return;
    }
    if (vexo_mutex_acquire(ble->ble_lock, vexo_ms_to_ticks(kLockMs)) != VexoStatusOk) {
        VEXO_LOG_W(BLE_TAG, "Unable to lock BLE");
        return;
    }
    ble_service_process(service);
    after_gatt_step(ble);
    vexo_mutex_release(ble->ble_lock);
}

void on_tick(void* context) {
    auto* ble = static_cast<Ble*>(context);
    // In Reset the services have not been started and in Error they may be shut down, so there are
    // no acknowledgements to check.
    if (ble->status == BleServiceStatusReset || ble->status == BleServiceStatusError) {
        return;
    }
    for (BleServiceObject* service : ble->services) {
        ble_service_check_acks(service);
    }
}

// The channel's receive callback. It only checks and sorts frames: those for a GATT service go to
// that service, the others wait in the mailbox for the loop, which alone changes the service's
// status.
void on_frame(const void* data, size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    const std::span<const uint8_t> frame(static_cast<const uint8_t*>(data), size);
    BleFrameHeader header{};
    const char* why = nullptr;
    if (!ble_frame_check(frame, &header, &why)) {
        VEXO_LOG_W(BLE_TAG, "Frame of %zu bytes dropped: %s", size, why);
        return;
    }
    const auto payload = frame.subspan(kHeader);
    if (header.source == BleIntercomFrameSourceService) {
        // The radio may report a characteristic's update or answer an init; other service commands
        // only make sense in the other direction.
        const bool from_radio = header.command == BleServiceCommandUpdate
                                || (header.command == BleServiceCommandInit
                                    && header.frame_type == BleIntercomFrameTypeResponse);
        if (!from_radio) {
            VEXO_LOG_W(BLE_TAG, "Service command %u (type %u) from the radio dropped", header.command,
                       header.frame_type);
            return;
        }
        // A frame that reports failure skips the payload check.
        if (header.result != 0 && !ble_service_data_check(payload, &why)) {
            VEXO_LOG_W(BLE_TAG, "Service frame dropped: %s", why);
            return;
        }
        ble_service_process_mailbox(ble->services[header.service_index], frame);
        return;
    }
    if (header.frame_type == BleIntercomFrameTypeRequest && header.command != BleCommandSetStatus) {
        VEXO_LOG_W(BLE_TAG, "Request %u from the radio dropped", header.command);
        return;
    }
    // The mailbox holds one frame. A second one waits up to 100 ms for the loop to finish the
    // first and is dropped after that, rather than overwriting it.
    if (vexo_semaphore_acquire(ble->mailbox_lock, vexo_ms_to_ticks(kLockMs)) != VexoStatusOk) {
        VEXO_LOG_W(BLE_TAG, "Packet lost!");
        return;
    }
    std::copy(frame.begin(), frame.end(), ble->mailbox.begin());
    ble->mailbox_size = size;
    // Raised after the copy is complete, as the loop may read the mailbox at once.
    raise(ble, BleEventTypeFrameReceived);
}

void on_link_status(const void* item, void* context) {
    const auto status = *static_cast<const uint8_t*>(item);
    // Unknown raises nothing, as the link has not yet settled; a status other than Ok and Unknown
    // counts as a lost link.
    if (status == IntercomStatusOk) {
        raise(static_cast<Ble*>(context), BleEventTypeIntercomInit);
    } else if (status != IntercomStatusUnknown) {
        raise(static_cast<Ble*>(context), BleEventTypeIntercomDeinit);
    }
}

void on_events(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    if (vexo_mutex_acquire(ble->ble_lock, vexo_ms_to_ticks(kLockMs)) != VexoStatusOk) {
        VEXO_LOG_W(BLE_TAG, "Unable to lock BLE");
        return;
    }
    if ((events & BleEventTypeIntercomInit) && ble->intercom_ch == nullptr) {
        // The link comes up once per boot: the channel is opened once.
        ble->intercom_ch = intercom_channel_open(ble->intercom, IntercomChannelIdBle, on_frame, ble);
        // The services need the channel before the init event leads to their first frames.
        for (BleServiceObject* service : ble->services) {
            ble_service_set_channel(service, ble->intercom_ch);
        }
        raise(ble, BleEventTypeInitOnStart);
    }
    if (events & BleEventTypeIntercomDeinit) {
        // Ends the command that was running when the link went: a waiting caller wakes with false,
        // and an internal command's lock is released, so that the deinit below can take it.
        answer(ble, false);
        internal(ble, BleCommandDeinit, BleEventTypeIntercomDeinit);
    }
    if (events & BleEventTypeDeviceNameChanged) {
        internal(ble, BleCommandSetDeviceName, BleEventTypeDeviceNameChanged);
    }
    if (events & BleEventTypeInitOnStart) {
        internal(ble, BleCommandInit, BleEventTypeInitOnStart);
    }
    if (events & BleEventTypeEnableOnStart) {
        internal(ble, BleCommandEnable, BleEventTypeEnableOnStart);
    }
    if (events & BleEventTypeFrameReceived) {
        run_mailbox(ble);
        // Only now may on_frame store the next frame, because run_mailbox hands out views into the
        // mailbox instead of a copy.
        vexo_semaphore_release(ble->mailbox_lock);
    }
    // Serves callers' commands and internal ones alike; both have left their request in
    // current_command.
    if (events & BleEventTypeApiCommand) {
        run_command_buffer(ble);
    }
    vexo_mutex_release(ble->ble_lock);
}

// Runs one system command for a caller on another thread.
bool call(Ble* ble, uint8_t command, void* data, size_t size) {
    // Must not run on the thread that runs ble_run, since that thread has to answer the command
    // this one waits for. A second caller fails after 100 ms if the first is still waiting.
    vexo_check(ble != nullptr);
    if (vexo_mutex_acquire(ble->current_command_lock, vexo_ms_to_ticks(kLockMs)) != VexoStatusOk) {
        VEXO_LOG_W(TAG_API, "API command lock missed");
        return false;
    }
    vexo_event_flag_clear(ble->current_command_api_lock, kAnswered);
    vexo_mutex_acquire(ble->answer_mutex, VexoWaitForever);
    // The caller's buffer is sent as the payload and later receives the answer, so it is read as
    // well as written. With size 0 the data pointer may be null.
    ble->current_command = request(command, {static_cast<const uint8_t*>(data), size});
    ble->awaiting = command;
    ble->answer_capacity = size;
    vexo_mutex_release(ble->answer_mutex);
    raise(ble, BleEventTypeApiCommand);
    // The flag stays set after the wait, so the test below, made under answer_mutex, decides. An
    // answer that slips in between the timeout and the mutex still counts.
    vexo_event_flag_wait(ble->current_command_api_lock, kAnswered, VexoFlagWaitAny | VexoFlagNoClear,
                         vexo_ms_to_ticks(kAnswerMs));
    vexo_mutex_acquire(ble->answer_mutex, VexoWaitForever);
    const bool answered = (vexo_event_flag_get(ble->current_command_api_lock) & kAnswered) != 0;
    bool result = false;
    if (answered) {
        result = ble->current_command[0] != 0;
        std::copy_n(ble->current_command.begin() + kHeader, size, static_cast<uint8_t*>(data));
    } else {
        // Tells the loop that nobody waits: a request not yet run is skipped, and an answer on its
        // way is dropped.
        ble->awaiting = BleCommandUnknown;
        VEXO_LOG_W(TAG_API, "No answer to command %u within %u ms", command, kAnswerMs);
    }
    // Wiped before the lock is given up, so nothing of this command is left for the next one.
    std::fill(ble->current_command.begin(), ble->current_command.end(), 0);
    vexo_mutex_release(ble->answer_mutex);
    vexo_mutex_release(ble->current_command_lock);
    return result;
}

BleServiceObject* uart_service(Ble* ble, BleUartChannel channel) {
    // The cast to unsigned turns a negative channel into a large number, so the single comparison
    // refuses both ends.
    vexo_check(ble != nullptr && static_cast<unsigned>(channel) <= BleUartChannelHM10);
    return ble->services[channel == BleUartChannelNordic ? BleServiceIndexNordicUart : BleServiceIndexHm10Uart];
}

// Characteristic indexes within a UART service. The directions are the device's: a central writes
// to Rx and reads Tx. The third is used here for the session value of the Nordic service.
constexpr uint16_t kUartRx = 0;
constexpr uint16_t kUartTx = 1;
constexpr uint16_t kUartCnt = 2;

} // namespace

Ble* ble_alloc_with(const BleEnvironment* environment) {
    auto* ble = new Ble();
    ble->environment = *environment;
    ble->event_loop = vexo_event_loop_alloc();
    // One slot, free at the start: the mailbox is empty.
    ble->mailbox_lock = vexo_semaphore_alloc(1, 1);
    ble->ble_lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    // Has one slot for each GATT service and carries only pointers to them.
    ble->message_queue = vexo_message_queue_alloc(BleServiceIndexCount, sizeof(BleServiceObject*));
    vexo_event_loop_set_custom_event_callback(ble->event_loop, on_events, ble);
    vexo_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, VexoEventLoopEventIn, on_queue, ble);
    vexo_event_loop_tick_set(ble->event_loop, vexo_ms_to_ticks(kAckCheckMs), on_tick, ble);
    ble->deadline = vexo_event_loop_timer_alloc(ble->event_loop, on_deadline, VexoEventLoopTimerTypeOnce, ble);
    // The services get the queue, the loop and the environment through this, so it has to be
    // filled in before they are allocated.
    ble->host = {ble->message_queue, ble->event_loop, &ble->environment};
    // Made once, before the link is up, so that callbacks can be registered at any time.
    for (size_t i = 0; i < BleServiceIndexCount; ++i) {
        ble->services[i] = ble_service_alloc(ble_service_descriptors[i], &ble->host);
    }
    ble->on_status_change = vexo_pubsub_alloc();
    ble->current_command_lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    ble->current_command_api_lock = vexo_event_flag_alloc();
    ble->answer_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    ble->current_command.assign(kHeader + 1, 0);
    ble->enabled = ble->environment.load_enabled(ble->environment.context);
    if (transports(ble) != nullptr) {
        transports(ble)->http_repeater_init();
        ble->streaming = transports(ble)->streaming_alloc(ble);
    }
    ble->intercom = ble->environment.intercom;
    // Comes after the locks, the loop and the services exist, because from here on link changes
    // can raise events.
    ble->link_subscription = vexo_state_subscribe(intercom_get_state(ble->intercom), on_link_status, ble);
    // Last, so that a thread that opens the record finds a complete object.
    vexo_record_create(RECORD_BLE, ble);
    return ble;
}

void ble_run(Ble* ble) {
    // The thread that calls this becomes the service's thread, the one answer() recognises as the
    // owner of an internal command's lock.
    vexo_event_loop_run(ble->event_loop);
}

extern "C" {

bool ble_get_state(Ble* ble, BleState* out) {
    vexo_check(ble != nullptr && out != nullptr);
    // The state in *out is sent along with the request, so it should be initialised beforehand, as
    // ble_forget does. False can still come with a changed *out, when the radio's report arrived
    // but did not stand.
    return call(ble, BleCommandGetStatus, out, sizeof *out);
}

bool ble_start(Ble* ble) {
    // True also when the radio is already enabled; false before the initialisation has finished.
    return call(ble, BleCommandEnable, nullptr, 0);
}

bool ble_stop(Ble* ble) {
    return call(ble, BleCommandDisable, nullptr, 0);
}

bool ble_forget(Ble* ble) {
    // Two commands in a row, each with its own turn at the lock. The first makes sure that the
    // radio answers and is neither in Reset nor in Error.
    BleState state{};
    if (!ble_get_state(ble, &state) || state.status == BleServiceStatusReset
        || state.status == BleServiceStatusError) {
        return false;
    }
    return call(ble, BleCommandForgetPairing, nullptr, 0);
}

VexoPubSub* ble_get_pubsub(Ble* ble) {
    vexo_check(ble != nullptr);
    return ble->on_status_change;
}

bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const void* data, size_t size) {
    // Goes straight to the GATT service, without the command lock, so a running system command
    // does not hold it up.
    return ble_service_write_data(uart_service(ble, channel), kUartTx, data, size);
}

void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleDataCallback callback, void* context) {
    // An incoming write by the central is an update of Rx, hence the update callback.
    ble_service_register_update_callback(uart_service(ble, channel), kUartRx, callback, context);
}

void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleDataCallback callback, void* context) {
    ble_service_register_transmission_done_callback(uart_service(ble, channel), kUartTx, callback, context);
}

void ble_uart_set_session_callback(Ble* ble, BleDataCallback callback, void* context) {
    // Unlike the Rx and Tx callbacks above, this one insists on a callback and a context.
    vexo_check(callback != nullptr && context != nullptr);
    ble_service_register_update_callback(uart_service(ble, BleUartChannelNordic), kUartCnt, callback, context);
}

void ble_uart_session_set_value(Ble* ble, uint32_t session) {
    // Lowest byte first whatever the CPU's byte order: 0x12345678 goes out as 78 56 34 12.
    const uint8_t value[4] = {static_cast<uint8_t>(session), static_cast<uint8_t>(session >> 8),
                              static_cast<uint8_t>(session >> 16), static_cast<uint8_t>(session >> 24)};
    ble_service_write_data(uart_service(ble, BleUartChannelNordic), kUartCnt, value, sizeof value);
}

} // extern "C"
