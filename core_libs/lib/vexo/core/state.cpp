/*
 * Stores a value of fixed size behind its own record and calls a list of subscribers under one
 * mutex whenever it changes. Set copies a new value in and notifies in one step; acquire and
 * release split the same sequence, with the lock held in between while the caller edits the value.
 * Both ways of subscribing join the list and read the value under a single lock, so no change can
 * fall between the two.
 */
#include <core/state.h>

#include <core/check.h>
#include <core/list_private.h>
#include <core/mutex.h>
#include <core/object_private.h>

#include <cstring>

struct VexoStateSub {
    // Lets unsubscribe find the list and the mutex from the handle alone.
    VexoState* state;
    VexoStateCallback callback;
    void* context;
    vexo::ListNode link;
};

using VexoStateSubList = vexo::IntrusiveList<VexoStateSub, offsetof(VexoStateSub, link)>;

struct VexoState {
    VexoMutex* mutex;
    VexoStateSubList sub_list; // oldest first
    size_t item_size;
    // The value follows the record in the same allocation.
    uint8_t* item() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

// A subscriber that runs long holds everyone else up; past this the system is stuck.
constexpr VexoWait kLockLimitMs = 5000;

void lock(VexoState* state) {
    // A thread that calls back into the same state from a subscriber ends here too, after 5000 ms.
    vexo_check(vexo_mutex_acquire(state->mutex, kLockLimitMs) == VexoStatusOk);
}

void unlock(VexoState* state) {
    vexo_check(vexo_mutex_release(state->mutex) == VexoStatusOk);
}

// The caller must hold the lock. The walk reads the next link from `sub` after its callback, so
// the node must still be in the list then.
void notify(VexoState* state) {
    for (VexoStateSub* sub = state->sub_list.front(); sub != nullptr; sub = state->sub_list.next(sub)) {
        sub->callback(state->item(), sub->context);
    }
}

// The caller must hold the lock, since this changes the list that notify walks.
VexoStateSub* add_subscriber(VexoState* state, VexoStateCallback callback, void* context) {
    vexo_check(state != nullptr && callback != nullptr);
    auto* sub = vexo::object_alloc<VexoStateSub>();
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    state->sub_list.push_back(sub);
    return sub;
}

} // namespace

extern "C" {

VexoState* vexo_state_alloc(size_t item_size) {
    vexo_check(item_size > 0);
    // The extra `item_size` bytes are the room that item() points to.
    auto* state = vexo::object_alloc<VexoState>(item_size);
    state->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void vexo_state_free(VexoState* state) {
    vexo_check(state != nullptr);
    // A remaining subscriber would keep a pointer to freed memory and use it when unsubscribing.
    vexo_check(state->sub_list.empty());
    vexo_mutex_free(state->mutex);
    vexo::object_free(state);
}

void vexo_state_set(VexoState* state, const void* item) {
    vexo_check(state != nullptr && item != nullptr);
    lock(state);
    std::memcpy(state->item(), item, state->item_size);
    // Runs after the copy so that subscribers see the new value, and without comparing: setting an
    // equal value notifies as well.
    notify(state);
    unlock(state);
}

void vexo_state_get(VexoState* state, void* item_out) {
    vexo_check(state != nullptr && item_out != nullptr);
    lock(state);
    std::memcpy(item_out, state->item(), state->item_size);
    unlock(state);
}

void* vexo_state_acquire(VexoState* state) {
    vexo_check(state != nullptr);
    // Returns with the mutex held; vexo_state_release is the other half.
    lock(state);
    return state->item();
}

void vexo_state_release(VexoState* state) {
    vexo_check(state != nullptr);
    // Checked before notifying, as otherwise the callbacks would run without the lock.
    vexo_check(vexo_mutex_get_owner(state->mutex) == vexo_thread_get_current_id());
    notify(state);
    unlock(state);
}

VexoStateSub* vexo_state_subscribe(VexoState* state, VexoStateCallback callback, void* context) {
    vexo_check(state != nullptr);
    lock(state);
    VexoStateSub* sub = add_subscriber(state, callback, context);
    // Calls just the new subscriber; the others have already seen this value.
    callback(state->item(), context);
    unlock(state);
    return sub;
}

VexoStateSub* vexo_state_get_subscribe(VexoState* state, void* item_out,
                                       VexoStateCallback callback, void* context) {
    vexo_check(state != nullptr);
    lock(state);
    VexoStateSub* sub = add_subscriber(state, callback, context);
    if (item_out != nullptr) std::memcpy(item_out, state->item(), state->item_size);
    unlock(state);
    return sub;
}

void vexo_state_unsubscribe(VexoStateSub* sub) {
    vexo_check(sub != nullptr);
    // Read first, because `sub` is freed at the end while the state is still needed to unlock.
    VexoState* state = sub->state;
    lock(state);
    state->sub_list.remove(sub);
    unlock(state);
    vexo::object_free(sub);
}

} // extern "C"
