#pragma once

// Inside the runtime only: the contracts of the subscribable kernel objects, which the event
// loop's subscribe functions hand to the loop, and the loop's side of a notification.

#include <core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const VexoEventLoopContract vexo_event_flag_event_loop_contract;
extern const VexoEventLoopContract vexo_message_queue_event_loop_contract;
extern const VexoEventLoopContract vexo_semaphore_event_loop_contract;
extern const VexoEventLoopContract vexo_stream_buffer_event_loop_contract;

typedef struct VexoEventLoop VexoEventLoop;

/** Queues a subscribed item on its loop; called inside the notifier's critical section. Returns
 * the loop, which the caller must pass to vexo_event_loop_item_wake once it has left the
 * critical section. Any context. */
VexoEventLoop* vexo_event_loop_item_notify(VexoEventLoopItem* item);
/** Wakes the loop that vexo_event_loop_item_notify returned. Any context. */
void vexo_event_loop_item_wake(VexoEventLoop* loop);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <core/check.h>

namespace vexo {

// An object may be destroyed only once no loop watches it.
inline void check_link_empty(const VexoEventLoopLink& link) {
    vexo_check(link.item_in == nullptr && link.item_out == nullptr);
}

// Every subscribable object keeps its link in a member named `link`.
template <class Object>
VexoEventLoopLink* link_of(VexoEventLoopObject* object) {
    return &static_cast<Object*>(object)->link;
}

// The one level question every contract answers, for exactly In or Out.
inline bool level_of(VexoEventLoopEvent event, bool in, bool out) {
    if (event == VexoEventLoopEventIn) return in;
    vexo_check(event == VexoEventLoopEventOut);
    return out;
}

} // namespace vexo
#endif
