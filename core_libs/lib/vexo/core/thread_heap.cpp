// The heap's per-thread accounting around a traced thread's body.

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/thread_private.h>

namespace {

constexpr const char* kTag = "VexoThread";
// Blocks a thread hands to others (queued messages, log lines) are often freed just after it
// ends; the balance is taken once they had a moment to go.
constexpr uint32_t kSettleMs = 33;

} // namespace

namespace vexo {

void thread_heap_trace_begin(VexoThread* thread) {
    memmgr_heap_enable_thread_trace(task_of(thread));
}

void thread_heap_trace_end(VexoThread* thread) {
    vexo_delay_ms(kSettleMs);
    thread->heap_size = memmgr_heap_get_thread_memory(task_of(thread));
    vexo_log_print_format(thread->heap_size != 0 ? VexoLogLevelError : VexoLogLevelInfo, kTag,
                          "%s allocation balance: %zu",
                          thread->name != nullptr ? thread->name : "Thread", thread->heap_size);
    memmgr_heap_disable_thread_trace(task_of(thread));
}

size_t thread_heap_balance(KernelTask* task) {
    const size_t balance = memmgr_heap_get_thread_memory(task);
    return balance == MEMMGR_HEAP_UNKNOWN ? 0 : balance;
}

// The hardware layer decides this on the device; the host has no heap-track setting, which is
// the device's own default (None): tracing is only ever turned on explicitly.
uint32_t thread_heap_track_mode() {
    return 0;
}

} // namespace vexo
