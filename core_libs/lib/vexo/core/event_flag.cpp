#include <core/event_flag.h>

#include <core/check.h>
#include <core/event_loop_link_private.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

struct VexoEventFlag {
    KernelEventGroupStatic group;
    VexoEventLoopLink link;
    // A set deferred from an interrupt counts as a call until the timer task has made it.
    vexo::ObjectCalls calls;
};

namespace {

constexpr uint32_t kUsableBits = KERNEL_EVENT_GROUP_BITS_MASK;

KernelEventGroup* group_of(VexoEventFlag* flag) {
    return reinterpret_cast<KernelEventGroup*>(&flag->group);
}

void check_bits(VexoEventFlag* flag, uint32_t flags) {
    vexo_check(flag != nullptr);
    vexo_check((flags & ~kUsableBits) == 0);
}

using GroupChange = uint32_t (*)(KernelEventGroup* group, uint32_t bits);

// Set and clear run inside a critical section so that the notification a loop receives matches
// the change it describes, also against a change from the timer task. A change that touched one
// of `flags` tells the subscriber of `event`.
uint32_t change_and_notify(
    VexoEventFlag* flag, uint32_t flags, GroupChange change, VexoEventLoopEvent event) {
    __VexoCriticalInfo critical = __vexo_critical_enter();
    const uint32_t result = change(group_of(flag), flags);
    if (result & flags) vexo_event_loop_link_notify(&flag->link, event);
    __vexo_critical_exit(critical);
    return result;
}

uint32_t set_and_notify(VexoEventFlag* flag, uint32_t flags) {
    return change_and_notify(flag, flags, kernel_event_group_set_bits, VexoEventLoopEventIn);
}

uint32_t clear_and_notify(VexoEventFlag* flag, uint32_t flags) {
    return change_and_notify(flag, flags, kernel_event_group_clear_bits, VexoEventLoopEventOut);
}

// Interrupts cannot touch an event group directly; the timer task makes the change for them,
// and notifies only once the bits have really changed, so a loop never looks too early.
void deferred_set(void* object, uint32_t flags) {
    auto* flag = static_cast<VexoEventFlag*>(object);
    set_and_notify(flag, flags);
    flag->calls.leave();
}

void deferred_clear(void* object, uint32_t flags) {
    auto* flag = static_cast<VexoEventFlag*>(object);
    clear_and_notify(flag, flags);
    flag->calls.leave();
}

bool defer(VexoEventFlag* flag, KernelPendedFunction change, uint32_t flags) {
    flag->calls.enter();
    if (kernel_timer_pend_function_call(change, flag, flags, 0)) return true;
    flag->calls.leave();
    return false;
}

bool event_flag_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    const uint32_t bits = vexo_event_flag_get(static_cast<VexoEventFlag*>(object)) & kUsableBits;
    return vexo::level_of(event, bits != 0, bits != kUsableBits);
}

} // namespace

extern "C" {

const VexoEventLoopContract vexo_event_flag_event_loop_contract = {
    vexo::link_of<VexoEventFlag>,
    event_flag_get_level,
};

VexoEventFlag* vexo_event_flag_alloc(void) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    auto* flag = vexo::object_alloc<VexoEventFlag>();
    KernelEventGroup* group = kernel_event_group_create_static(&flag->group);
    vexo_check(group == group_of(flag));
    return flag;
}

void vexo_event_flag_free(VexoEventFlag* flag) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(flag != nullptr);
    vexo::check_link_empty(flag->link);
    flag->calls.wait_until_idle();
    kernel_event_group_delete(group_of(flag));
    vexo::object_free(flag);
}

uint32_t vexo_event_flag_set(VexoEventFlag* flag, uint32_t flags) {
    check_bits(flag, flags);
    if (!vexo_kernel_is_irq_or_masked()) {
        vexo::ObjectCall call(flag->calls);
        return set_and_notify(flag, flags);
    }
    return defer(flag, deferred_set, flags) ? flags : VexoFlagErrorResource;
}

uint32_t vexo_event_flag_clear(VexoEventFlag* flag, uint32_t flags) {
    check_bits(flag, flags);
    if (!vexo_kernel_is_irq_or_masked()) {
        vexo::ObjectCall call(flag->calls);
        return clear_and_notify(flag, flags);
    }
    const uint32_t before = kernel_event_group_get_bits(group_of(flag));
    return defer(flag, deferred_clear, flags) ? before : VexoFlagErrorResource;
}

uint32_t vexo_event_flag_get(VexoEventFlag* flag) {
    vexo_check(flag != nullptr);
    return kernel_event_group_get_bits(group_of(flag));
}

uint32_t vexo_event_flag_wait(VexoEventFlag* flag, uint32_t flags, uint32_t options, VexoWait timeout) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    check_bits(flag, flags);
    vexo::ObjectCall call(flag->calls);
    const bool wait_all = (options & VexoFlagWaitAll) != 0;
    const bool clear = (options & VexoFlagNoClear) == 0;
    const uint32_t bits =
        kernel_event_group_wait_bits(group_of(flag), flags, clear, wait_all, timeout);
    const bool met = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    if (!met) return timeout == 0 ? VexoFlagErrorResource : VexoFlagErrorTimeout;
    vexo_event_loop_link_notify(&flag->link, VexoEventLoopEventOut);
    return bits;
}

} // extern "C"
