// Delayed calls on an event loop: each runs once, in the order of their delays, and a cancelled
// one never runs; handles that already ran are freed the same way.

#include "runtime_fixture.h"

#include <run_later.h>

#include <core/timer.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Mark {
    std::string* trace;
    char letter;
    VexoEventLoop* stop = nullptr;
    static void callback(void* context) {
        auto* mark = static_cast<Mark*>(context);
        *mark->trace += mark->letter;
        if(mark->stop != nullptr) {
            vexo_event_loop_stop(mark->stop);
        }
    }
};

TEST(RunLaterTest, RunsOnceInDelayOrderAndNotWhenCancelled) {
    std::string trace;
    runtime_test::run_in_thread([&] {
        VexoEventLoop* loop = vexo_event_loop_alloc();
        // Ends the run if the last call never comes, so a lost call fails instead of hanging.
        VexoTimer* watchdog = vexo_timer_alloc(
            [](void* loop) { vexo_event_loop_stop(static_cast<VexoEventLoop*>(loop)); }, VexoTimerTypeOnce, loop);
        vexo_timer_start(watchdog, 5000);

        Mark late{&trace, 'a'};
        Mark early{&trace, 'b'};
        Mark cancelled{&trace, 'c'};
        Mark last{&trace, 'z', loop};
        RunLater* a = run_later(loop, Mark::callback, &late, 60);
        RunLater* b = run_later(loop, Mark::callback, &early, 20);
        RunLater* c = run_later(loop, Mark::callback, &cancelled, 40);
        RunLater* z = run_later(loop, Mark::callback, &last, 150);
        run_later_cancel(c);
        vexo_event_loop_run(loop);

        run_later_cancel(a);
        run_later_cancel(b);
        run_later_cancel(z);
        vexo_timer_free(watchdog);
        vexo_event_loop_free(loop);
        return 0;
    });
    EXPECT_EQ(trace, "baz");
}

TEST(RunLaterDeathTest, NullArgumentsStopTheSystem) {
    EXPECT_DEATH(run_later(nullptr, Mark::callback, nullptr, 1), "");
    EXPECT_DEATH(run_later_cancel(nullptr), "");
}

} // namespace
