#include <core/event_flag.h>

#include <core/check.h>
#include <core/event_loop_link_private.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

struct VexoEventFlag {
    KernelEventGroupStatic group;
    VexoEventLoopLink link;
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

// Both changes run inside a critical section so that the notification a loop receives matches
// the change it describes, also against a change from the timer task.
uint32_t set_and_notify(VexoEventFlag* flag, uint32_t flags) {
    __VexoCriticalInfo critical = __vexo_critical_enter();
    uint32_t result = kernel_event_group_set_bits(group_of(flag), flags);
    if (result & flags) vexo_event_loop_link_notify(&flag->link, VexoEventLoopEventIn);
    __vexo_critical_exit(critical);
    return result;
}

uint32_t clear_and_notify(VexoEventFlag* flag, uint32_t flags) {
    __VexoCriticalInfo critical = __vexo_critical_enter();
    uint32_t result = kernel_event_group_clear_bits(group_of(flag), flags);
    if (result & flags) vexo_event_loop_link_notify(&flag->link, VexoEventLoopEventOut);
    __vexo_critical_exit(critical);
    return result;
}

// Interrupts cannot touch an event group directly; the timer task makes the change for them,
// and notifies only once the bits have really changed, so a loop never looks too early.
void deferred_set(void* flag, uint32_t flags) {
    set_and_notify(static_cast<VexoEventFlag*>(flag), flags);
}

void deferred_clear(void* flag, uint32_t flags) {
    clear_and_notify(static_cast<VexoEventFlag*>(flag), flags);
}

VexoEventLoopLink* event_flag_get_link(VexoEventLoopObject* object) {
    return &static_cast<VexoEventFlag*>(object)->link;
}

bool event_flag_get_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    const uint32_t bits = vexo_event_flag_get(static_cast<VexoEventFlag*>(object)) & kUsableBits;
    return vexo::level_of(event, bits != 0, bits != kUsableBits);
}

} // namespace

extern "C" {

const VexoEventLoopContract vexo_event_flag_event_loop_contract = {
    event_flag_get_link,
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
    kernel_event_group_delete(group_of(flag));
    vexo::object_free(flag);
}

uint32_t vexo_event_flag_set(VexoEventFlag* flag, uint32_t flags) {
    check_bits(flag, flags);
    if (!vexo_kernel_is_irq_or_masked()) return set_and_notify(flag, flags);
    if (!kernel_timer_pend_function_call(deferred_set, flag, flags, 0)) {
        return VexoFlagErrorResource;
    }
    return flags;
}

uint32_t vexo_event_flag_clear(VexoEventFlag* flag, uint32_t flags) {
    check_bits(flag, flags);
    if (!vexo_kernel_is_irq_or_masked()) return clear_and_notify(flag, flags);
    const uint32_t before = kernel_event_group_get_bits(group_of(flag));
    if (!kernel_timer_pend_function_call(deferred_clear, flag, flags, 0)) {
        return VexoFlagErrorResource;
    }
    return before;
}

uint32_t vexo_event_flag_get(VexoEventFlag* flag) {
    vexo_check(flag != nullptr);
    return kernel_event_group_get_bits(group_of(flag));
}

uint32_t vexo_event_flag_wait(VexoEventFlag* flag, uint32_t flags, uint32_t options, VexoWait timeout) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    check_bits(flag, flags);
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
