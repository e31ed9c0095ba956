// Channels and observable states: who is called, in which order, on which thread, and the
// state's lock limit.

#include "loop_fixture.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/semaphore.h>
#include <core/state.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

// Shared by the listeners of a test, so the trace shows the order between them and not just that
// each was called. It has no lock: the tests read it after the publishing call or thread has
// finished.
struct Seen {
    std::string trace;
    std::vector<const void*> messages;
    std::vector<VexoThreadId> threads;
};

// Passed as the callback context by address, so it must stay alive until its subscription is
// removed.
struct Listener {
    char tag;
    Seen* seen;
};

void on_message(const void* message, void* context) {
    auto* listener = static_cast<Listener*>(context);
    listener->seen->trace += listener->tag;
    // Keeps the pointer itself, which lets a test check that the very object that was published
    // arrives, not a copy of it.
    listener->seen->messages.push_back(message);
    listener->seen->threads.push_back(vexo_thread_get_current_id());
}

// Reads the item as a single byte, so it fits states allocated with size 1. A listener tagged A
// that sees the value 4 appends "A4 ".
void on_item(const void* item, void* context) {
    auto* listener = static_cast<Listener*>(context);
    listener->seen->trace += listener->tag;
    listener->seen->trace += std::to_string(*static_cast<const uint8_t*>(item));
    listener->seen->trace += ' ';
}

// Channels live as long as the system; each test keeps its own for the rest of the process.
TEST(PubSub, DeliversNewestSubscriberFirstOnThePublishingThread) {
    static VexoPubSub* channel = vexo_pubsub_alloc();
    Seen seen;
    Listener a{'A', &seen};
    Listener b{'B', &seen};
    VexoPubSubSubscription* sub_a = vexo_pubsub_subscribe(channel, on_message, &a);
    VexoPubSubSubscription* sub_b = vexo_pubsub_subscribe(channel, on_message, &b);
    const int message = 42;
    VexoThreadId publisher = nullptr;
    // Publishing from another thread than the subscribing one separates the two possibilities: the
    // recorded ids can match the publisher only if the callbacks run inside its publish call.
    runtime_test::run_in_thread([&] {
        publisher = vexo_thread_get_current_id();
        vexo_pubsub_publish(channel, &message);
        return 0;
    });
    EXPECT_EQ(seen.trace, "BA");
    EXPECT_EQ(seen.messages, (std::vector<const void*>{&message, &message}));
    EXPECT_EQ(seen.threads, (std::vector<VexoThreadId>{publisher, publisher}));

    // With B gone, one more publish adds a single A, turning "BA" into "BAA". After A leaves as
    // well, publishing to the empty channel is allowed and adds nothing.
    vexo_pubsub_unsubscribe(channel, sub_b);
    vexo_pubsub_publish(channel, &message);
    EXPECT_EQ(seen.trace, "BAA");
    vexo_pubsub_unsubscribe(channel, sub_a);
    vexo_pubsub_publish(channel, &message);
    EXPECT_EQ(seen.trace, "BAA");
}

TEST(State, CallsSubscribersOldestFirstAndAtOnceOnSubscribe) {
    VexoState* state = vexo_state_alloc(1);
    Seen seen;
    Listener a{'A', &seen};
    Listener b{'B', &seen};
    uint8_t phase = 4;
    // Set before anyone subscribes, so 4 can reach the first listener only through the call made
    // on subscribing.
    vexo_state_set(state, &phase);
    VexoStateSub* sub_a = vexo_state_subscribe(state, on_item, &a);
    EXPECT_EQ(seen.trace, "A4 ") << "subscribing calls at once with the current value";
    uint8_t copy = 0;
    VexoStateSub* sub_b = vexo_state_get_subscribe(state, &copy, on_item, &b);
    EXPECT_EQ(copy, 4);
    EXPECT_EQ(seen.trace, "A4 ") << "get_subscribe copies instead of calling";

    phase = 5;
    vexo_state_set(state, &phase);
    EXPECT_EQ(seen.trace, "A4 A5 B5 ");
    *static_cast<uint8_t*>(vexo_state_acquire(state)) = 6;
    // Releasing the lock is what announces a value written through the acquired pointer: both
    // listeners get 6 without any call to set.
    vexo_state_release(state);
    EXPECT_EQ(seen.trace, "A4 A5 B5 A6 B6 ");
    vexo_state_get(state, &copy);
    EXPECT_EQ(copy, 6);

    // Removing the oldest subscriber must leave the later one in place, so 7 adds only "B7 ".
    vexo_state_unsubscribe(sub_a);
    phase = 7;
    vexo_state_set(state, &phase);
    EXPECT_EQ(seen.trace, "A4 A5 B5 A6 B6 B7 ");
    // Both subscriptions have to be gone before the free, which stops the system if a subscriber
    // remains.
    vexo_state_unsubscribe(sub_b);
    vexo_state_free(state);
}

// The copy and the subscription happen under one lock: the subscriber's first call is the very
// next value after the copy, however busy the setter is meanwhile.
struct BusySetter {
    // The vector belongs to the setter's thread while that thread runs. The test polls the atomic
    // count instead and reads the vector after joining.
    VexoState* state;
    std::atomic<bool> stop{false};
    std::vector<uint32_t> seen; // by the subscriber, on the setter's thread
    std::atomic<size_t> seen_count{0};
};

int32_t set_until_stopped(void* context) {
    auto* setter = static_cast<BusySetter*>(context);
    // Counts up by one from 1, so a lost or repeated value shows as a break in the sequence, and 0
    // can stand for "nothing set yet".
    for (uint32_t value = 1; !setter->stop.load(); ++value) vexo_state_set(setter->state, &value);
    return 0;
}

void record_value(const void* item, void* context) {
    auto* setter = static_cast<BusySetter*>(context);
    setter->seen.push_back(*static_cast<const uint32_t*>(item));
    // Stored after the push, so the count does not run ahead of the values already recorded.
    setter->seen_count.store(setter->seen.size());
}

TEST(State, GetSubscribeLosesNothingInBetween) {
    BusySetter setter{vexo_state_alloc(sizeof(uint32_t))};
    VexoThread* thread = vexo_thread_alloc_ex("StateSetter", 8192, set_until_stopped, &setter);
    vexo_thread_start(thread);
    uint32_t copy = 0;
    // Makes sure the setter is already busy before subscribing, since the test is about a
    // subscription that lands between two sets.
    ASSERT_TRUE(runtime_test::wait_until([&] {
        vexo_state_get(setter.state, &copy);
        return copy != 0;
    }));
    // Overwrites the copy from the polling above with the value that was current at the moment of
    // subscribing.
    VexoStateSub* sub = vexo_state_get_subscribe(setter.state, &copy, record_value, &setter);
    // A timeout here does not leave the test, because the thread still uses the setter on this
    // stack and has to be stopped and joined first.
    EXPECT_TRUE(runtime_test::wait_until([&] { return setter.seen_count.load() >= 1000; }));
    setter.stop = true;
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    vexo_state_unsubscribe(sub);
    vexo_state_free(setter.state);
    // An empty vector would let the loop below pass without comparing anything.
    ASSERT_FALSE(setter.seen.empty());
    // If the copy was 57, the recorded values must be 58, 59, 60 and so on: 57 again would be a
    // repeat, and 59 first would be a loss.
    for (size_t i = 0; i < setter.seen.size(); ++i) ASSERT_EQ(setter.seen[i], copy + 1 + i) << i;
}

// A holder that keeps the lock for a while only makes others wait.
TEST(State, LockHeldBelowTheLimitOnlyDelays) {
    VexoState* state = vexo_state_alloc(1);
    VexoSemaphore* held = vexo_semaphore_alloc(1, 0);
    // The thread body is a lambda without captures, as a plain function pointer requires, so both
    // handles reach it through the context.
    struct Context {
        VexoState* state;
        VexoSemaphore* held;
    } context{state, held};
    VexoThread* holder = vexo_thread_alloc_ex(
        "StateHolder", 8192,
        [](void* raw) -> int32_t {
            auto* context = static_cast<Context*>(raw);
            *static_cast<uint8_t*>(vexo_state_acquire(context->state)) = 9;
            // Signalled after the write and with the lock still held, so the test's read is bound
            // to wait and then to find 9.
            vexo_semaphore_release(context->held);
            vexo_delay_ms(1000);
            vexo_state_release(context->state);
            return 0;
        },
        &context);
    vexo_thread_start(holder);
    // A bounded wait lets the test fail instead of hanging if the holder does not get this far.
    ASSERT_EQ(vexo_semaphore_acquire(held, 5000), VexoStatusOk);
    uint8_t value = 0;
    vexo_state_get(state, &value);
    EXPECT_EQ(value, 9);
    // The holder uses the state and the semaphore until it ends, so the join comes before either
    // is freed.
    vexo_thread_join(holder);
    vexo_thread_free(holder);
    vexo_semaphore_free(held);
    vexo_state_free(state);
}

int32_t hold_for_ever(void* context) {
    vexo_state_acquire(static_cast<VexoState*>(context));
    // Nothing here sets the flag, so the thread keeps the lock for the rest of the process.
    vexo_thread_flags_wait(1, VexoFlagWaitAny, VexoWaitForever);
    return 0;
}

void nothing(const void*, void*) {}

const loop_test::Misuse kMisuse[] = {
    {"StateLockHeldPastTheLimit", [] {
         VexoState* state = vexo_state_alloc(1);
         VexoThread* holder = vexo_thread_alloc_ex("StateHolder", 8192, hold_for_ever, state);
         vexo_thread_start(holder);
         // Running says only that the thread has started; the further 100 ms give it time to take
         // the lock before the read below.
         runtime_test::wait_until([&] { return vexo_thread_get_state(holder) == VexoThreadStateRunning; });
         vexo_delay_ms(100);
         uint8_t value;
         vexo_state_get(state, &value);
     }},
    {"StateFreedWithSubscriber", [] {
         VexoState* state = vexo_state_alloc(1);
         vexo_state_subscribe(state, nothing, nullptr);
         vexo_state_free(state);
     }},
    {"StateReleasedUnheld", [] { vexo_state_release(vexo_state_alloc(1)); }},
    {"StateOfNothing", [] { vexo_state_alloc(0); }},
    {"StateSetNull", [] { vexo_state_set(vexo_state_alloc(1), nullptr); }},
    {"ChannelUnsubscribeForeign", [] {
         VexoPubSub* channel = vexo_pubsub_alloc();
         VexoPubSubSubscription* sub = vexo_pubsub_subscribe(vexo_pubsub_alloc(), nothing, nullptr);
         vexo_pubsub_unsubscribe(channel, sub);
     }},
    {"ChannelSubscribeWithoutCallback", [] { vexo_pubsub_subscribe(vexo_pubsub_alloc(), nullptr, nullptr); }},
};

class PubSubStateDeath : public ::testing::TestWithParam<loop_test::Misuse> {};

TEST_P(PubSubStateDeath, StopsTheSystem) {
    loop_test::expect_crash(GetParam());
}

// The names in the table become test names, so they must be unique within it and use letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(PubSubState, PubSubStateDeath, ::testing::ValuesIn(kMisuse),
                         loop_test::misuse_name);

} // namespace
