#include <core/timer.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

struct VexoTimer {
    KernelTimerStatic timer;
    VexoTimerCallback cb_func;
    void* cb_context;
};

namespace {

KernelTimer* timer_of(VexoTimer* timer) {
    return reinterpret_cast<KernelTimer*>(&timer->timer);
}

void timer_callback(KernelTimer* handle) {
    auto* timer = static_cast<VexoTimer*>(kernel_timer_get_id(handle));
    timer->cb_func(timer->cb_context);
}

void set_flush_bit(void* group, uint32_t) {
    // The waiter may delete the group as soon as it sees the bit; holding the scheduler
    // suspension across the set lets it wait for the set to finish (see flush_timer_task).
    kernel_scheduler_suspend();
    kernel_event_group_set_bits(static_cast<KernelEventGroup*>(group), 1u);
    kernel_scheduler_resume();
}

// The timer task runs commands and pended functions in the order they were queued, so once a
// function queued now has run, every earlier command (a delete) is done and no callback it
// stopped is still running.
void flush_timer_task() {
    KernelEventGroupStatic storage{};
    KernelEventGroup* group = kernel_event_group_create_static(&storage);
    vexo_check(kernel_timer_pend_function_call(set_flush_bit, group, 0, KERNEL_WAIT_FOREVER));
    kernel_event_group_wait_bits(group, 1u, true, true, KERNEL_WAIT_FOREVER);
    kernel_scheduler_suspend();
    kernel_scheduler_resume();
    kernel_event_group_delete(group);
}

} // namespace

extern "C" {

VexoTimer* vexo_timer_alloc(VexoTimerCallback callback, VexoTimerType type, void* context) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(callback != nullptr);
    auto* timer = vexo::object_alloc<VexoTimer>();
    timer->cb_func = callback;
    timer->cb_context = context;
    // The kernel wants a period even for a stopped timer; every start sets the real one.
    KernelTimer* handle = kernel_timer_create_static(
        &timer->timer, nullptr, 1, type == VexoTimerTypePeriodic, timer, timer_callback);
    vexo_check(handle == timer_of(timer));
    return timer;
}

void vexo_timer_free(VexoTimer* timer) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(timer != nullptr);
    vexo_check(kernel_timer_delete(timer_of(timer), KERNEL_WAIT_FOREVER));
    flush_timer_task();
    vexo::object_free(timer);
}

VexoStatus vexo_timer_start(VexoTimer* timer, uint32_t ticks) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(timer != nullptr);
    vexo_check(ticks != VexoWaitForever);
    if (!kernel_timer_change_period(timer_of(timer), ticks, KERNEL_WAIT_FOREVER)) {
        return VexoStatusErrorResource;
    }
    return VexoStatusOk;
}

VexoStatus vexo_timer_stop(VexoTimer* timer) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(timer != nullptr);
    vexo_check(kernel_timer_stop(timer_of(timer), KERNEL_WAIT_FOREVER));
    return VexoStatusOk;
}

} // extern "C"
