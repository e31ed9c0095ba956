// Storing updates per transport and sending them through the transports' rate limiters.

#include "state_publisher_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

void lock_transports(StatePublisher* publisher) {
    vexo_check(vexo_mutex_acquire(publisher->transports_mutex, VexoWaitForever) == VexoStatusOk);
}

void unlock_transports(StatePublisher* publisher) {
    vexo_check(vexo_mutex_release(publisher->transports_mutex) == VexoStatusOk);
}

void update_list_clear(UpdateList& list) {
    for(uint32_t i = 0; i < list.count; i++) shared_update_unref(list.items[i]);
    list.count = 0;
}

void update_list_append(UpdateList& list, SharedUpdate* shared) {
    if(list.count == list.capacity) {
        list.capacity = std::max<uint32_t>(8, list.capacity * 2);
        list.items = static_cast<SharedUpdate**>(realloc(list.items, list.capacity * sizeof(SharedUpdate*)));
    }
    list.items[list.count++] = shared;
}

// Anything but a screen frame: a state change, which goes before frames in the window.
bool holds_urgent(const StatePublisherTransport& transport) {
    if(transport.seq_updates.count > 0) return true;
    for(pb_size_t kind = 1; kind <= kStateUpdateKindMax; kind++) {
        if(kind != ZUN_State_StateUpdate_frame_tag && transport.state_updates[kind] != nullptr) return true;
    }
    return false;
}

bool holds_frame(const StatePublisherTransport& transport) {
    return transport.state_updates[ZUN_State_StateUpdate_frame_tag] != nullptr;
}

void store(StatePublisherTransport& transport, SharedUpdate* shared) {
    const pb_size_t kind = shared->update->which_state;
    if(kind == ZUN_State_StateUpdate_input_tag) {
        if(transport.seq_updates.count >= kSequentialUpdatesMax) {
            VEXO_LOG_W(STATE_PUBLISHER_TAG, "Sequential updates full, dropping");
            update_list_clear(transport.seq_updates);
        }
        update_list_append(transport.seq_updates, shared_update_ref(shared));
        return;
    }
    SharedUpdate*& slot = transport.state_updates[kind];
    if(slot != nullptr) shared_update_unref(slot);
    slot = shared_update_ref(shared);
}

// The limiter's callback: everything the transport holds, as one message.
bool send_out_for_transport(void* context, bool heartbeat) {
    auto& transport = *static_cast<StatePublisherTransport*>(context);
    SharedUpdate* taken[kSequentialUpdatesMax + kStateUpdateKindMax];
    size_t count = 0;
    for(uint32_t i = 0; i < transport.seq_updates.count; i++) taken[count++] = transport.seq_updates.items[i];
    transport.seq_updates.count = 0;
    for(SharedUpdate*& slot : transport.state_updates) {
        if(slot == nullptr) continue;
        taken[count++] = slot;
        slot = nullptr;
    }
    if(count == 0 && !heartbeat) return false;
    SharedByteArray* message = state_publisher_encode_state(time_get_timestamp_ms(), taken, count, nullptr);
    for(size_t i = 0; i < count; i++) shared_update_unref(taken[i]);
    if(message == nullptr) {
        VEXO_LOG_E(STATE_PUBLISHER_TAG, "cannot encode");
        return true;
    }
    transport.cb(message, transport.cb_context);
    shared_byte_array_unref(message);
    return true;
}

// Arms the one-shot timer for the earliest transport that holds something its limiter keeps
// back, whatever classes the last send was for: a held transport of one class must not wait for
// the heartbeat because another class was sent to meanwhile. Under the transport lock.
void arm_rate_limiter_timer(StatePublisher* publisher, time_t now) {
    uint32_t wait = RATE_LIMITER_NO_WAIT;
    for(const StatePublisherTransport& transport : publisher->transports) {
        if(!transport.valid) continue;
        if(holds_urgent(transport)) {
            wait = std::min(wait, rate_limiter_get_wait(&transport.limiter, now));
        } else if(holds_frame(transport)) {
            wait = std::min(wait, rate_limiter_get_deferrable_wait(&transport.limiter, now));
        }
    }
    if(wait == RATE_LIMITER_NO_WAIT) {
        vexo_event_loop_timer_stop(publisher->rate_limiter_timer);
    } else {
        vexo_event_loop_timer_start(publisher->rate_limiter_timer, vexo_ms_to_ticks(wait));
    }
}

} // namespace

SharedUpdate* shared_update_alloc(ZUN_State_StateUpdate* update) {
    vexo_check(update != nullptr);
    auto* shared = new(malloc(sizeof(SharedUpdate))) SharedUpdate{};
    shared->refs.store(1, std::memory_order_relaxed);
    shared->update = update;
    return shared;
}

SharedUpdate* shared_update_ref(SharedUpdate* shared) {
    shared->refs.fetch_add(1, std::memory_order_relaxed);
    return shared;
}

void shared_update_unref(SharedUpdate* shared) {
    if(shared->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    state_publisher_free_state_update(shared->update);
    free(shared->update);
    shared->~SharedUpdate();
    free(shared);
}

void state_publisher_release_transport_updates(StatePublisherTransport* transport) {
    update_list_clear(transport->seq_updates);
    for(SharedUpdate*& slot : transport->state_updates) {
        if(slot == nullptr) continue;
        shared_update_unref(slot);
        slot = nullptr;
    }
}

time_t state_publisher_now_ms(StatePublisher* publisher) {
    const uint32_t tick = vexo_get_tick();
    if(tick < publisher->last_tick) publisher->tick_high += uint64_t{1} << 32;
    publisher->last_tick = tick;
    return time_t((publisher->tick_high | tick) * 1000 / vexo_kernel_get_tick_frequency());
}

void state_publisher_store_and_send(StatePublisher* publisher, ZUN_State_StateUpdate* update, uint8_t flags) {
    if(update != nullptr) {
        // A frame may still name a class whose last transport has just gone: nobody stores it.
        SharedUpdate* shared = shared_update_alloc(update);
        lock_transports(publisher);
        for(StatePublisherTransport& transport : publisher->transports) {
            if(transport.valid && (transport.flags & flags) != 0) store(transport, shared);
        }
        // Input events and frames are no state to start from: frames come anew for each output.
        const pb_size_t kind = update->which_state;
        if(flags == StreamFlagAll && kind <= kStateUpdateKindMax && kind != ZUN_State_StateUpdate_input_tag &&
           kind != ZUN_State_StateUpdate_frame_tag) {
            if(publisher->latest[kind] != nullptr) shared_update_unref(publisher->latest[kind]);
            publisher->latest[kind] = shared_update_ref(shared);
        }
        unlock_transports(publisher);
        shared_update_unref(shared);
    }
    state_publisher_send_out(publisher, flags, update == nullptr);
}

void state_publisher_send_out(StatePublisher* publisher, uint8_t flags, bool heartbeat) {
    const time_t now = state_publisher_now_ms(publisher);
    lock_transports(publisher);
    for(StatePublisherTransport& transport : publisher->transports) {
        if(!transport.valid || (transport.flags & flags) == 0) continue;
        // A message carries everything the transport holds, so a frame held back rides along with
        // the next state change, and a newer frame replaces it meanwhile (store).
        if(holds_urgent(transport)) {
            rate_limiter_send_if_allowed(&transport.limiter, now, send_out_for_transport, &transport, heartbeat);
        } else {
            rate_limiter_send_deferrable_if_allowed(&transport.limiter, now, send_out_for_transport, &transport,
                                                    heartbeat);
        }
    }
    arm_rate_limiter_timer(publisher, now);
    unlock_transports(publisher);
}
