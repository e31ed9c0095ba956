/*
 * Wraps a kernel queue in a runtime object that event loops can watch. Put and get both run
 * through one transfer template, which checks the arguments, marks the call as inside the object,
 * moves the message and then notifies the event loop link. Freeing relies on that mark: it waits
 * for the count of running calls to reach zero before deleting the kernel queue and the memory.
 */
#include <core/message_queue.h>

#include <core/check.h>
#include <core/event_loop_link_private.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

struct VexoMessageQueue {
    KernelQueueStatic queue;
    VexoEventLoopLink link;
    vexo::ObjectCalls calls;
    // The messages follow the record in the same allocation.
    uint8_t* storage() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

// The cast relies on the kernel using the static storage's own address as its handle, which the
// allocation verifies.
KernelQueue* queue_of(VexoMessageQueue* queue) {
    return reinterpret_cast<KernelQueue*>(&queue->queue);
}

// Puts and gets share their rules: in interrupt context nothing waits, and a failed attempt is
// a resource shortage unless the caller was willing to wait.
template <class Message, class Transfer>
VexoStatus transfer(VexoMessageQueue* queue, Message* msg, VexoWait timeout, Transfer kernel_transfer,
                    VexoEventLoopEvent event) {
    vexo_check(queue != nullptr);
    const bool isr = vexo_kernel_is_irq_or_masked();
    if (msg == nullptr || (isr && timeout != 0)) return VexoStatusErrorParameter;
    // Entered before the kernel call and left after the notification: the transfer may wake a task
    // that frees the queue at once, and the link is still needed then.
    vexo::ObjectCall call(queue->calls);
    if (!kernel_transfer(queue_of(queue), msg, timeout)) {
        return timeout == 0 ? VexoStatusErrorResource : VexoStatusErrorTimeout;
    }
    // Reached only after a successful transfer, as a failed one changes neither the count nor the
    // space.
    vexo_event_loop_link_notify(&queue->link, event);
    return VexoStatusOk;
}

bool message_queue_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    auto* queue = static_cast<VexoMessageQueue*>(object);
    // Both levels can hold together: with 4 slots and 1 message, the count is 1 and the space 3.
    return vexo::level_of(event, vexo_message_queue_get_count(queue) > 0,
                          vexo_message_queue_get_space(queue) > 0);
}

} // namespace

extern "C" {

const VexoEventLoopContract vexo_message_queue_event_loop_contract = {
    vexo::link_of<VexoMessageQueue>,
    message_queue_get_level,
};

VexoMessageQueue* vexo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(msg_count > 0 && msg_size > 0);
    // Widened before multiplying, so that the product is formed in size_t rather than in 32 bits.
    const size_t storage = static_cast<size_t>(msg_count) * msg_size;
    auto* queue = vexo::object_alloc<VexoMessageQueue>(storage);
    KernelQueue* handle =
        kernel_queue_create_static(&queue->queue, msg_count, msg_size, queue->storage());
    vexo_check(handle == queue_of(queue));
    return queue;
}

void vexo_message_queue_free(VexoMessageQueue* queue) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(queue != nullptr);
    vexo::check_link_empty(queue->link);
    // Must come before the delete, since a call that has already moved its message may still be
    // using the link.
    queue->calls.wait_until_idle();
    kernel_queue_delete(queue_of(queue));
    vexo::object_free(queue);
}

VexoStatus vexo_message_queue_put(VexoMessageQueue* queue, const void* msg, VexoWait timeout) {
    return transfer(queue, msg, timeout, kernel_queue_send, VexoEventLoopEventIn);
}

VexoStatus vexo_message_queue_get(VexoMessageQueue* queue, void* msg, VexoWait timeout) {
    return transfer(queue, msg, timeout, kernel_queue_receive, VexoEventLoopEventOut);
}

uint32_t vexo_message_queue_get_count(VexoMessageQueue* queue) {
    vexo_check(queue != nullptr);
    return static_cast<uint32_t>(kernel_queue_count(queue_of(queue)));
}

uint32_t vexo_message_queue_get_space(VexoMessageQueue* queue) {
    vexo_check(queue != nullptr);
    return static_cast<uint32_t>(kernel_queue_spaces(queue_of(queue)));
}

VexoStatus vexo_message_queue_reset(VexoMessageQueue* queue) {
    vexo_check(queue != nullptr);
    if (vexo_kernel_is_irq_or_masked()) return VexoStatusErrorISR;
    vexo::ObjectCall call(queue->calls);
    kernel_queue_reset(queue_of(queue));
    // Sent even if the queue was already empty; after a reset there are free slots in either case.
    vexo_event_loop_link_notify(&queue->link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

} // extern "C"
