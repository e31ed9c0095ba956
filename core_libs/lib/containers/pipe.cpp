/*
 * Builds a two-way byte channel from two stream buffers, crossed so that what one side sends is
 * what the other receives, and a shared block of semaphores that records how far each end has
 * gone. State moves one way: a token is taken and not given back, so the state checks, the
 * blocking transfers and the event loop's callbacks can all rely on the same counts. Sends and
 * receives run through one loop that waits a limited period, then asks whether waiting still makes
 * sense. A side must be unbound from its loop before it is freed, and the side freed last releases
 * what both share.
 */
#include <pipe.h>

#include <core/check.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Blocked calls look at the pipe's state this often, so a peer's close ends them within it.
constexpr VexoWait kStateCheckPeriodMs = 100;

// The bits a caller may pass with a callback; each setter adds the In or Out bit itself.
constexpr uint32_t kCallbackFlags = VexoEventLoopEventFlagEdge | VexoEventLoopEventFlagOnce;

} // namespace

struct PipeShared {
    // Presence tokens, given at creation and taken for good by a close or free of either side;
    // each side's broken callback watches its own token being taken.
    VexoSemaphore* instance_count; // Alice's
    VexoSemaphore* bobs_instance_count;
    // Sending tokens, given at creation and taken for good when that side finishes sending; the
    // other side's input-ended callback watches it being taken.
    VexoSemaphore* alice_sending;
    VexoSemaphore* bob_sending;
    VexoMutex* state_transition; // orders the two frees: exactly one releases this block
    // Set by a close only; a free breaks the pipe through the presence tokens alone.
    std::atomic<bool> force_broken;
    // Counts down from 2, one per pipe_free, and changes only while state_transition is held.
    int sides_alive;
};

// One end, as its owner holds it. A null event_loop means unbound, and a null on_ pointer means
// that no callback of that kind is set, so no subscription has to be dropped for it.
struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    VexoStreamBuffer* sending;
    VexoStreamBuffer* receiving;
    VexoEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    PipeSideInputEndedCallback on_input_ended;
    VexoWait state_check_period;
};

namespace {

// Value-initialises the record, so fields that the caller does not set start as zero or null:
// force_broken is false and event_loop is unbound. The memory comes from calloc and must go back
// through destroy, not through delete.
template <class T>
T* create() {
    return new (std::calloc(1, sizeof(T))) T{};
}

template <class T>
void destroy(T* record) {
    record->~T();
    std::free(record);
}

PipeSide* checked(PipeSide* side) {
    vexo_check(side != nullptr);
    return side;
}

VexoSemaphore* own_presence(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count
                                       : side->shared->bobs_instance_count;
}

VexoSemaphore* own_sending(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->alice_sending : side->shared->bob_sending;
}

VexoSemaphore* peer_sending(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->bob_sending : side->shared->alice_sending;
}

// A finished peer may have left bytes in the buffer, so this alone does not mean that the input
// has ended.
bool peer_finished(PipeSide* side) {
    return vexo_semaphore_get_count(peer_sending(side)) == 0;
}

// Takes both tokens whichever side calls, since one end going breaks the pipe for both. The zero
// wait makes a repeat harmless: a free after a close finds the counts at 0 and changes nothing.
void take_presence_tokens(PipeShared* shared) {
    vexo_semaphore_acquire(shared->instance_count, 0);
    vexo_semaphore_acquire(shared->bobs_instance_count, 0);
}

PipeSide* side_alloc(PipeRole role, PipeShared* shared, VexoStreamBuffer* sending,
                     VexoStreamBuffer* receiving) {
    auto* side = create<PipeSide>();
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kStateCheckPeriodMs;
    return side;
}

// Moves bytes through one stream buffer until all went through, or `over` holds after a whole
// period passed without progress.
template <class Transfer, class Over>
size_t transfer_all(PipeSide* side, size_t length, Transfer&& transfer, Over&& over) {
    size_t done = 0;
    while (done < length) {
        // With length 10 and 4 bytes moved before the pipe breaks, a later pass moves 0, `over`
        // holds and 4 is returned. A pass that moved something goes round again without asking
        // `over`, so bytes left in a broken pipe can still be drained. Length 0 never gets here.
        const size_t moved = transfer(done, side->state_check_period);
        if (moved > 0) {
            done += moved;
        } else if (over()) {
            break;
        }
    }
    return done;
}

// The loop hands back the side as context. The pointer called here is not null while subscribed:
// the setters store it before they subscribe, and drop the subscription before they store null.
// The three functions below rely on the same order.
void data_arrived(VexoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    side->on_data_arrived(side, side->callback_context);
}

void space_freed(VexoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    side->on_space_freed(side, side->callback_context);
}

void pipe_broken(VexoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    side->on_pipe_broken(side, side->callback_context);
}

void input_ended(VexoEventLoopObject*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    side->on_input_ended(side, side->callback_context);
}

// Ends the loop's subscription of `object` made for a callback of the side, unless the loop has
// ended it already (a Once subscription after it fired).
void drop_subscription(PipeSide* side, bool had_callback, void* object) {
    if (had_callback && vexo_event_loop_is_subscribed(side->event_loop, object)) {
        vexo_event_loop_unsubscribe(side->event_loop, object);
    }
}

void check_callback_event(PipeSide* side, VexoEventLoopEvent event) {
    vexo_check(checked(side)->event_loop != nullptr);
    vexo_check((event & ~kCallbackFlags) == 0);
}

void stdout_to_pipe(const char* data, size_t size, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    // A command that goes on printing after its reader left would otherwise wait a state check
    // period per write for room that never comes.
    if (pipe_state(side) == PipeStateBroken) return;
    pipe_send(side, data, size);
}

size_t stdin_from_pipe(char* buffer, size_t size, VexoWait, void* context) {
    // The count is short, down to 0, once the input has ended.
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

} // namespace

extern "C" {

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    // A buffer takes the settings of the side that receives from it. With alice {8, 1} and bob
    // {64, 4}, Alice can have 64 bytes under way to Bob, and Bob 8 to Alice.
    VexoStreamBuffer* alice_to_bob = vexo_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    VexoStreamBuffer* bob_to_alice = vexo_stream_buffer_alloc(alice.capacity, alice.trigger_level);
    auto* shared = create<PipeShared>();
    shared->instance_count = vexo_semaphore_alloc(1, 1);
    shared->bobs_instance_count = vexo_semaphore_alloc(1, 1);
    shared->alice_sending = vexo_semaphore_alloc(1, 1);
    shared->bob_sending = vexo_semaphore_alloc(1, 1);
    shared->state_transition = vexo_mutex_alloc(VexoMutexTypeNormal);
    shared->sides_alive = 2;
    return PipeSideBundle{
        side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice),
        side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob),
    };
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings{capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeRole pipe_role(PipeSide* side) {
    return checked(side)->role;
}

PipeState pipe_state(PipeSide* side) {
    PipeShared* shared = checked(side)->shared;
    // Both tests are needed: a close sets the flag, while a free only takes the tokens. Alice's
    // count serves for either side because the two tokens are taken together.
    const bool broken =
        shared->force_broken.load() || vexo_semaphore_get_count(shared->instance_count) == 0;
    return broken ? PipeStateBroken : PipeStateOpen;
}

void pipe_close(PipeSide* side) {
    PipeShared* shared = checked(side)->shared;
    // The flag goes first, so a callback woken by a taken token already reads the pipe as broken.
    shared->force_broken = true;
    take_presence_tokens(shared);
}

void pipe_finish_sending(PipeSide* side) {
    // Does not wait: a second call fails to get the token, and that result is ignored on purpose
    // of being repeatable.
    vexo_semaphore_acquire(own_sending(checked(side)), 0);
}

bool pipe_input_ended(PipeSide* side) {
    // In this order: once the peer finished, everything it sent is in the buffer already.
    const bool no_more = peer_finished(checked(side)) || pipe_state(side) == PipeStateBroken;
    // If the peer sent 3 bytes and finished, this stays false until all 3 have been received.
    return no_more && vexo_stream_buffer_bytes_available(side->receiving) == 0;
}

void pipe_free(PipeSide* side) {
    vexo_check(checked(side)->event_loop == nullptr);
    PipeShared* shared = side->shared;
    vexo_check(vexo_mutex_acquire(shared->state_transition, VexoWaitForever) == VexoStatusOk);
    take_presence_tokens(shared);
    // Counted under the mutex, so that when both sides are freed at once just one of them sees 0.
    // The first free leaves the buffers in place, because the other side may still receive what
    // was sent.
    const bool last = --shared->sides_alive == 0;
    vexo_mutex_release(shared->state_transition);
    if (last) {
        // The two sides hold the same two buffers with the roles swapped, so this side's pair
        // covers both directions.
        vexo_stream_buffer_free(side->sending);
        vexo_stream_buffer_free(side->receiving);
        vexo_semaphore_free(shared->instance_count);
        vexo_semaphore_free(shared->bobs_instance_count);
        vexo_semaphore_free(shared->alice_sending);
        vexo_semaphore_free(shared->bob_sending);
        vexo_mutex_free(shared->state_transition);
        destroy(shared);
    }
    destroy(side);
}

size_t pipe_send(PipeSide* side, const void* data, size_t length) {
    vexo_check(checked(side) != nullptr && (data != nullptr || length == 0));
    // Finishing took this token for good, so a later send stops the system even when there is
    // room.
    vexo_check(vexo_semaphore_get_count(own_sending(side)) != 0);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return transfer_all(
        side, length,
        [&](size_t done, VexoWait wait) {
            return vexo_stream_buffer_send(side->sending, bytes + done, length - done, wait);
        },
        [&] { return pipe_state(side) == PipeStateBroken; });
}

size_t pipe_receive(PipeSide* side, void* data, size_t length) {
    vexo_check(checked(side) != nullptr && (data != nullptr || length == 0));
    auto* bytes = static_cast<uint8_t*>(data);
    return transfer_all(
        side, length,
        [&](size_t done, VexoWait wait) {
            // Nothing more can come: no reason to wait for it.
            if (pipe_input_ended(side)) wait = 0;
            return vexo_stream_buffer_receive(side->receiving, bytes + done, length - done, wait);
        },
        [&] { return pipe_input_ended(side); });
}

size_t pipe_bytes_available(PipeSide* side) {
    return vexo_stream_buffer_bytes_available(checked(side)->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
    return vexo_stream_buffer_spaces_available(checked(side)->sending);
}

void pipe_install_as_stdio(PipeSide* side) {
    checked(side);
    // Both callbacks keep the bare side pointer, and pipe_free does not remove them: the side must
    // stay allocated for as long as the thread may use its standard input or output.
    vexo_thread_set_stdout_callback(stdout_to_pipe, side);
    vexo_thread_set_stdin_callback(stdin_from_pipe, side);
}

void pipe_attach_to_event_loop(PipeSide* side, VexoEventLoop* loop) {
    vexo_check(checked(side)->event_loop == nullptr);
    vexo_check(loop != nullptr);
    // Only remembers the loop; subscriptions are made later, one by one, by the callback setters.
    side->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* side) {
    vexo_check(checked(side)->event_loop != nullptr);
    // The subscriptions go first, while the callback pointers and event_loop still tell what to
    // drop and from where. Clearing either beforehand would leave the loop holding a pointer to
    // this side.
    drop_subscription(side, side->on_data_arrived != nullptr, side->receiving);
    drop_subscription(side, side->on_space_freed != nullptr, side->sending);
    drop_subscription(side, side->on_pipe_broken != nullptr, own_presence(side));
    drop_subscription(side, side->on_input_ended != nullptr, peer_sending(side));
    side->on_data_arrived = nullptr;
    side->on_space_freed = nullptr;
    side->on_pipe_broken = nullptr;
    side->on_input_ended = nullptr;
    side->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* side, void* context) {
    // Read each time a callback runs, so a new context also reaches callbacks that were set
    // earlier.
    checked(side)->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback,
                                    VexoEventLoopEvent event) {
    check_callback_event(side, event);
    // The old subscription is dropped while the old pointer still shows that there was one; then
    // the new pointer is stored, before the loop can call it. The other setters keep this order.
    drop_subscription(side, side->on_data_arrived != nullptr, side->receiving);
    side->on_data_arrived = callback;
    if (callback == nullptr) return;
    vexo_event_loop_subscribe_stream_buffer(
        side->event_loop, side->receiving,
        static_cast<VexoEventLoopEvent>(VexoEventLoopEventIn | event), data_arrived, side);
}

void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback,
                                   VexoEventLoopEvent event) {
    check_callback_event(side, event);
    drop_subscription(side, side->on_space_freed != nullptr, side->sending);
    side->on_space_freed = callback;
    if (callback == nullptr) return;
    // Watches the buffer this side sends into, where room appears as the peer receives.
    vexo_event_loop_subscribe_stream_buffer(
        side->event_loop, side->sending,
        static_cast<VexoEventLoopEvent>(VexoEventLoopEventOut | event), space_freed, side);
}

void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback,
                              VexoEventLoopEvent event) {
    check_callback_event(side, event);
    drop_subscription(side, side->on_pipe_broken != nullptr, own_presence(side));
    side->on_pipe_broken = callback;
    if (callback == nullptr) return;
    vexo_event_loop_subscribe_semaphore(
        side->event_loop, own_presence(side),
        static_cast<VexoEventLoopEvent>(VexoEventLoopEventOut | event), pipe_broken, side);
}

void pipe_set_input_ended_callback(PipeSide* side, PipeSideInputEndedCallback callback,
                                   VexoEventLoopEvent event) {
    check_callback_event(side, event);
    drop_subscription(side, side->on_input_ended != nullptr, peer_sending(side));
    side->on_input_ended = callback;
    if (callback == nullptr) return;
    // The peer takes this token only by finishing; a close or free leaves it alone. A side that
    // must also learn of those needs the broken callback as well.
    vexo_event_loop_subscribe_semaphore(
        side->event_loop, peer_sending(side),
        static_cast<VexoEventLoopEvent>(VexoEventLoopEventOut | event), input_ended, side);
}

} // extern "C"
