// The event loop's contract, case by case: each case runs on a loop thread of its own and
// returns a trace of what its callbacks saw, compared with the trace the contract demands.

#include "loop_fixture.h"

#include <core/event_loop_private.h>
#include <core/kernel.h>
#include <core/object_private.h>
#include <core/timer.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using loop_test::call;
using loop_test::call_with_object;
using loop_test::pend;
using loop_test::with_loop;
using Fn = std::function<void()>;

constexpr auto kIn = VexoEventLoopEventIn;
constexpr auto kInEdge = static_cast<VexoEventLoopEvent>(kIn | VexoEventLoopEventFlagEdge);
constexpr auto kInOnce = static_cast<VexoEventLoopEvent>(kIn | VexoEventLoopEventFlagOnce);

VexoMessageQueue* queue_holding(uint32_t messages) {
    VexoMessageQueue* queue = vexo_message_queue_alloc(8, sizeof(uint32_t));
    for (uint32_t i = 0; i < messages; ++i) vexo_message_queue_put(queue, &i, 0);
    return queue;
}

void take_one(VexoMessageQueue* queue) {
    uint32_t message;
    EXPECT_EQ(vexo_message_queue_get(queue, &message, 0), VexoStatusOk);
}

void subscribe(VexoEventLoop* loop, VexoMessageQueue* queue, VexoEventLoopEvent event, Fn& fn) {
    vexo_event_loop_subscribe_message_queue(loop, queue, event, call_with_object<Fn>, &fn);
}

// Ends a run that waits for something that never comes, so that a lost wake-up fails the case
// instead of hanging it. From the kernel's timer task, like any other thread would.
class Watchdog {
public:
    explicit Watchdog(VexoEventLoop* loop, uint32_t ticks = 3000)
        : timer_(vexo_timer_alloc(
              [](void* loop) { vexo_event_loop_stop(static_cast<VexoEventLoop*>(loop)); },
              VexoTimerTypeOnce, loop)) {
        vexo_timer_start(timer_, ticks);
    }
    ~Watchdog() { vexo_timer_free(timer_); }

private:
    VexoTimer* timer_;
};

struct EdgeCase {
    const char* name;
    std::function<std::string(VexoEventLoop*)> scenario;
    const char* expected;
};

// Objects that all hold something are served one per wake, in turn; one whose callback leaves
// it ready comes back after the others. Covers the level of every subscribable type.
std::string busy_objects_take_turns(VexoEventLoop* loop) {
    std::string trace;
    VexoMessageQueue* queue = queue_holding(2);
    VexoSemaphore* semaphore = vexo_semaphore_alloc(1, 1);
    VexoEventFlag* flag = vexo_event_flag_alloc();
    vexo_event_flag_set(flag, 1);
    VexoStreamBuffer* buffer = vexo_stream_buffer_alloc(8, 1);
    vexo_stream_buffer_send(buffer, "b", 1, 0);
    Fn on_queue = [&] {
        take_one(queue);
        trace += "q";
        if (vexo_message_queue_get_count(queue) == 0) vexo_event_loop_stop(loop);
    };
    Fn on_semaphore = [&] {
        vexo_semaphore_acquire(semaphore, 0);
        trace += "s";
    };
    Fn on_flag = [&] {
        vexo_event_flag_clear(flag, 1);
        trace += "f";
    };
    Fn on_buffer = [&] {
        char byte;
        vexo_stream_buffer_receive(buffer, &byte, 1, 0);
        trace += byte;
    };
    subscribe(loop, queue, kIn, on_queue);
    vexo_event_loop_subscribe_semaphore(loop, semaphore, kIn, call_with_object<Fn>, &on_semaphore);
    vexo_event_loop_subscribe_event_flag(loop, flag, kIn, call_with_object<Fn>, &on_flag);
    vexo_event_loop_subscribe_stream_buffer(loop, buffer, kIn, call_with_object<Fn>, &on_buffer);
    vexo_event_loop_run(loop);
    for (void* object : {static_cast<void*>(queue), static_cast<void*>(semaphore),
                         static_cast<void*>(flag), static_cast<void*>(buffer)}) {
        vexo_event_loop_unsubscribe(loop, object);
    }
    vexo_message_queue_free(queue);
    vexo_semaphore_free(semaphore);
    vexo_event_flag_free(flag);
    vexo_stream_buffer_free(buffer);
    return trace;
}

std::string two_queues_alternate(VexoEventLoop* loop) {
    std::string trace;
    VexoMessageQueue* a = queue_holding(3);
    VexoMessageQueue* b = queue_holding(3);
    Fn on_a = [&] {
        take_one(a);
        trace += "a";
    };
    Fn on_b = [&] {
        take_one(b);
        trace += "b";
        if (trace.size() == 6) vexo_event_loop_stop(loop);
    };
    subscribe(loop, a, kIn, on_a);
    subscribe(loop, b, kIn, on_b);
    vexo_event_loop_run(loop);
    vexo_event_loop_unsubscribe(loop, a);
    vexo_event_loop_unsubscribe(loop, b);
    vexo_message_queue_free(a);
    vexo_message_queue_free(b);
    return trace;
}

// One waiting item per wake: what the first item pends runs in the wake that serves the second,
// before the stop the second asks for. A loop that served both in one wake would stop first.
std::string one_item_per_wake(VexoEventLoop* loop) {
    std::string trace;
    VexoMessageQueue* a = queue_holding(1);
    VexoMessageQueue* b = queue_holding(1);
    Fn pended = [&] { trace += "P"; };
    Fn on_a = [&] {
        take_one(a);
        trace += "A";
        pend(loop, pended);
    };
    Fn on_b = [&] {
        take_one(b);
        trace += "B";
        vexo_event_loop_stop(loop);
    };
    subscribe(loop, a, kIn, on_a);
    subscribe(loop, b, kIn, on_b);
    vexo_event_loop_run(loop);
    vexo_event_loop_unsubscribe(loop, a);
    vexo_event_loop_unsubscribe(loop, b);
    vexo_message_queue_free(a);
    vexo_message_queue_free(b);
    return trace;
}

// A level subscription sees what was there before it; an edge one only what comes after.
std::string level_fires_at_once_edge_waits(VexoEventLoop* loop) {
    std::string trace;
    VexoMessageQueue* level = queue_holding(1);
    VexoMessageQueue* edge = queue_holding(1);
    Fn on_level = [&] {
        take_one(level);
        trace += "level put ";
        uint32_t message = 7;
        vexo_message_queue_put(edge, &message, 0);
    };
    Fn on_edge = [&] {
        trace += "edge";
        vexo_event_loop_stop(loop);
    };
    subscribe(loop, level, kIn, on_level);
    subscribe(loop, edge, kInEdge, on_edge);
    vexo_event_loop_run(loop);
    vexo_event_loop_unsubscribe(loop, level);
    vexo_event_loop_unsubscribe(loop, edge);
    vexo_message_queue_free(level);
    vexo_message_queue_free(edge);
    return trace;
}

// The subscription ends before its callback runs, so a queue left non-empty is not served again.
std::string once_ends_before_callback(VexoEventLoop* loop) {
    std::string trace;
    VexoMessageQueue* queue = queue_holding(2);
    Fn stop = [&] { vexo_event_loop_stop(loop); };
    Fn on_queue = [&] {
        take_one(queue);
        trace += vexo_event_loop_is_subscribed(loop, queue) ? "once subscribed" : "once ended";
        pend(loop, stop);
    };
    subscribe(loop, queue, kInOnce, on_queue);
    vexo_event_loop_run(loop);
    vexo_message_queue_free(queue);
    return trace;
}

// The item is released only after its callback, which may free the object it watched.
std::string unsubscribe_in_own_callback(VexoEventLoop* loop) {
    std::string trace;
    VexoMessageQueue* queue = queue_holding(2);
    Fn stop = [&] { vexo_event_loop_stop(loop); };
    Fn on_queue = [&] {
        vexo_event_loop_unsubscribe(loop, queue);
        vexo_message_queue_free(queue);
        trace += "unsubscribed";
        pend(loop, stop);
    };
    subscribe(loop, queue, kIn, on_queue);
    vexo_event_loop_run(loop);
    return trace;
}

// Started together in one callback, they fire in start order, in two successive wakes: a
// callback pended by the first runs before the second fires.
std::string timers_due_together_keep_start_order(VexoEventLoop* loop) {
    std::string trace;
    Fn between = [&] { trace += "x"; };
    Fn first = [&] {
        trace += "1";
        pend(loop, between);
    };
    Fn second = [&] {
        trace += "2";
        vexo_event_loop_stop(loop);
    };
    VexoEventLoopTimer* t1 = vexo_event_loop_timer_alloc(loop, call<Fn>, VexoEventLoopTimerTypeOnce, &first);
    VexoEventLoopTimer* t2 = vexo_event_loop_timer_alloc(loop, call<Fn>, VexoEventLoopTimerTypeOnce, &second);
    Fn start_both = [&] {
        vexo_event_loop_timer_start(t1, 5);
        vexo_event_loop_timer_start(t2, 5);
    };
    pend(loop, start_both);
    vexo_event_loop_run(loop);
    vexo_event_loop_timer_free(t1);
    vexo_event_loop_timer_free(t2);
    return trace;
}

// Requests take effect at the next wake; a stopped timer does not fire. A zero-interval timer
// steps the case from one wake to the next.
std::string timer_requests_apply_at_next_wake(VexoEventLoop* loop) {
    std::string trace;
    Fn fired = [&] {
        trace += "fired";
        vexo_event_loop_stop(loop);
    };
    VexoEventLoopTimer* timer = vexo_event_loop_timer_alloc(loop, call<Fn>, VexoEventLoopTimerTypeOnce, &fired);
    int step = 0;
    VexoEventLoopTimer* stepper = nullptr;
    Fn on_step = [&] {
        const bool running = vexo_event_loop_timer_is_running(timer);
        switch (++step) {
        case 1:
            vexo_event_loop_timer_start(timer, 60000);
            trace += running || vexo_event_loop_timer_is_running(timer) ? "running " : "idle ";
            break;
        case 2:
            trace += running ? "running " : "idle ";
            trace += std::to_string(vexo_event_loop_timer_get_interval(timer)) + " ";
            vexo_event_loop_timer_stop(timer);
            break;
        default:
            trace += running ? "running " : "stopped ";
            vexo_event_loop_timer_start(timer, 5);
            return;
        }
        vexo_event_loop_timer_restart(stepper);
    };
    stepper = vexo_event_loop_timer_alloc(loop, call<Fn>, VexoEventLoopTimerTypeOnce, &on_step);
    vexo_event_loop_timer_start(stepper, 0);
    vexo_event_loop_run(loop);
    vexo_event_loop_timer_free(timer);
    vexo_event_loop_timer_free(stepper);
    return trace;
}

// A periodic timer whose callback overruns by 3.5 periods fires once to catch up, skipping the
// missed periods, and stays on its original phase.
std::string periodic_timer_skips_missed_periods(VexoEventLoop* loop) {
    constexpr uint32_t kPeriod = 50;
    std::string trace;
    VexoEventLoopTimer* timer = nullptr;
    uint32_t phase = 0;
    uint32_t previous = 0;
    int fires = 0;
    Fn on_fire = [&] {
        const uint32_t since_first = timer->start_time - phase;
        switch (++fires) {
        case 1:
            phase = timer->start_time;
            trace += "first ";
            vexo_delay_ms(kPeriod * 7 / 2);
            break;
        case 2:
            trace += since_first % kPeriod == 0 && since_first >= 3 * kPeriod ? "caught-up " : "repeated ";
            break;
        default:
            trace += since_first % kPeriod == 0 && since_first > previous ? "next" : "off-phase";
            vexo_event_loop_stop(loop);
        }
        previous = since_first;
    };
    timer = vexo_event_loop_timer_alloc(loop, call<Fn>, VexoEventLoopTimerTypePeriodic, &on_fire);
    vexo_event_loop_timer_start(timer, kPeriod);
    vexo_event_loop_run(loop);
    vexo_event_loop_timer_free(timer);
    return trace;
}

// A stop from an interrupt that arrives together with other work ends the run; the next run
// serves that work without anything new arriving.
std::string stopped_run_leaves_work_for_next_run(VexoEventLoop* loop) {
    std::string trace;
    VexoMessageQueue* queue = vexo_message_queue_alloc(4, sizeof(uint32_t));
    VexoEventLoopTimer* timer = nullptr;
    Fn on_queue = [&] {
        take_one(queue);
        trace += " served";
    };
    Fn pended = [&] { trace += " pended"; };
    Fn on_timer = [&] {
        trace += " timer";
        vexo_event_loop_stop(loop);
    };
    std::function<void(uint32_t)> on_custom = [&](uint32_t events) {
        if (events == 2) {
            trace += " custom";
            return;
        }
        // Queue one of each kind of work, then stop from an interrupt together with a message.
        pend(loop, pended);
        vexo_event_loop_set_custom_event(loop, 2);
        vexo_event_loop_timer_start(timer, 0);
        runtime_test::run_in_isr([&] {
            uint32_t message = 1;
            vexo_message_queue_put(queue, &message, 0);
            vexo_event_loop_stop(loop);
        });
    };
    timer = vexo_event_loop_timer_alloc(loop, call<Fn>, VexoEventLoopTimerTypeOnce, &on_timer);
    subscribe(loop, queue, kIn, on_queue);
    vexo_event_loop_set_custom_event_callback(
        loop, [](uint32_t events, void* f) { (*static_cast<decltype(on_custom)*>(f))(events); },
        &on_custom);
    vexo_event_loop_set_custom_event(loop, 1);
    vexo_event_loop_run(loop);
    trace += "stopped";
    {
        Watchdog watchdog(loop);
        vexo_event_loop_run(loop);
    }
    vexo_event_loop_unsubscribe(loop, queue);
    vexo_message_queue_free(queue);
    vexo_event_loop_timer_free(timer);
    return trace;
}

// Bits set twice before the loop wakes, from an interrupt and a thread, arrive once, ORed.
std::string custom_bits_arrive_once_ored(VexoEventLoop* loop) {
    std::string trace;
    std::function<void(uint32_t)> on_custom = [&](uint32_t events) {
        trace += std::to_string(events) + " ";
        vexo_event_loop_stop(loop);
    };
    vexo_event_loop_set_custom_event_callback(
        loop, [](uint32_t events, void* f) { (*static_cast<decltype(on_custom)*>(f))(events); },
        &on_custom);
    runtime_test::run_in_isr([&] { vexo_event_loop_set_custom_event(loop, 1); });
    vexo_event_loop_set_custom_event(loop, 4);
    vexo_event_loop_run(loop);
    return trace;
}

// Pended callbacks run oldest first, including those pended while the queue drains.
std::string pended_callbacks_run_in_order(VexoEventLoop* loop) {
    std::string trace;
    Fn c = [&] {
        trace += "c";
        vexo_event_loop_stop(loop);
    };
    Fn a = [&] {
        trace += "a";
        pend(loop, c);
    };
    Fn b = [&] { trace += "b"; };
    pend(loop, a);
    pend(loop, b);
    vexo_event_loop_run(loop);
    return trace;
}

// The tick repeats while set and stays quiet once turned off.
std::string tick_repeats_until_turned_off(VexoEventLoop* loop) {
    std::string trace;
    Fn end = [&] {
        trace += " end";
        vexo_event_loop_stop(loop);
    };
    VexoEventLoopTimer* timer = vexo_event_loop_timer_alloc(loop, call<Fn>, VexoEventLoopTimerTypeOnce, &end);
    Fn on_tick = [&] {
        trace += "t";
        if (trace.size() < 3) return;
        vexo_event_loop_tick_set(loop, 0, nullptr, nullptr);
        vexo_event_loop_timer_start(timer, 30);
    };
    vexo_event_loop_tick_set(loop, 5, call<Fn>, &on_tick);
    vexo_event_loop_run(loop);
    vexo_event_loop_timer_free(timer);
    return trace;
}

const EdgeCase kEdgeCases[] = {
    {"TwoBusyQueuesAlternate", two_queues_alternate, "ababab"},
    {"ObjectLeftReadyComesBackAfterOthers", busy_objects_take_turns, "qsfbq"},
    {"OneWaitingItemPerWake", one_item_per_wake, "ABP"},
    {"LevelFiresAtOnceEdgeWaitsForPut", level_fires_at_once_edge_waits, "level put edge"},
    {"OnceEndsBeforeCallback", once_ends_before_callback, "once ended"},
    {"UnsubscribeInOwnCallback", unsubscribe_in_own_callback, "unsubscribed"},
    {"TimersDueTogetherKeepStartOrder", timers_due_together_keep_start_order, "1x2"},
    {"TimerRequestsApplyAtNextWake", timer_requests_apply_at_next_wake,
     "idle running 60000 stopped fired"},
    {"PeriodicTimerSkipsMissedPeriods", periodic_timer_skips_missed_periods,
     "first caught-up next"},
    {"StoppedRunLeavesWorkForNextRun", stopped_run_leaves_work_for_next_run,
     "stopped served pended custom timer"},
    {"CustomBitsArriveOnceOred", custom_bits_arrive_once_ored, "5 "},
    {"PendedCallbacksRunInOrder", pended_callbacks_run_in_order, "abc"},
    {"TickRepeatsUntilTurnedOff", tick_repeats_until_turned_off, "ttt end"},
};

void PrintTo(const EdgeCase& edge_case, std::ostream* out) {
    *out << edge_case.name;
}

class EventLoopEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EventLoopEdgeCase, TraceMatches) {
    EXPECT_EQ(with_loop(GetParam().scenario), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EventLoop, EventLoopEdgeCase, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Exit, the signal every thread takes, stops a loop that installed its signal callback; freeing
// the loop takes the callback away again.
struct SignalledLoop {
    std::atomic<bool> running{false};
    std::atomic<bool> stopped{false};
    bool callback_removed = false;
};

int32_t signalled_loop_body(void* context) {
    auto* self = static_cast<SignalledLoop*>(context);
    VexoEventLoop* loop = vexo_event_loop_alloc();
    self->running = true;
    vexo_event_loop_run(loop);
    self->stopped = true;
    vexo_event_loop_free(loop);
    self->callback_removed = vexo_thread_get_signal_callback(vexo_thread_get_current()) == nullptr;
    return 0;
}

TEST(EventLoop, ExitSignalStopsTheLoop) {
    SignalledLoop context;
    VexoThread* thread = vexo_thread_alloc_ex("SignalledLoop", 16384, signalled_loop_body, &context);
    vexo_thread_start(thread);
    ASSERT_TRUE(runtime_test::wait_until([&] { return context.running.load(); }));
    EXPECT_FALSE(vexo_thread_signal(thread, VexoSignalAboutToExit, nullptr));
    EXPECT_TRUE(vexo_thread_signal(thread, VexoSignalExit, nullptr));
    vexo_thread_join(thread);
    EXPECT_TRUE(context.stopped.load());
    EXPECT_TRUE(context.callback_removed);
    vexo_thread_free(thread);
}

} // namespace

// Exit may reach a thread while it frees the loop its signal callback points to (the loader
// signals applications that may be ending by themselves): no signal may touch a freed loop. Each
// freed loop's block is taken over at once by a record of another kind whose bytes are no
// pointers, and kept a while, so a late stop cannot land harmlessly on the next loop.
struct LoopChurn {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> loops{0};
};

struct Reuse {
    unsigned char bytes[sizeof(VexoEventLoop)];
};

int32_t churn_loops(void* context) {
    auto* churn = static_cast<LoopChurn*>(context);
    std::array<Reuse*, 64> reused{};
    const uint32_t deadline = vexo_get_tick() + 1000;
    for (uint32_t i = 0; static_cast<int32_t>(deadline - vexo_get_tick()) > 0; ++i) {
        VexoEventLoop* loop = vexo_event_loop_alloc();
        vexo_event_loop_run(loop);
        vexo_event_loop_free(loop);
        Reuse*& slot = reused[i % reused.size()];
        if (slot != nullptr) vexo::object_free(slot);
        slot = vexo::object_alloc<Reuse>();
        std::memset(slot->bytes, 0xA5, sizeof(slot->bytes));
        churn->loops.fetch_add(1);
    }
    for (Reuse* slot : reused) {
        if (slot != nullptr) vexo::object_free(slot);
    }
    churn->done = true;
    return 0;
}

int32_t signal_until_done(void* context) {
    auto* target = static_cast<std::pair<VexoThread*, LoopChurn*>*>(context);
    while (!target->second->done.load()) {
        vexo_thread_signal(target->first, VexoSignalExit, nullptr);
    }
    return 0;
}

TEST(EventLoop, SignalsRaceLoopsBeingFreed) {
    LoopChurn churn;
    VexoThread* owner = vexo_thread_alloc_ex("LoopChurn", 16384, churn_loops, &churn);
    std::pair<VexoThread*, LoopChurn*> target{owner, &churn};
    VexoThread* signallers[3];
    for (VexoThread*& signaller : signallers) {
        signaller = vexo_thread_alloc_ex("Signaller", 16384, signal_until_done, &target);
    }
    vexo_thread_start(owner);
    for (VexoThread* signaller : signallers) vexo_thread_start(signaller);
    for (VexoThread* signaller : signallers) {
        vexo_thread_join(signaller);
        vexo_thread_free(signaller);
    }
    vexo_thread_join(owner);
    vexo_thread_free(owner);
    EXPECT_GT(churn.loops.load(), 100u) << "the signals must stop loop after loop";
}
