// Subscriptions of an event loop: the items that objects queue when they signal, and serving
// them one per wake.

#include <core/event_loop.h>

#include <core/check.h>
#include <core/event_loop_link_private.h>
#include <core/event_loop_private.h>
#include <core/object_private.h>

#include <functional>

namespace {

VexoEventLoopEvent direction_of(const VexoEventLoopItem* item) {
    return static_cast<VexoEventLoopEvent>(item->event & VexoEventLoopEventMask);
}

VexoEventLoopItem** slot_of(VexoEventLoopLink* link, VexoEventLoopEvent direction) {
    return direction == VexoEventLoopEventIn ? &link->item_in : &link->item_out;
}

bool is_level(const VexoEventLoopItem* item) {
    return (item->event & VexoEventLoopEventFlagEdge) == 0;
}

bool level_holds(const VexoEventLoopItem* item) {
    return item->contract->get_level(item->object, direction_of(item));
}

// Subscriptions are kept in ascending object address.
bool after(const VexoEventLoopItem* item, const VexoEventLoopObject* object) {
    return std::less<const void*>()(object, item->object);
}

VexoEventLoopItem* find(VexoEventLoop* loop, const VexoEventLoopObject* object) {
    for (VexoEventLoopItem* item = loop->subscriptions.front(); item != nullptr;
         item = loop->subscriptions.next(item)) {
        if (item->object == object) return item;
        if (after(item, object)) break;
    }
    return nullptr;
}

void insert_sorted(VexoEventLoop* loop, VexoEventLoopItem* item) {
    VexoEventLoopItem* before = loop->subscriptions.back();
    while (before != nullptr && after(before, item->object)) {
        before = loop->subscriptions.prev(before);
    }
    loop->subscriptions.insert_after(before, item);
}

// Queues the item unless it is queued already. Inside the critical section; the loop is woken
// after it.
void enqueue(VexoEventLoopItem* item) {
    vexo_check(item->owner != nullptr);
    if (!item->owner->waiting.contains(item)) item->owner->waiting.push_back(item);
}

// Ends the subscription of `item`: off its object, the map and the waiting list. Released at
// once unless its callback is running, in which case the caller releases it afterwards.
void end_subscription(VexoEventLoop* loop, VexoEventLoopItem* item) {
    {
        vexo::CriticalSection critical;
        VexoEventLoopItem** slot =
            slot_of(item->contract->get_link(item->object), direction_of(item));
        vexo_check(*slot == item);
        *slot = nullptr;
        loop->subscriptions.remove(item);
        if (loop->waiting.contains(item)) loop->waiting.remove(item);
        item->owner = nullptr;
    }
    if (item != loop->current_item) vexo::object_free(item);
}

void subscribe(VexoEventLoop* loop, VexoEventLoopObject* object,
               const VexoEventLoopContract* contract, VexoEventLoopEvent event,
               VexoEventLoopEventCallback callback, void* context) {
    vexo::event_loop_check_owner(loop);
    vexo_check(object != nullptr && contract != nullptr && callback != nullptr);
    const uint32_t direction = event & VexoEventLoopEventMask;
    if (direction != VexoEventLoopEventIn && direction != VexoEventLoopEventOut) {
        vexo_crash(nullptr);
    }
    auto* item = vexo::object_alloc<VexoEventLoopItem>();
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    {
        vexo::CriticalSection critical;
        vexo_check(find(loop, object) == nullptr);
        VexoEventLoopItem** slot =
            slot_of(contract->get_link(object), static_cast<VexoEventLoopEvent>(direction));
        vexo_check(*slot == nullptr);
        *slot = item;
        insert_sorted(loop, item);
    }
    // The level is asked once the slot is taken, so a change in between is queued either way
    // and the item is queued once.
    if (is_level(item) && level_holds(item)) {
        {
            vexo::CriticalSection critical;
            enqueue(item);
        }
        vexo::event_loop_raise(loop, VexoEventLoopFlagEvent);
    }
}

} // namespace

namespace vexo {

void event_loop_process_waiting(VexoEventLoop* loop) {
    VexoEventLoopItem* item;
    {
        CriticalSection critical;
        item = loop->waiting.pop_front();
    }
    if (item == nullptr) return;
    loop->current_item = item;
    if (item->event & VexoEventLoopEventFlagOnce) end_subscription(loop, item);
    bool ready_again = false;
    if (!is_level(item)) {
        item->callback(item->object, item->callback_context);
    } else if (level_holds(item)) {
        item->callback(item->object, item->callback_context);
        // A callback that ended its own subscription may have freed the object already.
        ready_again = item->owner != nullptr && level_holds(item);
    }
    loop->current_item = nullptr;
    bool more;
    {
        CriticalSection critical;
        if (ready_again && !loop->waiting.contains(item)) loop->waiting.push_back(item);
        more = !loop->waiting.empty();
    }
    if (item->owner == nullptr) object_free(item);
    // One item per wake: the next one waits for the next wake, after timers and the rest.
    if (more) event_loop_raise(loop, VexoEventLoopFlagEvent);
}

void event_loop_drop_subscriptions(VexoEventLoop* loop) {
    while (VexoEventLoopItem* item = loop->subscriptions.front()) end_subscription(loop, item);
}

} // namespace vexo

extern "C" {

VexoEventLoop* vexo_event_loop_item_notify(VexoEventLoopItem* item) {
    enqueue(item);
    // Counted while the item still holds its loop, so the loop cannot be freed before the wake.
    item->owner->notifiers.fetch_add(1, std::memory_order_relaxed);
    return item->owner;
}

void vexo_event_loop_item_wake(VexoEventLoop* loop) {
    vexo::event_loop_raise(loop, VexoEventLoopFlagEvent);
    loop->notifiers.fetch_sub(1, std::memory_order_release);
}

void vexo_event_loop_subscribe_message_queue(VexoEventLoop* loop, VexoMessageQueue* queue,
                                             VexoEventLoopEvent event,
                                             VexoEventLoopEventCallback callback, void* context) {
    subscribe(loop, queue, &vexo_message_queue_event_loop_contract, event, callback, context);
}

void vexo_event_loop_subscribe_event_flag(VexoEventLoop* loop, VexoEventFlag* flag,
                                          VexoEventLoopEvent event,
                                          VexoEventLoopEventCallback callback, void* context) {
    subscribe(loop, flag, &vexo_event_flag_event_loop_contract, event, callback, context);
}

void vexo_event_loop_subscribe_stream_buffer(VexoEventLoop* loop, VexoStreamBuffer* buffer,
                                             VexoEventLoopEvent event,
                                             VexoEventLoopEventCallback callback, void* context) {
    subscribe(loop, buffer, &vexo_stream_buffer_event_loop_contract, event, callback, context);
}

void vexo_event_loop_subscribe_semaphore(VexoEventLoop* loop, VexoSemaphore* semaphore,
                                         VexoEventLoopEvent event,
                                         VexoEventLoopEventCallback callback, void* context) {
    subscribe(loop, semaphore, &vexo_semaphore_event_loop_contract, event, callback, context);
}

void vexo_event_loop_unsubscribe(VexoEventLoop* loop, VexoEventLoopObject* object) {
    vexo::event_loop_check_owner(loop);
    vexo_check(object != nullptr);
    VexoEventLoopItem* item;
    {
        vexo::CriticalSection critical;
        item = find(loop, object);
    }
    vexo_check(item != nullptr && item->owner == loop);
    end_subscription(loop, item);
}

bool vexo_event_loop_is_subscribed(VexoEventLoop* loop, VexoEventLoopObject* object) {
    vexo::event_loop_check_owner(loop);
    vexo_check(object != nullptr);
    vexo::CriticalSection critical;
    return find(loop, object) != nullptr;
}

} // extern "C"
