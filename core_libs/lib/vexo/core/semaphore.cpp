/*
 * Wraps a kernel semaphore so that an event loop can watch it and so that it can be freed while
 * calls are still leaving it. Acquire and release first change the kernel count and then notify
 * the link of the opposite opportunity: a taken count makes room (Out), a given one makes
 * something to take (In). Both register in `calls` for their whole duration, which is what free
 * waits on.
 */
#include <core/semaphore.h>

#include <core/check.h>
#include <core/event_loop_link_private.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

struct VexoSemaphore {
    KernelSemaphoreStatic semaphore;
    VexoEventLoopLink link;
    vexo::ObjectCalls calls;
};

namespace {

KernelSemaphore* semaphore_of(VexoSemaphore* semaphore) {
    // The kernel handle is the address of the embedded storage, so no separate pointer is kept;
    // alloc checks that this holds.
    return reinterpret_cast<KernelSemaphore*>(&semaphore->semaphore);
}

bool semaphore_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    auto* semaphore = static_cast<VexoSemaphore*>(object);
    // Both levels can be true at once: with a maximum of 3 and a count of 1, In and Out are both
    // ready.
    return vexo::level_of(event, vexo_semaphore_get_count(semaphore) > 0,
                          vexo_semaphore_get_space(semaphore) > 0);
}

} // namespace

extern "C" {

const VexoEventLoopContract vexo_semaphore_event_loop_contract = {
    vexo::link_of<VexoSemaphore>,
    semaphore_get_level,
};

VexoSemaphore* vexo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(max_count > 0 && initial_count <= max_count);
    auto* semaphore = vexo::object_alloc<VexoSemaphore>();
    KernelSemaphore* handle =
        kernel_semaphore_create_static(&semaphore->semaphore, max_count, initial_count);
    vexo_check(handle == semaphore_of(semaphore));
    return semaphore;
}

void vexo_semaphore_free(VexoSemaphore* semaphore) {
    vexo_check(semaphore != nullptr);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    // The order matters: no loop may still be linked, then running calls must leave, and after
    // that the kernel object and its memory can go.
    vexo::check_link_empty(semaphore->link);
    semaphore->calls.wait_until_idle();
    kernel_semaphore_delete(semaphore_of(semaphore));
    vexo::object_free(semaphore);
}

VexoStatus vexo_semaphore_acquire(VexoSemaphore* semaphore, VexoWait timeout) {
    vexo_check(semaphore != nullptr);
    const bool isr = vexo_kernel_is_irq_or_masked();
    if (isr && timeout != 0) return VexoStatusErrorParameter;
    // Counted until return, so the notify below still finds the semaphore's memory in place after
    // the kernel call is over.
    vexo::ObjectCall call(semaphore->calls);
    if (!kernel_semaphore_take(semaphore_of(semaphore), isr ? 0 : timeout)) {
        return timeout == 0 ? VexoStatusErrorResource : VexoStatusErrorTimeout;
    }
    vexo_event_loop_link_notify(&semaphore->link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

VexoStatus vexo_semaphore_release(VexoSemaphore* semaphore) {
    vexo_check(semaphore != nullptr);
    vexo::ObjectCall call(semaphore->calls);
    // A refused give changes nothing, so the link is not notified.
    if (!kernel_semaphore_give(semaphore_of(semaphore))) return VexoStatusErrorResource;
    vexo_event_loop_link_notify(&semaphore->link, VexoEventLoopEventIn);
    return VexoStatusOk;
}

uint32_t vexo_semaphore_get_count(VexoSemaphore* semaphore) {
    vexo_check(semaphore != nullptr);
    return kernel_semaphore_get_count(semaphore_of(semaphore));
}

uint32_t vexo_semaphore_get_space(VexoSemaphore* semaphore) {
    vexo_check(semaphore != nullptr);
    KernelSemaphore* handle = semaphore_of(semaphore);
    // Two separate reads: the result is a snapshot that another thread or an interrupt may outdate
    // at once.
    return kernel_semaphore_get_max_count(handle) - kernel_semaphore_get_count(handle);
}

} // extern "C"
