// Thread flags: a word per task in notification slot 1.

#include <core/thread.h>

#include <core/kernel.h>
#include <core/thread_private.h>

namespace {

bool condition_met(uint32_t word, uint32_t flags, bool wait_all) {
    return wait_all ? (word & flags) == flags : (word & flags) != 0;
}

// The word as it is now, without consuming anything.
uint32_t peek_word() {
    return kernel_task_notify_value_clear(nullptr, vexo::kThreadFlagsSlot, 0);
}

} // namespace

extern "C" {

uint32_t vexo_thread_flags_set(VexoThreadId thread_id, uint32_t flags) {
    if (thread_id == nullptr || (flags & VexoFlagError) != 0) return VexoFlagErrorParameter;
    uint32_t previous = 0;
    kernel_task_notify(static_cast<KernelTask*>(thread_id), vexo::kThreadFlagsSlot, flags,
                       KernelNotifySetBits, &previous);
    return previous | flags;
}

uint32_t vexo_thread_flags_wait(uint32_t flags, uint32_t options, VexoWait timeout) {
    if (vexo_kernel_is_irq_or_masked()) return VexoFlagErrorISR;
    if ((flags & VexoFlagError) != 0) return VexoFlagErrorParameter;
    const bool wait_all = (options & VexoFlagWaitAll) != 0;
    const uint32_t clear = (options & VexoFlagNoClear) != 0 ? 0 : flags;

    // Bits stay in the word until the condition is met, so a wait for all of them that ends
    // after a partial wake loses nothing; earlier bits count without a new notification.
    const uint32_t start = vexo_get_tick();
    uint32_t remaining = timeout;
    for (;;) {
        const uint32_t word = peek_word();
        if (condition_met(word, flags, wait_all)) {
            if (clear != 0) kernel_task_notify_value_clear(nullptr, vexo::kThreadFlagsSlot, clear);
            return word;
        }
        if (timeout == 0) return VexoFlagErrorResource;
        if (!kernel_task_notify_wait(vexo::kThreadFlagsSlot, 0, 0, nullptr, remaining)) {
            return VexoFlagErrorTimeout;
        }
        if (timeout != VexoWaitForever) {
            const uint32_t elapsed = vexo_get_tick() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
}

} // extern "C"
