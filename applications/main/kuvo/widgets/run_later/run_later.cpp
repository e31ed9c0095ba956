#include "run_later.h"

#include <core/check.h>

struct RunLater {
    VexoEventLoopTimer* timer;
    RunLaterCallback callback;
    void* context;
};

namespace {

void fire(void* context) {
    auto* later = static_cast<RunLater*>(context);
    later->callback(later->context);
}

} // namespace

extern "C" {

RunLater* run_later(VexoEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms) {
    vexo_check(event_loop != nullptr && callback != nullptr);
    auto* later = new RunLater{nullptr, callback, context};
    later->timer = vexo_event_loop_timer_alloc(event_loop, fire, VexoEventLoopTimerTypeOnce, later);
    vexo_event_loop_timer_start(later->timer, delay_ms);
    return later;
}

void run_later_cancel(RunLater* later) {
    vexo_check(later != nullptr);
    // The loop drops the timer before it could fire again, so the record may go now.
    vexo_event_loop_timer_free(later->timer);
    delete later;
}

} // extern "C"
