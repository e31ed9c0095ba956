/*
 * Turns wakes of one thread into callbacks for signalled objects, timer requests, pended calls,
 * custom bits, timers and a tick. Work is first stored in the loop's queues or custom bits, then a
 * flag is raised in the owner's notification word. The run loop sleeps on that word until a flag
 * arrives or the nearest deadline passes, and then serves what the flags announce. The waiting
 * list and the custom bits are guarded by the critical section because other contexts change them;
 * the remaining queues belong to the owner thread alone.
 */
#include <core/event_loop.h>

#include <core/check.h>
#include <core/event_loop_private.h>
#include <core/log.h>
#include <core/object_private.h>
#include <kernel/kernel.h>

namespace {

constexpr const char* kTag = "VexoEventLoop";

KernelTask* task_of(const VexoEventLoop* loop) {
    return static_cast<KernelTask*>(loop->thread_id);
}

// The flags a run owes for work that is already queued. A stop drops the flags that arrived
// with it, and nothing new may ever arrive for what they announced, so a run starts by raising
// them again.
uint32_t flags_for_queued_work(VexoEventLoop* loop) {
    uint32_t flags = 0;
    if (!loop->timer_requests.empty()) flags |= VexoEventLoopFlagTimer;
    if (!loop->pending.empty()) flags |= VexoEventLoopFlagPending;
    vexo::CriticalSection critical;
    if (!loop->waiting.empty()) flags |= VexoEventLoopFlagEvent;
    // Bits without a callback are not owed: run_custom would leave them in place, so the wake
    // would achieve nothing.
    if (loop->custom.events != 0 && loop->custom.callback != nullptr) {
        flags |= VexoEventLoopFlagCustom;
    }
    return flags;
}

VexoWait tick_wait(const VexoEventLoop* loop, uint32_t now) {
    if (loop->tick.callback == nullptr) return VexoWaitForever;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ticks, so an interval of 100 leaves 68.
    const uint32_t elapsed = now - loop->tick.prev_time;
    return elapsed >= loop->tick.interval ? 0 : loop->tick.interval - elapsed;
}

void run_tick(VexoEventLoop* loop) {
    if (loop->tick.callback == nullptr) return;
    if (vexo_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    // Advancing by one interval instead of to the current time keeps the phase. With interval 10,
    // previous time 100 and now 125, this pass accounts for 110, the next for 120, and then the
    // wait is 5. It happens before the callback, so a callback that sets a new tick keeps its own
    // start time.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

void run_pending(VexoEventLoop* loop) {
    // Callbacks pended meanwhile join the queue and run in this same pass.
    while (VexoEventLoopPendingCall* call = loop->pending.pop_front()) {
        call->callback(call->context);
        vexo::object_free(call);
    }
}

void run_custom(VexoEventLoop* loop) {
    if (loop->custom.callback == nullptr) return;
    uint32_t events;
    {
        // Reading and zeroing in one critical section loses no bit set in between. A bit set after
        // the wake but before this point is taken now while its flag stays raised, so the next
        // wake can call the callback with 0.
        vexo::CriticalSection critical;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

} // namespace

namespace vexo {

void event_loop_check_owner(const VexoEventLoop* loop) {
    vexo_check(loop != nullptr);
    vexo_check(loop->thread_id == vexo_thread_get_current_id());
}

void event_loop_raise(const VexoEventLoop* loop, uint32_t flags) {
    kernel_task_notify(task_of(loop), kEventLoopSlot, flags, KernelNotifySetBits, nullptr);
}

} // namespace vexo

extern "C" {

VexoEventLoop* vexo_event_loop_alloc(void) {
    VexoThread* thread = vexo_thread_get_current();
    vexo_check(thread != nullptr);
    auto* loop = vexo::object_alloc<VexoEventLoop>();
    loop->thread_id = vexo_thread_get_id(thread);
    loop->state = VexoEventLoopStateStopped;
    // Leftovers from earlier use of this word must go: an old stop flag would end the first run at
    // once.
    kernel_task_notify_state_clear(task_of(loop), vexo::kEventLoopSlot);
    kernel_task_notify_value_clear(task_of(loop), vexo::kEventLoopSlot, 0xFFFFFFFFu);
    if (vexo_thread_get_signal_callback(thread) == nullptr) {
        vexo_thread_set_signal_callback(thread, vexo_event_loop_signal_callback, loop);
        loop->signal_callback_installed = true;
    }
    return loop;
}

void vexo_event_loop_free(VexoEventLoop* loop) {
    vexo::event_loop_check_owner(loop);
    vexo_check(loop->state == VexoEventLoopStateStopped);
    VexoThread* thread = vexo_thread_get_current();
    // A callback installed by someone else since alloc is left alone.
    if (loop->signal_callback_installed &&
        vexo_thread_get_signal_callback(thread) == vexo_event_loop_signal_callback) {
        vexo_thread_set_signal_callback(thread, nullptr, nullptr);
    }
    // Queued free requests must be applied before the count is checked, or timers already given up
    // would still be counted.
    vexo::event_loop_apply_timer_requests(loop);
    vexo_check(loop->timer_count == 0);
    {
        vexo::CriticalSection critical;
        vexo_check(loop->waiting.empty());
    }
    vexo::event_loop_drop_subscriptions(loop);
    while (VexoEventLoopPendingCall* call = loop->pending.pop_front()) vexo::object_free(call);
    const bool pending = kernel_task_notify_state_clear(task_of(loop), vexo::kEventLoopSlot);
    const uint32_t flags =
        kernel_task_notify_value_clear(task_of(loop), vexo::kEventLoopSlot, 0xFFFFFFFFu);
    if (pending && flags != 0) {
        VEXO_LOG_D(kTag, "Some events were not processed: 0x%lx",
                   static_cast<unsigned long>(flags));
    }
    // No object reaches the loop any more; one that did just before may still be waking it.
    while (loop->notifiers.load(std::memory_order_acquire) != 0) kernel_task_yield();
    vexo::object_free(loop);
}

void vexo_event_loop_run(VexoEventLoop* loop) {
    vexo::event_loop_check_owner(loop);
    vexo_check(loop->state == VexoEventLoopStateStopped);
    const uint32_t owed = flags_for_queued_work(loop);
    if (owed != 0) vexo::event_loop_raise(loop, owed);
    // Restarts the phase, so time spent stopped does not count as late ticks.
    if (loop->tick.callback != nullptr) loop->tick.prev_time = vexo_get_tick();
    loop->state = VexoEventLoopStateRunning;
    for (;;) {
        const uint32_t now = vexo_get_tick();
        const VexoWait timer_wait = vexo::event_loop_timer_wait(loop, now);
        const VexoWait tick = tick_wait(loop, now);
        uint32_t flags = 0;
        // With a timer due in 30 ticks and the tick in 12, this sleeps at most 12. Flags raised by
        // callbacks below land in the notification word, not in this copy, so the next wait
        // returns at once.
        if (kernel_task_notify_wait(vexo::kEventLoopSlot, 0, vexo::kEventLoopAllFlags, &flags,
                                    timer_wait < tick ? timer_wait : tick)) {
            if (flags & VexoEventLoopFlagStop) {
                loop->state = VexoEventLoopStateStopped;
                return;
            }
            if (flags & VexoEventLoopFlagEvent) vexo::event_loop_process_waiting(loop);
            if (flags & VexoEventLoopFlagTimer) vexo::event_loop_apply_timer_requests(loop);
            if (flags & VexoEventLoopFlagPending) run_pending(loop);
            if (flags & VexoEventLoopFlagCustom) run_custom(loop);
        }
        // Reached after a timeout too. A tick held back by a timer makes the next wait 0.
        if (!vexo::event_loop_fire_timer(loop)) run_tick(loop);
    }
}

void vexo_event_loop_stop(VexoEventLoop* loop) {
    vexo_check(loop != nullptr);
    vexo::event_loop_raise(loop, VexoEventLoopFlagStop);
}

bool vexo_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    if (signal != VexoSignalExit) return false;
    vexo_event_loop_stop(static_cast<VexoEventLoop*>(context));
    return true;
}

void vexo_event_loop_pend_callback(VexoEventLoop* loop, VexoEventLoopPendingCallback callback,
                                   void* context) {
    vexo::event_loop_check_owner(loop);
    vexo_check(callback != nullptr);
    auto* call = vexo::object_alloc<VexoEventLoopPendingCall>();
    call->callback = callback;
    call->context = context;
    loop->pending.push_back(call);
    vexo::event_loop_raise(loop, VexoEventLoopFlagPending);
}

void vexo_event_loop_set_custom_event_callback(VexoEventLoop* loop,
                                               VexoEventLoopCustomCallback callback,
                                               void* context) {
    vexo::event_loop_check_owner(loop);
    vexo_check(callback != nullptr);
    loop->custom.callback = callback;
    loop->custom.context = context;
}

void vexo_event_loop_set_custom_event(VexoEventLoop* loop, uint32_t events) {
    vexo_check(loop != nullptr);
    {
        vexo::CriticalSection critical;
        // Stored before the flag is raised; otherwise the loop could wake, find nothing and leave
        // the bits lying. Setting 0x1 and 0x4 before a wake gives one call with 0x5.
        loop->custom.events |= events;
    }
    vexo::event_loop_raise(loop, VexoEventLoopFlagCustom);
}

void vexo_event_loop_tick_set(VexoEventLoop* loop, uint32_t interval,
                              VexoEventLoopTickCallback callback, void* context) {
    vexo::event_loop_check_owner(loop);
    // A zero interval with a callback would always be due, and the loop would never sleep.
    vexo_check(interval != 0 || callback == nullptr);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = vexo_get_tick();
}

} // extern "C"
