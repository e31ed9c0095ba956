/*
 * Puts runtime mutexes on top of statically stored kernel mutexes. Each call checks its pointer,
 * and all but the owner query also check the context, before the kernel does the work on storage
 * embedded in the object; its yes or no answer to a take or give becomes a status.
 */
#include <core/mutex.h>

#include <core/check.h>
#include <core/event_loop_link.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

struct VexoMutex {
    KernelMutexStatic mutex;
    // Mutexes cannot be subscribed; the link keeps the layout of the other objects and stays
    // empty.
    VexoEventLoopLink link;
};

namespace {

KernelMutex* mutex_of(VexoMutex* mutex) {
    return reinterpret_cast<KernelMutex*>(&mutex->mutex);
}

} // namespace

extern "C" {

VexoMutex* vexo_mutex_alloc(VexoMutexType type) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    // Creation below only distinguishes recursive from the rest, so an unknown type would
    // otherwise pass as normal.
    vexo_check(type == VexoMutexTypeNormal || type == VexoMutexTypeRecursive);
    auto* mutex = vexo::object_alloc<VexoMutex>();
    KernelMutex* handle =
        kernel_mutex_create_static(&mutex->mutex, type == VexoMutexTypeRecursive);
    // mutex_of casts the storage to a handle, which holds only if the kernel returns that same
    // address.
    vexo_check(handle == mutex_of(mutex));
    return mutex;
}

void vexo_mutex_free(VexoMutex* mutex) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(mutex != nullptr);
    kernel_mutex_delete(mutex_of(mutex));
    vexo::object_free(mutex);
}

VexoStatus vexo_mutex_acquire(VexoMutex* mutex, VexoWait timeout) {
    vexo_check(mutex != nullptr);
    if (vexo_kernel_is_irq_or_masked()) return VexoStatusErrorISR;
    if (kernel_mutex_take(mutex_of(mutex), timeout)) return VexoStatusOk;
    // A failed try with timeout 0 reports a resource error; after a wait of, say, 10 ticks it is a
    // timeout.
    return timeout == 0 ? VexoStatusErrorResource : VexoStatusErrorTimeout;
}

VexoStatus vexo_mutex_release(VexoMutex* mutex) {
    vexo_check(mutex != nullptr);
    if (vexo_kernel_is_irq_or_masked()) return VexoStatusErrorISR;
    return kernel_mutex_give(mutex_of(mutex)) ? VexoStatusOk : VexoStatusErrorResource;
}

VexoThreadId vexo_mutex_get_owner(VexoMutex* mutex) {
    vexo_check(mutex != nullptr);
    return kernel_mutex_get_owner(mutex_of(mutex));
}

} // extern "C"
