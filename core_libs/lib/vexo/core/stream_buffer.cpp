/*
 * Wraps a kernel stream buffer so that an event loop can watch it and so that it can be freed
 * while calls are still leaving it. Send and receive move bytes through the kernel and then notify
 * the link: new bytes raise In once the trigger level is reached, removed bytes raise Out. Send,
 * receive and reset register in `calls` for their whole duration, and free waits for that to
 * drain.
 */
#include <core/stream_buffer.h>

#include <core/check.h>
#include <core/event_loop_link_private.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

struct VexoStreamBuffer {
    KernelStreamBufferStatic stream;
    VexoEventLoopLink link;
    vexo::ObjectCalls calls;
    size_t trigger_level;
    // size + 1 bytes of storage follow the record in the same allocation.
    uint8_t* storage() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

KernelStreamBuffer* stream_of(VexoStreamBuffer* buffer) {
    // The kernel handle is the address of the embedded storage; alloc checks that this holds.
    return reinterpret_cast<KernelStreamBuffer*>(&buffer->stream);
}

// Interrupt handlers never wait.
VexoWait effective_timeout(VexoWait timeout) {
    return vexo_kernel_is_irq_or_masked() ? 0 : timeout;
}

bool stream_buffer_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    auto* buffer = static_cast<VexoStreamBuffer*>(object);
    // In is ready from the first byte, whatever the trigger level; the trigger level just decides
    // when send notifies.
    return vexo::level_of(event, vexo_stream_buffer_bytes_available(buffer) > 0,
                          vexo_stream_buffer_spaces_available(buffer) > 0);
}

} // namespace

extern "C" {

const VexoEventLoopContract vexo_stream_buffer_event_loop_contract = {
    vexo::link_of<VexoStreamBuffer>,
    stream_buffer_get_level,
};

VexoStreamBuffer* vexo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vexo_check(size > 0);
    auto* buffer = vexo::object_alloc<VexoStreamBuffer>(size + 1);
    // At least 1, so that the test in send fails when a reader has already emptied the buffer.
    buffer->trigger_level = trigger_level == 0 ? 1 : trigger_level;
    KernelStreamBuffer* handle =
        kernel_stream_buffer_create_static(&buffer->stream, size, trigger_level, buffer->storage());
    vexo_check(handle == stream_of(buffer));
    return buffer;
}

void vexo_stream_buffer_free(VexoStreamBuffer* buffer) {
    vexo_check(buffer != nullptr);
    // The order matters: no loop may still be linked, then running calls must leave, and after
    // that the kernel object and its memory can go.
    vexo::check_link_empty(buffer->link);
    buffer->calls.wait_until_idle();
    kernel_stream_buffer_delete(stream_of(buffer));
    vexo::object_free(buffer);
}

size_t vexo_stream_buffer_send(
    VexoStreamBuffer* buffer, const void* data, size_t length, VexoWait timeout) {
    vexo_check(buffer != nullptr);
    // Counted until return, so the link is still valid for the notify that follows the kernel
    // call.
    vexo::ObjectCall call(buffer->calls);
    const size_t sent =
        kernel_stream_buffer_send(stream_of(buffer), data, length, effective_timeout(timeout));
    // Compares the total waiting, not this write: with a trigger level of 4, a send of 3 bytes
    // stays quiet and one more byte then notifies.
    if (sent > 0 && vexo_stream_buffer_bytes_available(buffer) >= buffer->trigger_level) {
        vexo_event_loop_link_notify(&buffer->link, VexoEventLoopEventIn);
    }
    return sent;
}

size_t vexo_stream_buffer_receive(
    VexoStreamBuffer* buffer, void* data, size_t length, VexoWait timeout) {
    vexo_check(buffer != nullptr);
    vexo::ObjectCall call(buffer->calls);
    const size_t received =
        kernel_stream_buffer_receive(stream_of(buffer), data, length, effective_timeout(timeout));
    // There is no threshold in this direction: one freed byte is enough to notify.
    if (received > 0) vexo_event_loop_link_notify(&buffer->link, VexoEventLoopEventOut);
    return received;
}

size_t vexo_stream_buffer_bytes_available(VexoStreamBuffer* buffer) {
    vexo_check(buffer != nullptr);
    return kernel_stream_buffer_bytes_available(stream_of(buffer));
}

size_t vexo_stream_buffer_spaces_available(VexoStreamBuffer* buffer) {
    vexo_check(buffer != nullptr);
    return kernel_stream_buffer_spaces_available(stream_of(buffer));
}

VexoStatus vexo_stream_buffer_reset(VexoStreamBuffer* buffer) {
    vexo_check(buffer != nullptr);
    vexo::ObjectCall call(buffer->calls);
    // A refused reset leaves without a notify, as no room was made.
    if (!kernel_stream_buffer_reset(stream_of(buffer))) return VexoStatusError;
    // Emptying makes room, just as a receive does.
    vexo_event_loop_link_notify(&buffer->link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

} // extern "C"
