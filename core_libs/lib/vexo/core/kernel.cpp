/*
 * Puts the system's own kernel calls on top of the kernel library: critical sections, scheduler
 * state, ticks and delays. The two state queries steer the rest: critical entry picks one of three
 * ways to lock from them, and the delays use them to refuse to block or to spin instead. Until
 * vexo_kernel_init has installed the hook, a failed kernel assertion does not reach the crash
 * report defined here.
 */
#include <core/kernel.h>

#include <core/check.h>
#include <kernel/kernel.h>

#include <cstring>

namespace {

// The expression and position are dropped, so every kernel assertion gives the same report text.
[[noreturn]] void crash_on_kernel_assert(const char* expression, const char* file, int line) {
    vexo_crash("FreeRTOS Assert");
}

// Adopted tasks are ruled out before the names are compared, so one that happens to bear the idle
// task's name is not mistaken for it.
bool is_idle_task(KernelTask* task) {
    return task != nullptr && !kernel_task_is_adopted(task) &&
           std::strcmp(kernel_task_get_name(task), KERNEL_IDLE_TASK_NAME) == 0;
}

} // namespace

extern "C" {

// The state found on entry is kept in the result, because the exit must undo the same kind of lock
// even if a fresh look would choose differently. The saved mask is filled in only on the two paths
// that need it back.
__VexoCriticalInfo __vexo_critical_enter(void) {
    __VexoCriticalInfo info{};
    info.from_isr = vexo_kernel_is_irq_or_masked();
    info.kernel_running = vexo_kernel_is_running();
    if (info.from_isr) {
        info.isrm = kernel_critical_enter_from_isr();
    } else if (info.kernel_running) {
        kernel_critical_enter();
    } else {
        info.isrm = kernel_irq_mask();
    }
    return info;
}

// Takes the value returned by the matching enter. Nested sections must end in reverse order, since
// each one restores the mask it found.
void __vexo_critical_exit(__VexoCriticalInfo info) {
    if (info.from_isr) {
        kernel_critical_exit_from_isr(info.isrm);
    } else if (info.kernel_running) {
        kernel_critical_exit();
    } else {
        kernel_irq_restore(info.isrm);
    }
}

void vexo_kernel_init(void) {
    KernelHooks hooks{};
    hooks.assert_hook = crash_on_kernel_assert;
    kernel_set_hooks(&hooks);
}

// Masked interrupts count only once the scheduler has been started. Before that, a masked caller
// outside an interrupt takes the plain masking path in __vexo_critical_enter.
bool vexo_kernel_is_irq_or_masked(void) {
    return kernel_in_isr() ||
           (kernel_scheduler_state() != KernelSchedulerNotStarted && kernel_irq_is_masked());
}

bool vexo_kernel_is_running(void) {
    return kernel_scheduler_state() == KernelSchedulerRunning;
}

uint32_t vexo_kernel_get_tick_frequency(void) {
    return KERNEL_TICK_HZ;
}

uint32_t vexo_get_tick(void) {
    return kernel_get_tick();
}

uint32_t vexo_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds * (KERNEL_TICK_HZ / 1000u);
}

void vexo_delay_tick(uint32_t ticks) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    // The idle task must stay ready to run when nothing else is, so it may not wait.
    vexo_check(!is_idle_task(kernel_task_get_current()));
    if (ticks == 0) {
        kernel_task_yield();
    } else {
        kernel_task_delay(ticks);
    }
}

void vexo_delay_ms(uint32_t milliseconds) {
    if (vexo_kernel_is_irq_or_masked() || !vexo_kernel_is_running()) {
        // No scheduler to block on: spin, one millisecond at a time so the product cannot wrap.
        for (uint32_t i = 0; i < milliseconds; ++i) vexo_delay_us(1000);
        return;
    }
    // Handled apart because the extra tick added below would turn a delay of zero into a real
    // wait.
    if (milliseconds == 0) {
        kernel_task_yield();
        return;
    }
    // The current tick is already partly over, so one more tick guarantees `milliseconds` whole
    // ones; the two largest values would wrap and are taken as they are.
    uint32_t ticks = vexo_ms_to_ticks(milliseconds);
    if (milliseconds < 0xFFFFFFFEu) ticks += 1;
    kernel_task_delay(ticks);
}

// Busy-waits on the microsecond clock without involving the scheduler, which is why vexo_delay_ms
// can use it where blocking is impossible. Zero returns at once.
void vexo_delay_us(uint32_t microseconds) {
    const uint64_t start = kernel_get_time_us();
    while (kernel_get_time_us() - start < microseconds) {
    }
}

} // extern "C"
