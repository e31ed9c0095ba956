// The co-processor's shell client: attach and detach on the service's loop, the sender thread,
// and the link's receiver.

#include "cli_intercom_private.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

#include <algorithm>
#include <array>

namespace {

// The one flag bit used for answering waiting API callers, for spawn and join alike.
constexpr uint32_t kAnswered = 1;
// A message starts with a byte holding the type in its top two bits and the text length in the
// lower six. Status messages carry no text, so the length stays 0 and this byte is the whole
// message.
constexpr uint8_t kStatusSpawn = CliIntercomMessageTypeSpawn << 6;
constexpr uint8_t kStatusDisconnect = CliIntercomMessageTypeDisconnect << 6;

void lock_rx(CliIntercom* instance) {
    vexo_check(vexo_mutex_acquire(instance->rx_mutex, VexoWaitForever) == VexoStatusOk);
}

void unlock_rx(CliIntercom* instance) {
    vexo_check(vexo_mutex_release(instance->rx_mutex) == VexoStatusOk);
}

// Counts and logs once: a co-processor that keeps sending the same wrong thing must not flood the
// log from the link's receive thread.
void count(std::atomic<uint32_t>& counter, const char* what) {
    // fetch_add returns the value before the addition, so just the caller that finds 0 logs, even
    // when two threads count at once.
    if (counter.fetch_add(1) == 0) {
        VEXO_LOG_W(CLI_INTERCOM_TAG, "%s (counted from now on)", what);
    }
}

// Events that come from the co-processor or the link: the receive thread must never stop the
// system, so a full queue drops them.
void post_protocol_event(CliIntercom* instance, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event{};
    event.type = type;
    if (vexo_message_queue_put(instance->msg_queue, &event, 0) != VexoStatusOk) {
        count(instance->events_dropped, "Event dropped: queue full");
    }
}

// Queues the event and blocks until the service's loop sets the flag. Calling this from that loop
// would wait forever, as nobody else answers. The event may point into the caller's stack, which
// stays valid because the caller does not return before the answer. Unlike a protocol event, one
// that finds the queue full fails the check.
void post_api_event(CliIntercom* instance, CliIntercomInternalEvent& event) {
    VexoEventFlag* lock = vexo_event_flag_alloc();
    event.api_lock = lock;
    vexo_check(vexo_message_queue_put(instance->msg_queue, &event, 0) == VexoStatusOk);
    vexo_event_flag_wait(lock, kAnswered, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(lock);
}

// The mutex is held during the send, so detach cannot reset the stream buffer in the middle of it.
void receive_output(CliIntercom* instance, const uint8_t* text, size_t size) {
    lock_rx(instance);
    if (!instance->rx_attached) {
        unlock_rx(instance);
        count(instance->output_without_pipe, "Shell output without an attached pipe dropped");
        return;
    }
    size_t written = 0;
    // After a message was cut short, later ones are dropped without waiting until one fits whole.
    // With 40 bytes free, a stalled 63-byte message is not written at all; with 63 free it is, and
    // the stall ends. This spares the receive thread the full wait for each message while the
    // reader is stuck.
    if (!instance->rx_stalled || vexo_stream_buffer_spaces_available(instance->intercom_rx_stream) >= size) {
        written = vexo_stream_buffer_send(instance->intercom_rx_stream, text, size,
                                          instance->rx_stalled ? 0 : CLI_INTERCOM_RX_WAIT_MS);
    }
    instance->rx_stalled = written != size;
    // Logged once per attachment, as attach clears the mark; output_dropped goes on counting.
    const bool first_stall = instance->rx_stalled && !instance->rx_stall_logged;
    instance->rx_stall_logged = instance->rx_stall_logged || first_stall;
    unlock_rx(instance);
    if (written != size) {
        // Counts messages, not bytes, including those of which a part was written.
        instance->output_dropped.fetch_add(1);
        if (first_stall) {
            VEXO_LOG_W(CLI_INTERCOM_TAG, "The reader does not keep up: shell output dropped");
        }
    }
}

// The link's receive thread: short, and never waiting longer than CLI_INTERCOM_RX_WAIT_MS.
void on_intercom_rx(const void* data, size_t data_size, void* context) {
    auto* instance = static_cast<CliIntercom*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (data_size == 0) {
        count(instance->malformed, "Empty message ignored");
        return;
    }
    const auto type = static_cast<CliIntercomMessageType>(bytes[0] >> 6);
    const size_t length = bytes[0] & 0x3F;
    const bool data_message = type == CliIntercomMessageTypeData;
    // The length must agree with the size received: a data message with five bytes of text is six
    // bytes long. Data needs at least one byte of text, the other types must have none.
    if (data_size != length + 1 || static_cast<unsigned>(type) > CliIntercomMessageTypeData
        || (data_message ? length == 0 : length != 0)) {
        count(instance->malformed, "Malformed message ignored");
        return;
    }
    switch (type) {
    case CliIntercomMessageTypeData:
        receive_output(instance, bytes + 1, length);
        break;
    case CliIntercomMessageTypeDisconnect: {
        lock_rx(instance);
        const bool attached = instance->rx_attached;
        unlock_rx(instance);
        // Detaching joins a thread and may free the pipe, so it is left to the service's loop and
        // this thread just posts the event.
        if (attached) {
            post_protocol_event(instance, CliIntercomInternalEventTypeProtocolDisconnect);
        } else {
            instance->idle_disconnects.fetch_add(1);
        }
        break;
    }
    case CliIntercomMessageTypeSpawn:
        // Starting a shell from the co-processor's side is not supported.
        count(instance->peer_spawns, "Spawn from the other side ignored");
        break;
    }
}

void on_link_status(const void* item, void* context) {
    auto* instance = static_cast<CliIntercom*>(context);
    // Any status above IntercomStatusUnknown is taken as a lost link. The detach itself happens on
    // the loop.
    if (*static_cast<const uint8_t*>(item) > IntercomStatusUnknown) {
        VEXO_LOG_W(CLI_INTERCOM_TAG, "Intercom lost sync, signaling death");
        post_protocol_event(instance, CliIntercomInternalEventTypeIntercomDesync);
    }
}

// Shell output waiting in the stream buffer goes on into the pipe, as far as it has room.
void pass_output(CliIntercom* instance) {
    PipeSide* pipe = instance->own_pipe;
    if (pipe == nullptr || pipe_state(pipe) != PipeStateOpen) {
        return;
    }
    std::array<uint8_t, CLI_INTERCOM_TO_PIPE_MAX> buffer;
    for (;;) {
        // Limited by what waits, by the room in the pipe and by the local buffer, so neither call
        // below has to wait. Going on until one side is exhausted matters because the callbacks
        // are edge-triggered: a full pipe leads to on_pipe_space, an empty stream to on_stream.
        const size_t n = std::min({vexo_stream_buffer_bytes_available(instance->intercom_rx_stream),
                                   pipe_spaces_available(pipe), buffer.size()});
        if (n == 0) {
            return;
        }
        const size_t got = vexo_stream_buffer_receive(instance->intercom_rx_stream, buffer.data(), n, 0);
        pipe_send(pipe, buffer.data(), got);
    }
}

int32_t sender_thread(void* context) {
    auto* instance = static_cast<CliIntercom*>(context);
    std::array<uint8_t, CLI_INTERCOM_TEXT_MAX + 1> message;
    bool end_told = false;
    while (!instance->tx_shutdown.load()) {
        // Woken by new data or by detach. The timeout also brings the thread round without a
        // release, so the end of input and a shutdown are noticed then too.
        vexo_semaphore_acquire(instance->tx_data_available, CLI_INTERCOM_TX_WAKE_MS);
        while (!instance->tx_shutdown.load()) {
            const size_t available = pipe_bytes_available(instance->own_pipe);
            if (available == 0) {
                // A connection whose peer closed only finishes sending: once all it sent went
                // out, the attachment ends as for a broken pipe.
                if (!end_told && pipe_input_ended(instance->own_pipe)) {
                    // Told once per attachment. The loop has to do the detach, because detach
                    // joins this very thread; until then the thread keeps waiting for tx_shutdown.
                    end_told = true;
                    vexo_event_loop_set_custom_event(instance->event_loop, CLI_INTERCOM_EVENT_INPUT_ENDED);
                }
                break;
            }
            // Leaves the first byte free for the header, so header and text go out in one call.
            const size_t n = pipe_receive(instance->own_pipe, message.data() + 1,
                                          std::min<size_t>(available, CLI_INTERCOM_TEXT_MAX));
            message[0] = static_cast<uint8_t>(CliIntercomMessageTypeData << 6 | n);
            const size_t sent = intercom_tx(instance->intercom_ch, message.data(), n + 1, CLI_INTERCOM_DATA_TIMEOUT_MS);
            // A send that fails during a shutdown is not reported, since the detach is already
            // under way.
            if (sent != n + 1 && !instance->tx_shutdown.load()) {
                VEXO_LOG_E(CLI_INTERCOM_TAG, "TX failed, disconnecting");
                post_protocol_event(instance, CliIntercomInternalEventTypeProtocolDisconnect);
                // tx_thread stays set after this return; detach still joins and frees the ended
                // thread.
                return 0;
            }
        }
    }
    // Sent by this thread after its last data message, so the Disconnect cannot overtake text.
    intercom_tx(instance->intercom_ch, &kStatusDisconnect, 1, CLI_INTERCOM_DISCONNECT_TIMEOUT_MS);
    return 0;
}

void detach(CliIntercom* instance);

void on_pipe_data(PipeSide*, void* context) {
    // The semaphore holds one token at most, which is enough: once awake, the sender reads until
    // the pipe is empty.
    vexo_semaphore_release(static_cast<CliIntercom*>(context)->tx_data_available);
}

void on_pipe_space(PipeSide*, void* context) {
    pass_output(static_cast<CliIntercom*>(context));
}

void on_pipe_broken(PipeSide*, void* context) {
    detach(static_cast<CliIntercom*>(context));
}

// Ends the attachment and runs on the service's loop. The order matters: the receiver is shut out,
// the sender is joined, and only then is the pipe it reads released. The stream buffer is emptied
// next and a waiting joiner is answered last. Parts that do not exist are skipped, so a second
// call does no harm.
void detach(CliIntercom* instance) {
    // The receive thread leaves the stream buffer alone from now on.
    lock_rx(instance);
    instance->rx_attached = false;
    unlock_rx(instance);
    if (instance->tx_thread != nullptr) {
        instance->tx_shutdown.store(true);
        // Wakes the sender at once instead of letting it sleep out its timeout.
        vexo_semaphore_release(instance->tx_data_available);
        vexo_thread_join(instance->tx_thread);
        vexo_thread_free(instance->tx_thread);
        instance->tx_thread = nullptr;
    }
    if (instance->own_pipe != nullptr) {
        pipe_detach_from_event_loop(instance->own_pipe);
        // Without this flag the pipe goes back to its owner, already removed from the loop.
        if (instance->close_pipe_on_detach) {
            pipe_free(instance->own_pipe);
        }
        instance->own_pipe = nullptr;
    }
    lock_rx(instance);
    // Output left over from this attachment must not show up in the next one. The mutex keeps out
    // a receive that was already under way.
    vexo_check(vexo_stream_buffer_reset(instance->intercom_rx_stream) == VexoStatusOk);
    unlock_rx(instance);
    if (instance->join_lock != nullptr) {
        vexo_event_flag_set(instance->join_lock, kAnswered);
        instance->join_lock = nullptr;
    }
}

// Takes one pipe at a time. A pipe refused with ChannelTaken is not touched and remains the
// caller's, whatever close_pipe_on_detach says.
CliIntercomSpawnStatus attach(CliIntercom* instance, PipeSide* pipe, bool close_pipe_on_detach) {
    if (instance->own_pipe != nullptr) {
        return CliIntercomSpawnStatusChannelTaken;
    }
    instance->close_pipe_on_detach = close_pipe_on_detach;
    instance->own_pipe = pipe;
    pipe_attach_to_event_loop(pipe, instance->event_loop);
    pipe_set_callback_context(pipe, instance);
    pipe_set_data_arrived_callback(pipe, on_pipe_data, VexoEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(pipe, on_pipe_space, VexoEventLoopEventFlagEdge);
    pipe_set_broken_callback(pipe, on_pipe_broken, VexoEventLoopEventFlagEdge);
    lock_rx(instance);
    // Set before the Spawn goes out, so that a shell answering immediately does not have its first
    // output dropped.
    instance->rx_attached = true;
    instance->rx_stalled = false;
    instance->rx_stall_logged = false;
    unlock_rx(instance);
    // The Spawn leaves before the sender starts: bytes typed ahead must reach a running shell.
    if (intercom_tx(instance->intercom_ch, &kStatusSpawn, 1, CLI_INTERCOM_SPAWN_TIMEOUT_MS) != 1) {
        VEXO_LOG_E(CLI_INTERCOM_TAG, "Spawn not sent");
        // No sender exists yet, so this sends no Disconnect. The pipe is freed here if
        // close_pipe_on_detach was set, even though the spawn failed.
        detach(instance);
        return CliIntercomSpawnStatusTimeout;
    }
    // Still true from an earlier detach; left so, the new sender would stop at once.
    instance->tx_shutdown.store(false);
    instance->tx_thread =
        vexo_thread_alloc_ex("CliIntercomTx", CLI_INTERCOM_TX_STACK_SIZE, sender_thread, instance);
    vexo_thread_start(instance->tx_thread);
    // Output may have arrived while the Spawn was being sent; this passes it on without waiting
    // for an edge.
    pass_output(instance);
    // Bytes that were in the pipe before the callbacks were set give no edge either, so the sender
    // is woken to look.
    vexo_semaphore_release(instance->tx_data_available);
    // A pipe that broke before it was watched gives no edge.
    if (pipe_state(pipe) != PipeStateOpen) {
        // The result is still Ok: the shell was started, and the attachment has simply ended
        // already.
        detach(instance);
    }
    return CliIntercomSpawnStatusOk;
}

void handle_event(CliIntercom* instance, const CliIntercomInternalEvent& event) {
    switch (event.type) {
    case CliIntercomInternalEventTypeApiSpawn:
        VEXO_LOG_D(CLI_INTERCOM_TAG, "ApiSpawn");
        *event.spawn_status = attach(instance, event.pipe, event.close_pipe_on_detach);
        // The status is written before the flag is set; after that the caller may return, and
        // neither pointer may be used again.
        vexo_event_flag_set(event.api_lock, kAnswered);
        break;
    case CliIntercomInternalEventTypeApiJoin:
        VEXO_LOG_D(CLI_INTERCOM_TAG, "ApiJoin");
        if (instance->own_pipe == nullptr) {
            vexo_event_flag_set(event.api_lock, kAnswered);
        } else {
            // One joiner at a time: a second one during the same attachment fails this check.
            vexo_check(instance->join_lock == nullptr);
            // Not answered here: the caller stays blocked until detach sets the flag.
            instance->join_lock = event.api_lock;
        }
        break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
        VEXO_LOG_D(CLI_INTERCOM_TAG, "ProtocolDisconnect");
        detach(instance);
        break;
    case CliIntercomInternalEventTypeIntercomDesync:
        detach(instance);
        break;
    case CliIntercomInternalEventTypeProtocolSpawn:
        break;
    }
}

void on_queue(VexoEventLoopObject*, void* context) {
    auto* instance = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    // Empties the queue, because the subscription is edge-triggered and an event left behind would
    // wait for the next one to arrive.
    while (vexo_message_queue_get(instance->msg_queue, &event, 0) == VexoStatusOk) {
        handle_event(instance, event);
    }
}

void on_stream(VexoEventLoopObject*, void* context) {
    pass_output(static_cast<CliIntercom*>(context));
}

void on_custom_event(uint32_t events, void* context) {
    auto* instance = static_cast<CliIntercom*>(context);
    // Checked again: the event may be older than the pipe attached now.
    if ((events & CLI_INTERCOM_EVENT_INPUT_ENDED) && instance->own_pipe != nullptr
        && pipe_input_ended(instance->own_pipe)) {
        detach(instance);
    }
}

} // namespace

CliIntercom* cli_intercom_alloc(void) {
    auto* instance = new CliIntercom{};
    instance->registry = static_cast<CliRegistry*>(vexo_record_open("cli"));
    instance->intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
    // Everything the receiver touches exists before the channel opens.
    instance->event_loop = vexo_event_loop_alloc();
    instance->msg_queue = vexo_message_queue_alloc(CLI_INTERCOM_QUEUE_LENGTH, sizeof(CliIntercomInternalEvent));
    instance->intercom_rx_stream = vexo_stream_buffer_alloc(CLI_INTERCOM_RX_STREAM_SIZE, 1);
    // One token at most and none at the start.
    instance->tx_data_available = vexo_semaphore_alloc(1, 0);
    instance->rx_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    vexo_event_loop_subscribe_message_queue(instance->event_loop, instance->msg_queue,
                                            VexoEventLoopEvent(VexoEventLoopEventIn | VexoEventLoopEventFlagEdge),
                                            on_queue, instance);
    vexo_event_loop_subscribe_stream_buffer(instance->event_loop, instance->intercom_rx_stream,
                                            VexoEventLoopEvent(VexoEventLoopEventIn | VexoEventLoopEventFlagEdge),
                                            on_stream, instance);
    vexo_event_loop_set_custom_event_callback(instance->event_loop, on_custom_event, instance);
    instance->intercom_ch = intercom_channel_open(instance->intercom, IntercomChannelIdCli, on_intercom_rx, instance);
    instance->link_subscription = vexo_state_subscribe(intercom_get_state(instance->intercom), on_link_status, instance);
    // Published last, so whoever opens the record finds the instance complete.
    vexo_record_create(RECORD_CLI_INTERCOM, instance);
    return instance;
}

void cli_intercom_run(CliIntercom* instance) {
    vexo_event_loop_run(instance->event_loop);
    // The loop is meant to run for the life of the system, so coming back from it is fatal.
    vexo_crash("CliIntercom loop returned");
}

// The counters are loaded one after another without a lock, so the receive thread may change some
// in between: the result is not a snapshot of one moment.
CliIntercomCounters cli_intercom_get_counters(CliIntercom* instance) {
    vexo_check(instance != nullptr);
    CliIntercomCounters counters{};
    counters.output_without_pipe = instance->output_without_pipe.load();
    counters.output_dropped = instance->output_dropped.load();
    counters.malformed = instance->malformed.load();
    counters.peer_spawns = instance->peer_spawns.load();
    counters.idle_disconnects = instance->idle_disconnects.load();
    counters.events_dropped = instance->events_dropped.load();
    return counters;
}

extern "C" {

int32_t cli_intercom_srv(void* context) {
    (void)context;
    cli_intercom_run(cli_intercom_alloc());
    return 0;
}

// Blocks until the loop has handled the request, including the time it takes to send the Spawn.
// The status variable lives on this stack and is filled in by attach.
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* instance, PipeSide* pipe, bool close_pipe_on_detach) {
    vexo_check(instance != nullptr && pipe != nullptr);
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
    CliIntercomInternalEvent event{};
    event.type = CliIntercomInternalEventTypeApiSpawn;
    event.pipe = pipe;
    event.spawn_status = &status;
    event.close_pipe_on_detach = close_pipe_on_detach;
    post_api_event(instance, event);
    return status;
}

// Returns at once when nothing is attached, otherwise after detach has let go of the pipe.
void cli_intercom_join(CliIntercom* instance) {
    vexo_check(instance != nullptr);
    CliIntercomInternalEvent event{};
    event.type = CliIntercomInternalEventTypeApiJoin;
    post_api_event(instance, event);
}

} // extern "C"
