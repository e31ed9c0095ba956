// Misuse of an event loop stops the system.

#include "loop_fixture.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Drives the event loop API into forbidden calls and expects each to bring the system down with a
// given message. A table row holds a name, the misuse and one of the two texts below, and the
// parameterized test passes one row at a time to expect_crash. Rows that need a loop mostly go
// through in_loop_thread, so the misuse runs on the thread that allocated it.
constexpr const char* kCheck = "vexo_check failed";
constexpr const char* kFatal = "Fatal Error";

void nothing(void*) {}
void nothing_for(VexoEventLoopObject*, void*) {}

// Runs `misuse` on a thread that owns a fresh loop.
void in_loop_thread(const std::function<void(VexoEventLoop*)>& misuse) {
    // The loop is not freed here, because the misuse is expected not to return.
    runtime_test::run_in_thread([&] {
        misuse(vexo_event_loop_alloc());
        return 0;
    });
}

VexoMessageQueue* queue() {
    // Room for two messages of four bytes, so "msg" with its terminating zero is exactly one
    // message.
    return vexo_message_queue_alloc(2, 4);
}

// Takes a plain integer because OR-ing the event enumerators yields one; the cast lets invalid
// combinations through to the call under test.
void subscribe(VexoEventLoop* loop, VexoMessageQueue* queue, uint32_t event) {
    vexo_event_loop_subscribe_message_queue(loop, queue, static_cast<VexoEventLoopEvent>(event),
                                            nothing_for, nullptr);
}

const loop_test::Misuse kLoopMisuse[] = {
    {"AllocOutsideAVexoThread", [] { vexo_event_loop_alloc(); }, kCheck},
    {"CallFromAnotherThread", [] {
         VexoEventLoop* loop = nullptr;
         runtime_test::run_in_thread([&] {
             loop = vexo_event_loop_alloc();
             return 0;
         });
         // The loop was allocated on the helper thread, so this call comes from a thread that does
         // not own it.
         vexo_event_loop_pend_callback(loop, nothing, nullptr);
     }, kCheck},
    {"SubscribeTwiceInOneLoop", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             VexoMessageQueue* q = queue();
             subscribe(loop, q, VexoEventLoopEventIn);
             // The other direction is used, so the repeated object alone is the misuse.
             subscribe(loop, q, VexoEventLoopEventOut);
         });
     }, kCheck},
    {"SecondInSubscriberFromAnotherLoop", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             VexoMessageQueue* q = queue();
             subscribe(loop, q, VexoEventLoopEventIn);
             // The edge flag makes the event value differ, but the direction is still In.
             subscribe(vexo_event_loop_alloc(), q, VexoEventLoopEventIn | VexoEventLoopEventFlagEdge);
         });
     }, kCheck},
    {"EventWithBothDirections", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             subscribe(loop, queue(), VexoEventLoopEventIn | VexoEventLoopEventOut);
         });
     }, kFatal},
    {"EventWithoutDirection", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             subscribe(loop, queue(), VexoEventLoopEventFlagEdge);
         });
     }, kFatal},
    {"UnsubscribeWhatIsNotSubscribed", [] {
         in_loop_thread([](VexoEventLoop* loop) { vexo_event_loop_unsubscribe(loop, queue()); });
     }, kCheck},
    {"TickOfZeroWithCallback", [] {
         // A zero interval goes with a null callback to turn the tick off; here a callback is
         // given.
         in_loop_thread([](VexoEventLoop* loop) { vexo_event_loop_tick_set(loop, 0, nothing, nullptr); });
     }, kCheck},
    {"TimerTypeAboveOne", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             vexo_event_loop_timer_alloc(loop, nothing, static_cast<VexoEventLoopTimerType>(2), nullptr);
         });
     }, kCheck},
    {"TimerRequestAfterFree", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             VexoEventLoopTimer* timer =
                 vexo_event_loop_timer_alloc(loop, nothing, VexoEventLoopTimerTypeOnce, nullptr);
             vexo_event_loop_timer_free(timer);
             vexo_event_loop_timer_start(timer, 10);
         });
     }, kCheck},
    {"FreeWithATimerLeft", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             vexo_event_loop_timer_alloc(loop, nothing, VexoEventLoopTimerTypeOnce, nullptr);
             vexo_event_loop_free(loop);
         });
     }, kCheck},
    {"FreeWithAnObjectWaiting", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             VexoMessageQueue* q = queue();
             // Put before subscribing, so the level subscription finds the queue ready; the loop
             // never runs to serve it before the free.
             vexo_message_queue_put(q, "msg", 0);
             subscribe(loop, q, VexoEventLoopEventIn);
             vexo_event_loop_free(loop);
         });
     }, kCheck},
};

class EventLoopDeath : public ::testing::TestWithParam<loop_test::Misuse> {};

TEST_P(EventLoopDeath, StopsTheSystem) {
    loop_test::expect_crash(GetParam());
}

// gtest needs the generated names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(EventLoop, EventLoopDeath, ::testing::ValuesIn(kLoopMisuse),
                         loop_test::misuse_name);

} // namespace
