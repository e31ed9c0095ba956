// Timers of an event loop: requests queued by the owner and applied at the next wake, a list
// kept in order of remaining time, and at most one expiry served per wake.

#include <core/event_loop.h>

#include <core/check.h>
#include <core/event_loop_private.h>
#include <core/object_private.h>

namespace {

// Tick arithmetic wraps, so every comparison goes through the elapsed time.
uint32_t remaining_at(const VexoEventLoopTimer* timer, uint32_t now) {
    // Unsigned subtraction stays right across the wrap: started at 0xFFFFFFF0 and asked at 0x10,
    // elapsed is 32, so an interval of 100 leaves 68.
    const uint32_t elapsed = now - timer->start_time;
    return elapsed >= timer->interval ? 0 : timer->interval - elapsed;
}

// After the last timer that expires no later, so that timers due together keep their order.
void insert_by_remaining(VexoEventLoop* loop, VexoEventLoopTimer* timer, uint32_t now) {
    const uint32_t remaining = remaining_at(timer, now);
    VexoEventLoopTimer* before = loop->timers.back();
    // Both sides use the same `now`, and overdue timers all count as 0. `before` ends up null when
    // every listed timer expires later.
    while (before != nullptr && remaining_at(before, now) > remaining) {
        before = loop->timers.prev(before);
    }
    loop->timers.insert_after(before, timer);
}

void check_timer(const VexoEventLoopTimer* timer) {
    vexo_check(timer != nullptr);
    vexo::event_loop_check_owner(timer->owner);
}

void queue_request(VexoEventLoopTimer* timer, VexoEventLoopTimerRequest request) {
    check_timer(timer);
    VexoEventLoop* loop = timer->owner;
    // A timer sits in the request list at most once: a newer request replaces the pending one and
    // moves to the back, so a start followed by a stop before the wake applies only the stop.
    if (timer->request != VexoEventLoopTimerRequestNone) {
        // Nothing may follow a free request, not even a second free.
        vexo_check(timer->request != VexoEventLoopTimerRequestFree);
        loop->timer_requests.remove(timer);
    }
    timer->request = request;
    loop->timer_requests.push_back(timer);
    vexo::event_loop_raise(loop, VexoEventLoopFlagTimer);
}

} // namespace

namespace vexo {

void event_loop_apply_timer_requests(VexoEventLoop* loop) {
    while (VexoEventLoopTimer* timer = loop->timer_requests.pop_front()) {
        const VexoEventLoopTimerRequest request = timer->request;
        timer->request = VexoEventLoopTimerRequestNone;
        // Unlinked whatever the request: a start must sort it again under its new times, and a
        // free must not leave the list pointing at released memory.
        if (timer->active) loop->timers.remove(timer);
        timer->active = false;
        switch (request) {
        case VexoEventLoopTimerRequestStart: {
            const uint32_t now = vexo_get_tick();
            timer->active = true;
            // The interval changes only here, with the timer off the list, because the list order
            // depends on it. Time counts from this wake, not from the call that asked.
            timer->interval = timer->next_interval;
            timer->start_time = now;
            insert_by_remaining(loop, timer, now);
            break;
        }
        case VexoEventLoopTimerRequestStop:
            break;
        case VexoEventLoopTimerRequestFree:
            loop->timer_count--;
            object_free(timer);
            break;
        default:
            vexo_crash(nullptr);
        }
    }
}

VexoWait event_loop_timer_wait(const VexoEventLoop* loop, uint32_t now) {
    const VexoEventLoopTimer* first = loop->timers.front();
    return first == nullptr ? VexoWaitForever : remaining_at(first, now);
}

bool event_loop_fire_timer(VexoEventLoop* loop) {
    VexoEventLoopTimer* timer = loop->timers.front();
    if (timer == nullptr) return false;
    const uint32_t now = vexo_get_tick();
    if (remaining_at(timer, now) != 0) return false;
    // Its request is applied at the next wake, which the request already asked for.
    if (timer->request == VexoEventLoopTimerRequestStop ||
        timer->request == VexoEventLoopTimerRequestFree) {
        // A pending start does not hold back an expiry that is already due.
        return false;
    }
    loop->timers.remove(timer);
    if (timer->periodic) {
        // Periods missed while the loop was busy are skipped, not repeated, and the timer keeps
        // its phase.
        const uint32_t elapsed = now - timer->start_time;
        // With interval 100, start 1000 and now 1250, elapsed is 250 and the start moves to 1200,
        // leaving 50. Interval 0 avoids the division and is due again at once, queued behind other
        // due timers.
        timer->start_time += timer->interval == 0 ? elapsed : elapsed - elapsed % timer->interval;
        insert_by_remaining(loop, timer, now);
    } else {
        timer->active = false;
    }
    // Runs last, with the list and `active` already settled. The callback may stop, restart or
    // free its own timer, since those calls only queue a request.
    timer->callback(timer->context);
    return true;
}

} // namespace vexo

extern "C" {

VexoEventLoopTimer* vexo_event_loop_timer_alloc(VexoEventLoop* loop,
                                                VexoEventLoopTimerCallback callback,
                                                VexoEventLoopTimerType type, void* context) {
    vexo::event_loop_check_owner(loop);
    vexo_check(callback != nullptr);
    vexo_check(type == VexoEventLoopTimerTypeOnce || type == VexoEventLoopTimerTypePeriodic);
    auto* timer = vexo::object_alloc<VexoEventLoopTimer>();
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VexoEventLoopTimerTypePeriodic;
    loop->timer_count++;
    return timer;
}

void vexo_event_loop_timer_free(VexoEventLoopTimer* timer) {
    // The object stays allocated, and counted in `timer_count`, until the loop applies the
    // request.
    queue_request(timer, VexoEventLoopTimerRequestFree);
}

void vexo_event_loop_timer_start(VexoEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    timer->next_interval = interval;
    queue_request(timer, VexoEventLoopTimerRequestStart);
}

void vexo_event_loop_timer_restart(VexoEventLoopTimer* timer) {
    // Reuses the interval last passed to start, even if that start is still pending.
    queue_request(timer, VexoEventLoopTimerRequestStart);
}

void vexo_event_loop_timer_stop(VexoEventLoopTimer* timer) {
    queue_request(timer, VexoEventLoopTimerRequestStop);
}

uint32_t vexo_event_loop_timer_get_remaining_time(VexoEventLoopTimer* timer) {
    check_timer(timer);
    // Measured from the last applied start; a pending one does not show yet.
    return remaining_at(timer, vexo_get_tick());
}

uint32_t vexo_event_loop_timer_get_interval(VexoEventLoopTimer* timer) {
    check_timer(timer);
    return timer->interval;
}

bool vexo_event_loop_timer_is_running(VexoEventLoopTimer* timer) {
    check_timer(timer);
    // Still false right after a first start, until the loop applies it; a one-shot timer already
    // reads false inside its own callback.
    return timer->active;
}

} // extern "C"
