// Running threads: start, the thread body, retirement through the scrub queue, join and the
// calls a thread makes about itself.

#include <core/thread.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/thread_private.h>

namespace {

constexpr uint32_t kScrubQueueLength = 8;
constexpr uint32_t kJoinPollTicks = 2;

std::atomic<VexoMessageQueue*> g_scrub_queue{nullptr};

VexoMessageQueue* scrub_queue() {
    VexoMessageQueue* queue = g_scrub_queue.load();
    vexo_check(queue != nullptr);
    return queue;
}

void thread_body(void* argument) {
    auto* thread = static_cast<VexoThread*>(argument);
    vexo_check(thread != nullptr);
    vexo_check(kernel_task_get_local(nullptr, vexo::kThreadLocalSlot) == nullptr);
    kernel_task_set_local(nullptr, vexo::kThreadLocalSlot, thread);

    vexo_check(thread->state.load() == VexoThreadStateStarting);
    vexo::thread_set_state(thread, VexoThreadStateRunning);

    if (thread->heap_trace_enabled) vexo::thread_heap_trace_begin(thread);
    thread->ret = thread->callback(thread->context);
    if (thread->is_service) vexo_crash("Service threads MUST NOT return");
    if (thread->heap_trace_enabled) vexo::thread_heap_trace_end(thread);

    vexo_check(thread->state.load() == VexoThreadStateRunning);
    vexo_thread_stdout_flush();
    vexo::thread_set_state(thread, VexoThreadStateStopping);

    // A thread cannot release its own task; "Init" does that once it takes the record.
    VexoThread* retiring = thread;
    vexo_check(vexo_message_queue_put(scrub_queue(), &retiring, VexoWaitForever) == VexoStatusOk);
    kernel_task_suspend(nullptr);
    vexo_crash("You are doing it wrong");
}

} // namespace

extern "C" {

void vexo_thread_start(VexoThread* thread) {
    vexo_check(thread != nullptr);
    vexo_check(thread->callback != nullptr);
    vexo_check(thread->state.load() == VexoThreadStateStopped);
    vexo_check(thread->stack_size > 0);
    // The storage still holds the previous run's task until the kernel has released it.
    if (thread->task_created) kernel_task_wait_reaped(vexo::task_of(thread));

    vexo::thread_set_state(thread, VexoThreadStateStarting);
    // Marked before the task exists: the new thread may end and be freed by "Init" before
    // kernel_task_create_static returns here, and that free must wait for the reaper.
    thread->task_created = true;
    KernelTask* task = kernel_task_create_static(&thread->task,
                                                 thread->name != nullptr ? thread->name : "",
                                                 thread->priority,
                                                 thread->stack_size,
                                                 thread_body,
                                                 thread);
    vexo_check(task == vexo::task_of(thread));
}

bool vexo_thread_join(VexoThread* thread) {
    vexo_check(thread != nullptr);
    vexo_check(!thread->is_service);
    vexo_check(thread != vexo_thread_get_current());
    while (thread->state.load() != VexoThreadStateStopped) vexo_delay_tick(kJoinPollTicks);
    return true;
}

void vexo_thread_set_current_priority(VexoThreadPriority priority) {
    vexo_check(static_cast<uint32_t>(priority) < KERNEL_MAX_PRIORITIES);
    kernel_task_set_priority(kernel_task_get_current(), priority);
}

void vexo_thread_yield(void) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    kernel_task_yield();
}

bool vexo_thread_signal(VexoThread* thread, uint32_t signal, void* arg) {
    vexo_check(thread != nullptr);
    std::lock_guard<std::recursive_mutex> guard(thread->signal_lock);
    return thread->signal_callback != nullptr &&
           thread->signal_callback(signal, arg, thread->signal_context);
}

void vexo_thread_scrub_init(void) {
    vexo_check(g_scrub_queue.load() == nullptr);
    g_scrub_queue.store(vexo_message_queue_alloc(kScrubQueueLength, sizeof(VexoThread*)));
}

void vexo_thread_scrub(void) {
    VexoMessageQueue* queue = scrub_queue();
    for (;;) {
        VexoThread* thread = nullptr;
        vexo_check(vexo_message_queue_get(queue, &thread, VexoWaitForever) == VexoStatusOk);
        KernelTask* task = vexo::task_of(thread);
        vexo_check(kernel_task_get_local(task, vexo::kThreadLocalSlot) == thread);
        kernel_task_set_local(task, vexo::kThreadLocalSlot, nullptr);
        kernel_task_delete(task);
        vexo::thread_set_state(thread, VexoThreadStateStopped);
    }
}

} // extern "C"
