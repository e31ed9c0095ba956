// The publisher's life, its thread and its transports.

#include "state_publisher.h"

#include "state_publisher_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Builds, runs and tears down the publisher and keeps its table of transports. Other threads reach
// it in two ways: updates travel through a queue of limited length, while bare signals are event
// bits of the loop, and both are handled on the publisher's own thread. One recursive mutex guards
// the table, and adding or deleting a transport recomputes which screen outputs run. Allocation,
// the loop and the teardown belong to the same thread, in that order.
constexpr uint32_t kMessageQueueLength = 16;

// Waits without limit. Since the mutex is recursive, a transport callback that already runs under
// it can call back into the functions below; each acquire still needs its own release.
void lock_transports(StatePublisher* publisher) {
    vexo_check(vexo_mutex_acquire(publisher->transports_mutex, VexoWaitForever) == VexoStatusOk);
}

void unlock_transports(StatePublisher* publisher) {
    vexo_check(vexo_mutex_release(publisher->transports_mutex) == VexoStatusOk);
}

// The reference can be taken before the lock because the table is a fixed array inside the
// publisher: slots are reused but never move.
StatePublisherTransport& transport_of(StatePublisher* publisher, StatePublisherTransportHandle handle) {
    vexo_check(publisher != nullptr && handle >= 0 && handle < STATE_PUBLISHER_MAX_TRANSPORTS);
    return publisher->transports[handle];
}

bool on_publisher_thread(const StatePublisher* publisher) {
    return vexo_thread_get_current_id() == publisher->main_thread_id;
}

// Every class with a transport gets frames at the shortest interval its transports asked for.
// Enabling an output again makes it send the current picture at the next sample, which is how a
// new transport gets the picture at once. Never waits for the streamer. Under the transport lock.
void update_screen_streamer_outputs(StatePublisher* publisher) {
    // Goes over every class, not just the one that changed, so an add or a delete also enables the
    // outputs of the other classes in use again.
    for(uint32_t cls = 0; cls < StatePublisherTransportClassMax; cls++) {
        bool wanted = false;
        uint32_t interval = UINT32_MAX;
        for(const StatePublisherTransport& transport : publisher->transports) {
            if(!transport.valid || transport.flags != (1u << cls)) continue;
            wanted = true;
            // Two transports of one class asking for 100 and 40 ms give the class 40, so the
            // slower one is offered frames at the faster pace too.
            interval = std::min(interval, transport.frame_interval_ms);
        }
        const auto transport_class = static_cast<StatePublisherTransportClass>(cls);
        if(wanted) {
            screen_streamer_enable_output(publisher->screen_streamer_front, transport_class, interval);
        } else {
            screen_streamer_disable_output(publisher->screen_streamer_front, transport_class);
        }
    }
}

void on_message_queue(VexoEventLoopObject*, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    StatePublisherMessage message{};
    // Takes one message per call without waiting. The loop calls this only when the queue has
    // something to read and no other code reads it while the loop runs, so an empty queue here is
    // a broken assumption and stops the system.
    vexo_check(vexo_message_queue_get(publisher->message_queue, &message, 0) == VexoStatusOk);
    vexo_check(message.type == MessageTypePublishUpdate);
    state_publisher_store_and_send(publisher, message.update.data, message.update.stream_flags);
}

void on_custom_events(uint32_t events, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    // Several bits can arrive in one call, and they are served in ascending order of type. Bit 0
    // is left out because updates carry data and come through the queue.
    for(uint32_t type = MessageTypeTransportResumed; type < MessageTypeMax; type++) {
        if((events & (1u << type)) == 0) continue;
        if(type == MessageTypeTransportResumed) {
            // What the resumed transports collected goes out now; the others send only what
            // their limiters allow anyway.
            state_publisher_send_out(publisher, StreamFlagAll, false);
        } else if(publisher->handle_event != nullptr) {
            publisher->handle_event(publisher, static_cast<StatePublisherMessageType>(type));
        }
    }
}

void on_heartbeat(void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    // The null update is what marks a heartbeat; it is addressed to all classes.
    state_publisher_store_and_send(publisher, nullptr, StreamFlagAll);
}

void on_rate_limiter_timer(void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    // The timer fires once per start. The send itself arms it again if some transport still holds
    // updates, so nothing here restarts it.
    state_publisher_send_out(publisher, StreamFlagAll, false);
}

// On "ScreenStreamer", whose stack is small: the update goes to the heap at once, with a copy of
// the frame, which is the streamer's only during the call.
void on_frame(GuiDisplayId, const ScreenStreamerFrame* frame, uint8_t stream_flags, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    state_publisher_schedule_state_update(publisher, state_update_from_frame(frame), stream_flags);
}

} // namespace

StatePublisher* state_publisher_alloc(const StatePublisherOptions& options) {
    // Value initialization over the raw block leaves every slot invalid and every pointer null,
    // which the code below and the first added transport rely on. It pairs with the explicit
    // destructor call and free() at the end of state_publisher_free.
    auto* publisher = new(malloc(sizeof(StatePublisher))) StatePublisher{};
    publisher->event_loop = vexo_event_loop_alloc();
    publisher->message_queue = vexo_message_queue_alloc(kMessageQueueLength, sizeof(StatePublisherMessage));
    // Fixes the calling thread as the publisher's own: running, freeing and the direct path of
    // scheduling all compare against this id.
    publisher->main_thread_id = vexo_thread_get_current_id();
    publisher->heartbeat_ms = options.heartbeat_ms;
    publisher->sources = options.sources;
    publisher->handle_event = options.handle_event;
    publisher->heartbeat_timer = vexo_event_loop_timer_alloc(
        publisher->event_loop, on_heartbeat, VexoEventLoopTimerTypePeriodic, publisher);
    publisher->rate_limiter_timer = vexo_event_loop_timer_alloc(
        publisher->event_loop, on_rate_limiter_timer, VexoEventLoopTimerTypeOnce, publisher);
    publisher->gui = options.gui;
    // Only a record opened here is closed again at the end; a GUI passed in the options stays the
    // caller's.
    if(publisher->gui == nullptr) {
        publisher->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
        publisher->gui_opened = true;
    }
    publisher->screen_streamer_front =
        screen_streamer_alloc(GuiDisplayIdFront, publisher->gui, on_frame, publisher);
    publisher->transports_mutex = vexo_mutex_alloc(VexoMutexTypeRecursive);
    publisher->check_state = UpdaterCheckState{UpdaterCheckResultNone, UpdaterCheckEventNone};
    publisher->last_tick = vexo_get_tick();

    vexo_event_loop_subscribe_message_queue(publisher->event_loop, publisher->message_queue, VexoEventLoopEventIn,
                                            on_message_queue, publisher);
    vexo_event_loop_set_custom_event_callback(publisher->event_loop, on_custom_events, publisher);
    // Runs once the queue, the mutex and the event callback are in place, so a service that
    // reports at once finds everything it needs.
    if(options.subscribe != nullptr) options.subscribe(publisher);
    // From here on on_frame can run on another thread, which is why the streamer is allocated
    // earlier but started only now.
    screen_streamer_start(publisher->screen_streamer_front);
    vexo_event_loop_timer_start(publisher->heartbeat_timer, publisher->heartbeat_ms);
    // Comes last, so whoever opens the record gets a publisher that is fully set up.
    vexo_record_create(RECORD_STATE_PUBLISHER, publisher);
    return publisher;
}

void state_publisher_run(StatePublisher* publisher) {
    vexo_check(publisher != nullptr && on_publisher_thread(publisher));
    vexo_event_loop_run(publisher->event_loop);
}

void state_publisher_free(StatePublisher* publisher) {
    vexo_check(publisher != nullptr && on_publisher_thread(publisher));
    // Withdrawn before anything is dismantled, so nobody can find a half-freed publisher through
    // the record.
    vexo_check(vexo_record_destroy(RECORD_STATE_PUBLISHER));
    // With every output off, the streamer hands over at most the frame it is working on: after
    // the queue is emptied there is room for it, so stopping the streamer never waits on us.
    for(uint32_t cls = 0; cls < StatePublisherTransportClassMax; cls++) {
        screen_streamer_disable_output(publisher->screen_streamer_front, static_cast<StatePublisherTransportClass>(cls));
    }
    vexo_event_loop_unsubscribe(publisher->event_loop, publisher->message_queue);
    StatePublisherMessage message{};
    // Empties the queue without waiting. Messages own their updates, so each one needs two frees:
    // first the heap data inside the update, then the update itself. Heartbeats carry no pointer
    // and are skipped.
    const auto drain = [&] {
        while(vexo_message_queue_get(publisher->message_queue, &message, 0) == VexoStatusOk) {
            if(message.update.data == nullptr) continue;
            state_publisher_free_state_update(message.update.data);
            free(message.update.data);
        }
    };
    drain();
    screen_streamer_free(publisher->screen_streamer_front);
    // Collects the frame that the streamer may have queued while it was being stopped. Its thread
    // is gone now, so it adds no more.
    drain();
    // Visits invalid slots too: deleting a transport only marks its slot, and the unsent updates
    // and the list's storage stay there until reuse or this point.
    for(StatePublisherTransport& transport : publisher->transports) {
        state_publisher_release_transport_updates(&transport);
        free(transport.seq_updates.items);
    }
    for(SharedUpdate*& latest : publisher->latest) {
        if(latest != nullptr) shared_update_unref(latest);
        latest = nullptr;
    }
    // The timers and the queue's subscription belong to the loop, so they go before it does.
    vexo_event_loop_timer_free(publisher->heartbeat_timer);
    vexo_event_loop_timer_free(publisher->rate_limiter_timer);
    vexo_event_loop_free(publisher->event_loop);
    vexo_message_queue_free(publisher->message_queue);
    vexo_mutex_free(publisher->transports_mutex);
    if(publisher->gui_opened) vexo_record_close(RECORD_GUI);
    publisher->~StatePublisher();
    free(publisher);
}

extern "C" {

StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* publisher,
    StatePublisherTransportClass transport_class, uint32_t frame_interval_ms, RateLimiterLimit limit,
    StatePublisherPublishCb callback, void* context) {
    vexo_check(publisher != nullptr && callback != nullptr);
    lock_transports(publisher);
    StatePublisherTransportHandle handle = STATE_PUBLISHER_NO_TRANSPORT;
    // The lowest free index becomes the handle, so the handle of a deleted transport can come back
    // for a new one. Search and claim happen under one lock, which keeps two threads from taking
    // the same slot.
    for(int32_t index = 0; index < STATE_PUBLISHER_MAX_TRANSPORTS; index++) {
        if(!publisher->transports[index].valid) {
            handle = index;
            break;
        }
    }
    if(handle == STATE_PUBLISHER_NO_TRANSPORT) vexo_crash("State publisher: no free transport slot");
    StatePublisherTransport& transport = publisher->transports[handle];
    // A reused slot still holds what its previous owner left unsent: none of it is the new one's.
    state_publisher_release_transport_updates(&transport);
    transport.valid = true;
    // Class 2 becomes flag 4. A value of 8 or more would not fit the eight bits and gets 0, which
    // matches no class, so such a transport causes no frames.
    transport.flags = static_cast<uint32_t>(transport_class) < 8 ? uint8_t(1u << transport_class) : 0;
    transport.frame_interval_ms = frame_interval_ms;
    transport.limiter = rate_limiter_init(limit);
    transport.cb = callback;
    transport.cb_context = context;
    transport.publisher = publisher;
    bool seeded = false;
    // Starts the transport from the last known state of each kind. Every pointer takes a reference
    // of its own, so a value stays alive here even after a newer one replaces it in `latest`.
    for(uint32_t kind = 0; kind <= kStateUpdateKindMax; kind++) {
        if(publisher->latest[kind] == nullptr) continue;
        transport.state_updates[kind] = shared_update_ref(publisher->latest[kind]);
        seeded = true;
    }
    update_screen_streamer_outputs(publisher);
    unlock_transports(publisher);
    // Sent at once rather than with the next heartbeat, the way a resumed transport is.
    if(seeded) vexo_event_loop_set_custom_event(publisher->event_loop, 1u << MessageTypeTransportResumed);
    return handle;
}

void state_publisher_del_transport(StatePublisher* publisher, StatePublisherTransportHandle handle) {
    StatePublisherTransport& transport = transport_of(publisher, handle);
    lock_transports(publisher);
    // The slot is closed before the outputs are recomputed, so this transport no longer counts and
    // its class stops getting frames if it was the last one. Taking the lock also waits for a
    // callback running on the publisher's thread to finish.
    transport.valid = false;
    update_screen_streamer_outputs(publisher);
    unlock_transports(publisher);
}

void state_publisher_set_rate_limit(
    StatePublisher* publisher, StatePublisherTransportHandle handle, RateLimiterLimit limit) {
    StatePublisherTransport& transport = transport_of(publisher, handle);
    lock_transports(publisher);
    rate_limiter_set_limit(&transport.limiter, limit);
    unlock_transports(publisher);
}

void state_publisher_set_paused(StatePublisher* publisher, StatePublisherTransportHandle handle, bool paused) {
    StatePublisherTransport& transport = transport_of(publisher, handle);
    lock_transports(publisher);
    // The earlier state decides whether this is a real resume: resuming a transport that was not
    // paused signals nothing.
    const bool was_paused = rate_limiter_set_paused(&transport.limiter, paused);
    unlock_transports(publisher);
    // A bit of the loop rather than a message: the web server's thread resumes its clients, and
    // it must never wait for room in our queue.
    if(was_paused && !paused) vexo_event_loop_set_custom_event(publisher->event_loop, 1u << MessageTypeTransportResumed);
}

void state_publisher_schedule_state_update(StatePublisher* publisher, ZUN_State_StateUpdate* update, uint8_t flags) {
    vexo_check(publisher != nullptr);
    // The publisher's thread is the queue's only reader, so waiting here for room in a full queue
    // would never end. It stores directly instead, ahead of whatever is still queued.
    if(on_publisher_thread(publisher)) {
        state_publisher_store_and_send(publisher, update, flags);
        return;
    }
    StatePublisherMessage message{};
    message.type = MessageTypePublishUpdate;
    message.update.data = update;
    message.update.stream_flags = flags;
    // A full queue blocks the caller until the loop takes a message out. From here the update
    // belongs to the receiver.
    vexo_check(vexo_message_queue_put(publisher->message_queue, &message, VexoWaitForever) == VexoStatusOk);
}

} // extern "C"
