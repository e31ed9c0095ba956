/*
 * Keeps a channel as a singly linked list of subscriptions behind one mutex. Subscribing pushes a
 * node at the head, unsubscribing unlinks and frees one, and publishing walks the list and calls
 * back. All three hold a ChannelLock while they touch the list, so it stands still during a walk.
 */
#include <core/pubsub.h>

#include <core/check.h>
#include <core/mutex.h>

#include <cstdlib>

struct VexoPubSubSubscription {
    VexoPubSubCallback callback;
    void* callback_context;
    VexoPubSubSubscription* next;
};

struct VexoPubSub {
    VexoPubSubSubscription* items; // newest first
    VexoMutex* mutex;
};

namespace {

class ChannelLock {
public:
    explicit ChannelLock(VexoPubSub* pubsub) : pubsub_(pubsub) {
        vexo_check(vexo_mutex_acquire(pubsub_->mutex, VexoWaitForever) == VexoStatusOk);
    }
    ~ChannelLock() { vexo_mutex_release(pubsub_->mutex); }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    VexoPubSub* pubsub_;
};

} // namespace

extern "C" {

VexoPubSub* vexo_pubsub_alloc(void) {
    auto* pubsub = static_cast<VexoPubSub*>(std::calloc(1, sizeof(VexoPubSub)));
    pubsub->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    return pubsub;
}

VexoPubSubSubscription* vexo_pubsub_subscribe(VexoPubSub* pubsub, VexoPubSubCallback callback,
                                              void* context) {
    vexo_check(pubsub != nullptr && callback != nullptr);
    auto* subscription =
        static_cast<VexoPubSubSubscription*>(std::calloc(1, sizeof(VexoPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = context;
    // The node is filled in before the lock is taken, so a publisher is held up just for the two
    // pointer writes.
    ChannelLock lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    return subscription;
}

void vexo_pubsub_unsubscribe(VexoPubSub* pubsub, VexoPubSubSubscription* subscription) {
    vexo_check(pubsub != nullptr && subscription != nullptr);
    {
        ChannelLock lock(pubsub);
        // `link` addresses the pointer that leads to the current node, so the head needs no
        // special case: to remove B from A, B, C it stops at A's `next`, which then receives C.
        VexoPubSubSubscription** link = &pubsub->items;
        while (*link != subscription) {
            // The end of the list means a foreign handle; this must be checked before the next
            // line dereferences it.
            vexo_check(*link != nullptr);
            link = &(*link)->next;
        }
        *link = subscription->next;
    }
    // Once unlinked under the lock, the node is out of reach of a publish.
    std::free(subscription);
}

void vexo_pubsub_publish(VexoPubSub* pubsub, const void* message) {
    vexo_check(pubsub != nullptr);
    ChannelLock lock(pubsub);
    for (VexoPubSubSubscription* item = pubsub->items; item != nullptr; item = item->next) {
        item->callback(message, item->callback_context);
    }
}

} // extern "C"
