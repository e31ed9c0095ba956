// Misuse of an event loop, a record, a channel or a state stops the system, and so does a state
// lock that stays taken past its limit.

#include "loop_fixture.h"

#include <core/check.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/state.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Matched against the error output of the child process, in addition to its exit status, so a stop
// for another reason does not pass as the expected one.
constexpr const char* kCheck = "vexo_check failed";
constexpr const char* kFatal = "Fatal Error";

void nothing(void*) {}
void nothing_for(VexoEventLoopObject*, void*) {}
void nothing_with(const void*, void*) {}

// Runs `misuse` on a thread that owns a fresh loop.
void in_loop_thread(const std::function<void(VexoEventLoop*)>& misuse) {
    // The loop is not freed here, because the misuse is expected to end the process before the
    // callback returns.
    runtime_test::run_in_thread([&] {
        misuse(vexo_event_loop_alloc());
        return 0;
    });
}

VexoMessageQueue* queue() {
    return vexo_message_queue_alloc(2, 4);
}

// Takes the event as an integer so that cases can combine enumerators with |, including
// combinations that are no valid event.
void subscribe(VexoEventLoop* loop, VexoMessageQueue* queue, uint32_t event) {
    vexo_event_loop_subscribe_message_queue(loop, queue, static_cast<VexoEventLoopEvent>(event),
                                            nothing_for, nullptr);
}

// Takes the state's lock and keeps it.
struct StateHolder {
    // The semaphore starts with no token, so acquiring it blocks until the holder thread has
    // released it once.
    VexoState* state = vexo_state_alloc(1);
    VexoSemaphore* held = vexo_semaphore_alloc(1, 0);
};

int32_t hold_for_ever(void* context) {
    auto* holder = static_cast<StateHolder*>(context);
    // The lock must be taken before the semaphore is released: the release tells the test that the
    // state is now locked. The wait for a flag that no code here sets then keeps the thread alive
    // and the lock taken.
    vexo_state_acquire(holder->state);
    vexo_semaphore_release(holder->held);
    vexo_thread_flags_wait(1, VexoFlagWaitAny, VexoWaitForever);
    return 0;
}

// Only its address matters; it serves as the data of the records created below.
int g_object;

const loop_test::Misuse kMisuse[] = {
    // Event loops.
    {"AllocOutsideAVexoThread", [] { vexo_event_loop_alloc(); }, kCheck},
    {"CallFromAnotherThread", [] {
         VexoEventLoop* loop = nullptr;
         // The thread that allocated the loop has finished by the time the pointer is used, so the
         // call below comes from a thread that does not own the loop.
         runtime_test::run_in_thread([&] {
             loop = vexo_event_loop_alloc();
             return 0;
         });
         vexo_event_loop_pend_callback(loop, nothing, nullptr);
     }, kCheck},
    {"SubscribeTwiceInOneLoop", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             VexoMessageQueue* q = queue();
             // The directions differ, In and then Out, yet the second call must still be refused:
             // one loop accepts an object once.
             subscribe(loop, q, VexoEventLoopEventIn);
             subscribe(loop, q, VexoEventLoopEventOut);
         });
     }, kCheck},
    {"SecondInSubscriberFromAnotherLoop", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             VexoMessageQueue* q = queue();
             subscribe(loop, q, VexoEventLoopEventIn);
             // Both subscriptions ask for In, and the added edge flag does not make the second one
             // a different direction.
             subscribe(vexo_event_loop_alloc(), q, VexoEventLoopEventIn | VexoEventLoopEventFlagEdge);
         });
     }, kCheck},
    {"EventWithBothDirections", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             // An event needs exactly one direction: this one has two, and the edge flag alone in
             // the next case has none. Both stop with the fatal error text instead of the failed
             // check.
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
         in_loop_thread([](VexoEventLoop* loop) { vexo_event_loop_tick_set(loop, 0, nothing, nullptr); });
     }, kCheck},
    {"TimerTypeAboveOne", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             // The cast forces a value that the case expects to be outside the valid timer types.
             vexo_event_loop_timer_alloc(loop, nothing, static_cast<VexoEventLoopTimerType>(2), nullptr);
         });
     }, kCheck},
    {"TimerRequestAfterFree", [] {
         in_loop_thread([](VexoEventLoop* loop) {
             VexoEventLoopTimer* timer =
                 vexo_event_loop_timer_alloc(loop, nothing, VexoEventLoopTimerTypeOnce, nullptr);
             vexo_event_loop_timer_free(timer);
             // The loop does not run between the two calls, so the start must be refused as soon
             // as the free has been requested.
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
             // The message is queued before the subscription, so the object already has something
             // to read when the loop is freed without having run.
             vexo_message_queue_put(q, "msg", 0);
             subscribe(loop, q, VexoEventLoopEventIn);
             vexo_event_loop_free(loop);
         });
     }, kCheck},
    // Records.
    {"RecordCreatedTwice", [] {
         // The cases from here on give no message and rely on the default in Misuse, which is the
         // same text as kCheck.
         vexo_record_create("twice", &g_object);
         vexo_record_create("twice", &g_object);
     }},
    {"RecordWithoutName", [] { vexo_record_create(nullptr, &g_object); }},
    {"RecordOpenWithoutName", [] { vexo_record_open(nullptr); }},
    {"RecordCloseUnknown", [] { vexo_record_close("unknown"); }},
    {"RecordClosedMoreThanOpened", [] {
         // One open is balanced by the first close; the second close has no open left to undo and
         // must stop the system.
         vexo_record_create("closed", &g_object);
         vexo_record_open("closed");
         vexo_record_close("closed");
         vexo_record_close("closed");
     }},
    {"RecordDestroyUnknown", [] { vexo_record_destroy("unknown"); }},
    // Channels.
    {"ChannelUnsubscribeForeign", [] {
         VexoPubSub* channel = vexo_pubsub_alloc();
         // The subscription belongs to a second channel, so the first one must not accept it.
         VexoPubSubSubscription* sub = vexo_pubsub_subscribe(vexo_pubsub_alloc(), nothing_with, nullptr);
         vexo_pubsub_unsubscribe(channel, sub);
     }},
    {"ChannelSubscribeWithoutCallback", [] { vexo_pubsub_subscribe(vexo_pubsub_alloc(), nullptr, nullptr); }},
    // States.
    {"StateLockHeldPastTheLimit", [] {
         // Static, so the state and semaphore are allocated when this case runs, not at program
         // start, and remain valid for the thread that keeps using them.
         static StateHolder holder;
         VexoThread* thread = vexo_thread_alloc_ex("StateHolder", 8192, hold_for_ever, &holder);
         vexo_thread_start(thread);
         // Without this wait the read below could come before the lock is taken and return
         // normally.
         vexo_semaphore_acquire(holder.held, VexoWaitForever);
         uint8_t value;
         vexo_state_get(holder.state, &value);
     }},
    {"StateFreedWithSubscriber", [] {
         VexoState* state = vexo_state_alloc(1);
         vexo_state_subscribe(state, nothing_with, nullptr);
         vexo_state_free(state);
     }},
    {"StateReleasedUnheld", [] { vexo_state_release(vexo_state_alloc(1)); }},
    {"StateOfNothing", [] { vexo_state_alloc(0); }},
    {"StateSetFromNothing", [] { vexo_state_set(vexo_state_alloc(1), nullptr); }},
};

class MisuseDeath : public ::testing::TestWithParam<loop_test::Misuse> {};

TEST_P(MisuseDeath, StopsTheSystem) {
    loop_test::expect_crash(GetParam());
}

// The names become part of the test names, so each entry needs a unique one made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Runtime, MisuseDeath, ::testing::ValuesIn(kMisuse),
                         loop_test::misuse_name);

} // namespace
