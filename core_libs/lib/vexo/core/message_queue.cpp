#include <core/message_queue.h>

#include <core/check.h>
#include <core/event_loop_link_private.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

struct VexoMessageQueue {
    KernelQueueStatic queue;
    VexoEventLoopLink link;
    // The messages follow the record in the same allocation.
    uint8_t* storage() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

KernelQueue* queue_of(VexoMessageQueue* queue) {
    return reinterpret_cast<KernelQueue*>(&queue->queue);
}

// Puts and gets share their rules: in interrupt context nothing waits, and a failed attempt is
// a resource shortage unless the caller was willing to wait.
VexoStatus check_transfer(VexoMessageQueue* queue, const void* msg, VexoWait timeout, bool* isr) {
    vexo_check(queue != nullptr);
    *isr = vexo_kernel_is_irq_or_masked();
    if (msg == nullptr) return VexoStatusErrorParameter;
    if (*isr && timeout != 0) return VexoStatusErrorParameter;
    return VexoStatusOk;
}

VexoStatus failure(VexoWait timeout) {
    return timeout == 0 ? VexoStatusErrorResource : VexoStatusErrorTimeout;
}

VexoEventLoopLink* message_queue_get_link(VexoEventLoopObject* object) {
    return &static_cast<VexoMessageQueue*>(object)->link;
}

bool message_queue_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    auto* queue = static_cast<VexoMessageQueue*>(object);
    return vexo::level_of(event, vexo_message_queue_get_count(queue) > 0,
                          vexo_message_queue_get_space(queue) > 0);
}

} // namespace

extern "C" {

const VexoEventLoopContract vexo_message_queue_event_loop_contract = {
    message_queue_get_link,
    message_queue_get_level,
};

VexoMessageQueue* vexo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(msg_count > 0 && msg_size > 0);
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
    kernel_queue_delete(queue_of(queue));
    vexo::object_free(queue);
}

VexoStatus vexo_message_queue_put(VexoMessageQueue* queue, const void* msg, VexoWait timeout) {
    bool isr = false;
    VexoStatus status = check_transfer(queue, msg, timeout, &isr);
    if (status != VexoStatusOk) return status;
    if (!kernel_queue_send(queue_of(queue), msg, isr ? 0 : timeout)) return failure(timeout);
    vexo_event_loop_link_notify(&queue->link, VexoEventLoopEventIn);
    return VexoStatusOk;
}

VexoStatus vexo_message_queue_get(VexoMessageQueue* queue, void* msg, VexoWait timeout) {
    bool isr = false;
    VexoStatus status = check_transfer(queue, msg, timeout, &isr);
    if (status != VexoStatusOk) return status;
    if (!kernel_queue_receive(queue_of(queue), msg, isr ? 0 : timeout)) return failure(timeout);
    vexo_event_loop_link_notify(&queue->link, VexoEventLoopEventOut);
    return VexoStatusOk;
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
    kernel_queue_reset(queue_of(queue));
    vexo_event_loop_link_notify(&queue->link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

} // extern "C"
