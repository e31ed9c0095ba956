// Kernel objects beyond plain waiting: ordering, counts, ownership, several waiters on one
// object, and the notification actions.

#include "kernel_test_support.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using kernel_test::eventually;
using kernel_test::Helper;
using kernel_test::Stopwatch;

// Drives queues, semaphores, mutexes, event groups, stream buffers and notifications, with the
// test thread on one side and Helper tasks on the other. The usual pattern posts a call that
// cannot finish yet, does what should release it, and waits for the Helper before results are read
// or the object is deleted. A timeout of 0 asks for an answer at once, while 2000 keeps a missed
// wake from hanging the run. Notification tests on the test thread use its own slots, which
// outlive a single test, so they leave no notification pending there.
class KernelQueueTest : public ::testing::Test {
protected:
    void SetUp() override { queue_ = kernel_queue_create_static(&storage_, 3, sizeof(int), buffer_); }
    void TearDown() override { kernel_queue_delete(queue_); }
    // Expects an item to be there already. It uses EXPECT because ASSERT cannot be used in a
    // function that returns a value; after a failure the caller sees -1.
    int take() {
        int value = -1;
        EXPECT_TRUE(kernel_queue_receive(queue_, &value, 0));
        return value;
    }
    KernelQueueStatic storage_{};
    // Room for three items of sizeof(int), which must match the length and item size passed in
    // SetUp.
    uint8_t buffer_[3 * sizeof(int)]{};
    KernelQueue* queue_ = nullptr;
};

TEST_F(KernelQueueTest, KeepsOrderFrontSendsFirstPeekLeavesTheItem) {
    int one = 1, two = 2, zero = 0;
    ASSERT_TRUE(kernel_queue_send(queue_, &one, 0));
    ASSERT_TRUE(kernel_queue_send(queue_, &two, 0));
    // Goes in ahead of 1 and 2, so the queue now reads 0, 1, 2 and is full.
    ASSERT_TRUE(kernel_queue_send_front(queue_, &zero, 0));
    EXPECT_EQ(kernel_queue_count(queue_), 3u);
    EXPECT_EQ(kernel_queue_spaces(queue_), 0u);
    int peeked = -1;
    EXPECT_TRUE(kernel_queue_peek(queue_, &peeked, 0));
    EXPECT_EQ(peeked, 0);
    EXPECT_EQ(take(), 0);
    EXPECT_EQ(take(), 1);
    // Wrap the ring around.
    int three = 3;
    ASSERT_TRUE(kernel_queue_send(queue_, &three, 0));
    EXPECT_EQ(take(), 2);
    EXPECT_EQ(take(), 3);
    EXPECT_EQ(kernel_queue_count(queue_), 0u);
}

TEST_F(KernelQueueTest, ResetDropsItemsAndLetsABlockedSenderIn) {
    // Fills all three places, so the helper's send below has to block.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(kernel_queue_send(queue_, &i, 0));
    Helper helper;
    std::atomic<bool> sent{false};
    ASSERT_TRUE(helper.post_blocking([&] {
        int late = 42;
        sent = kernel_queue_send(queue_, &late, 2000);
    }));
    EXPECT_FALSE(sent.load());
    kernel_queue_reset(queue_);
    ASSERT_TRUE(helper.wait_done());
    EXPECT_TRUE(sent.load());
    // The items 0, 1 and 2 are gone, and the blocked sender's 42 is the one item left.
    EXPECT_EQ(kernel_queue_count(queue_), 1u);
    EXPECT_EQ(take(), 42);
}

TEST_F(KernelQueueTest, EverySendWakesADifferentWaitingReceiver) {
    Helper first("rx-1"), second("rx-2"), third("rx-3");
    std::atomic<int> received{0};
    auto receive_one = [&] {
        int value;
        if (kernel_queue_receive(queue_, &value, 2000)) ++received;
    };
    for (Helper* helper : {&first, &second, &third}) ASSERT_TRUE(helper->post_blocking(receive_one));
    // Each receiver takes one item and stops. If two sends woke the same receiver, another would
    // time out and the total would stay below 3.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(kernel_queue_send(queue_, &i, 0));
    for (Helper* helper : {&first, &second, &third}) EXPECT_TRUE(helper->wait_done());
    EXPECT_EQ(received.load(), 3);
}

TEST_F(KernelQueueTest, APeekerWokenFirstPassesTheItemOnToAReceiver) {
    Helper peeker("peeker"), receiver("receiver");
    // Posted before the receiver, so the peeker is first in line when the item arrives. A peek
    // leaves the item in the queue, so the same send must also serve the receiver.
    ASSERT_TRUE(peeker.post_blocking([&] {
        int value;
        kernel_queue_peek(queue_, &value, 200);
    }));
    std::atomic<bool> received{false};
    ASSERT_TRUE(receiver.post_blocking([&] {
        int value;
        received = kernel_queue_receive(queue_, &value, 2000);
    }));
    int item = 1;
    ASSERT_TRUE(kernel_queue_send(queue_, &item, 0));
    // The limit of 1000 is shorter than the receiver's own timeout of 2000, so a receiver left
    // asleep fails here.
    ASSERT_TRUE(receiver.wait_done(1000)) << "the peeker kept the wake to itself";
    EXPECT_TRUE(received.load());
    EXPECT_TRUE(peeker.wait_done());
}

TEST(KernelSemaphore, CountsUpToItsMaximum) {
    KernelSemaphoreStatic storage{};
    KernelSemaphore* semaphore = kernel_semaphore_create_static(&storage, 2, 1);
    EXPECT_EQ(kernel_semaphore_get_max_count(semaphore), 2u);
    // The count starts at 1 of 2: this give brings it to 2, and the next one is refused and leaves
    // it at 2.
    EXPECT_TRUE(kernel_semaphore_give(semaphore));
    EXPECT_FALSE(kernel_semaphore_give(semaphore)) << "above the maximum";
    EXPECT_EQ(kernel_semaphore_get_count(semaphore), 2u);
    EXPECT_TRUE(kernel_semaphore_take(semaphore, 0));
    EXPECT_TRUE(kernel_semaphore_take(semaphore, 0));
    EXPECT_FALSE(kernel_semaphore_take(semaphore, 0));
    kernel_semaphore_delete(semaphore);
}

TEST(KernelSemaphore, BinaryStartsGivenOrTaken) {
    for (uint32_t initial : {0u, 1u}) {
        KernelSemaphoreStatic storage{};
        KernelSemaphore* binary = kernel_semaphore_create_static(&storage, 1, initial);
        // With 0 the first take already fails, with 1 it succeeds; the second fails either way,
        // since the maximum is 1.
        EXPECT_EQ(kernel_semaphore_take(binary, 0), initial == 1);
        EXPECT_FALSE(kernel_semaphore_take(binary, 0));
        kernel_semaphore_delete(binary);
    }
}

TEST(KernelMutex, KnowsItsOwnerAndRefusesOthers) {
    KernelMutexStatic storage{};
    KernelMutex* mutex = kernel_mutex_create_static(&storage, false);
    EXPECT_EQ(kernel_mutex_get_owner(mutex), nullptr);
    EXPECT_FALSE(kernel_mutex_give(mutex)) << "not held";
    ASSERT_TRUE(kernel_mutex_take(mutex, 0));
    EXPECT_EQ(kernel_mutex_get_owner(mutex), kernel_task_get_current());

    Helper helper;
    // Both flags start as the opposite of what is expected, so a helper that never ran would fail
    // the test.
    bool other_gave = true;
    bool other_took = true;
    helper.run([&] {
        other_gave = kernel_mutex_give(mutex);
        other_took = kernel_mutex_take(mutex, 5);
    });
    EXPECT_FALSE(other_gave);
    EXPECT_FALSE(other_took);
    // A normal mutex does not nest: the holder's second take times out.
    Stopwatch watch;
    EXPECT_FALSE(kernel_mutex_take(mutex, 10));
    kernel_test::expect_waited(watch, 10, "second take");
    EXPECT_TRUE(kernel_mutex_give(mutex));
    EXPECT_EQ(kernel_mutex_get_owner(mutex), nullptr);
    kernel_mutex_delete(mutex);
}

TEST(KernelMutex, RecursiveMutexNeedsAsManyGivesAsTakes) {
    KernelMutexStatic storage{};
    KernelMutex* mutex = kernel_mutex_create_static(&storage, true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(kernel_mutex_take(mutex, 0));
    Helper helper;
    bool other_took = false;
    // The helper tries before each give, while three, two and then one take are still open, and
    // must fail each time.
    for (int i = 0; i < 3; ++i) {
        helper.run([&] { other_took = kernel_mutex_take(mutex, 0); });
        EXPECT_FALSE(other_took) << "after " << i << " gives";
        EXPECT_TRUE(kernel_mutex_give(mutex));
    }
    // A fourth give after three takes finds the mutex free and returns false.
    EXPECT_FALSE(kernel_mutex_give(mutex));
    helper.run([&] {
        other_took = kernel_mutex_take(mutex, 0);
        // Evaluated on the helper, so it shows that ownership has left the test thread.
        EXPECT_EQ(kernel_mutex_get_owner(mutex), kernel_task_get_current());
        kernel_mutex_give(mutex);
    });
    EXPECT_TRUE(other_took);
    kernel_mutex_delete(mutex);
}

TEST(KernelMutex, ReleaseHandsTheMutexToAWaitingTask) {
    KernelMutexStatic storage{};
    KernelMutex* mutex = kernel_mutex_create_static(&storage, false);
    ASSERT_TRUE(kernel_mutex_take(mutex, 0));
    Helper helper;
    std::atomic<bool> took{false};
    ASSERT_TRUE(helper.post_blocking([&] {
        // Waits without a limit, so a missed hand-over shows up as a failed wait_done below.
        took = kernel_mutex_take(mutex, KERNEL_WAIT_FOREVER);
        kernel_mutex_give(mutex);
    }));
    EXPECT_FALSE(took.load());
    EXPECT_TRUE(kernel_mutex_give(mutex));
    ASSERT_TRUE(helper.wait_done());
    EXPECT_TRUE(took.load());
    kernel_mutex_delete(mutex);
}

class KernelEventGroupTest : public ::testing::Test {
protected:
    void SetUp() override { group_ = kernel_event_group_create_static(&storage_); }
    void TearDown() override { kernel_event_group_delete(group_); }
    KernelEventGroupStatic storage_{};
    KernelEventGroup* group_ = nullptr;
};

TEST_F(KernelEventGroupTest, SetWakesEveryWaiterWhoseConditionIsMet) {
    // The initialisers follow the order bits, clear, all: {0x1, true, false} waits for bit 0 and
    // clears it on leaving. result is atomic because a helper writes it and the test thread reads
    // it.
    struct Waiting {
        uint32_t bits;
        bool clear;
        bool all;
        std::atomic<uint32_t> result{0};
    };
    // Two waiters on the same bit, one of which clears it, and one waiting for two bits.
    Waiting clearing{0x1, true, false}, keeping{0x1, false, false}, both{0x3, false, true};
    Helper a("eg-a"), b("eg-b"), c("eg-c");
    auto wait = [this](Waiting& w) {
        return [this, &w] {
            w.result = kernel_event_group_wait_bits(group_, w.bits, w.clear, w.all, 2000);
        };
    };
    ASSERT_TRUE(a.post_blocking(wait(clearing)));
    ASSERT_TRUE(b.post_blocking(wait(keeping)));
    ASSERT_TRUE(c.post_blocking(wait(both)));

    // Makes the bits 0x101, which meets the first two waiters. The clear asked for by the first
    // must not hide bit 0 from the second, so both get 0x101 and 0x100 remains. The third still
    // lacks bit 1.
    uint32_t after = kernel_event_group_set_bits(group_, 0x1 | 0x100);
    EXPECT_EQ(after, 0x100u) << "bit 0 cleared on exit by the first waiter";
    ASSERT_TRUE(a.wait_done());
    ASSERT_TRUE(b.wait_done());
    EXPECT_EQ(clearing.result.load(), 0x101u);
    EXPECT_EQ(keeping.result.load(), 0x101u) << "saw the bits before the clear";

    kernel_event_group_set_bits(group_, 0x2);
    EXPECT_FALSE(c.wait_done(30)) << "needs bit 0 as well";
    // The bits were 0x102 and become 0x103. The result holds the whole group, so 0x100 is in it
    // although the waiter did not ask for it.
    kernel_event_group_set_bits(group_, 0x1);
    ASSERT_TRUE(c.wait_done());
    EXPECT_EQ(both.result.load(), 0x103u);
}

TEST_F(KernelEventGroupTest, ClearReturnsTheBitsBeforeAndTimeoutReturnsTheCurrentBits) {
    kernel_event_group_set_bits(group_, 0xFFFFFF);
    // Returns the value before the clear, 0xFFFFFF, and leaves 0x00000F.
    EXPECT_EQ(kernel_event_group_clear_bits(group_, 0xFFFFF0), 0xFFFFFFu);
    EXPECT_EQ(kernel_event_group_get_bits(group_), 0xFu);
    // Neither bit of 0x30 is set, so the wait times out. The return value is nonzero all the same,
    // so a caller must test the returned bits to know whether its condition was met.
    EXPECT_EQ(kernel_event_group_wait_bits(group_, 0x30, false, false, 5), 0xFu);
    // 0x13 is bits 0, 1 and 4; bit 4 is missing, and with the all flag two out of three are not
    // enough.
    EXPECT_EQ(kernel_event_group_wait_bits(group_, 0x13, false, true, 0), 0xFu) << "all: not met";
    // Bits 0 and 1 are both set, so this succeeds at once. It returns 0xF from before the clear
    // and leaves 0xF without 0x3, which is 0xC.
    EXPECT_EQ(kernel_event_group_wait_bits(group_, 0x3, true, true, 0), 0xFu);
    EXPECT_EQ(kernel_event_group_get_bits(group_), 0xCu);
}

class KernelStreamTest : public ::testing::Test {
protected:
    static constexpr size_t kSize = 8;
    // The trigger level is 4: a blocked reader sleeps on until that many bytes are buffered or its
    // time is up.
    void SetUp() override { stream_ = kernel_stream_buffer_create_static(&storage_, kSize, 4, buffer_); }
    void TearDown() override { kernel_stream_buffer_delete(stream_); }
    KernelStreamBufferStatic storage_{};
    // One byte more than the capacity passed to the create call: 9 bytes of storage for 8 usable
    // ones.
    uint8_t buffer_[kSize + 1]{};
    KernelStreamBuffer* stream_ = nullptr;
};

TEST_F(KernelStreamTest, BlockedReaderWakesAtTheTriggerLevel) {
    Helper reader("reader");
    std::atomic<size_t> got{0};
    uint8_t data[8] = {};
    ASSERT_TRUE(reader.post_blocking(
        [&] { got = kernel_stream_buffer_receive(stream_, data, sizeof(data), 2000); }));
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(kernel_stream_buffer_send(stream_, bytes, 3, 0), 3u);
    EXPECT_FALSE(reader.wait_done(30)) << "below the trigger level";
    // Brings the total to 5, past the trigger of 4, and the reader takes all five bytes, not just
    // four.
    EXPECT_EQ(kernel_stream_buffer_send(stream_, bytes + 3, 2, 0), 2u);
    ASSERT_TRUE(reader.wait_done());
    EXPECT_EQ(got.load(), 5u);
    EXPECT_EQ(0, std::memcmp(data, bytes, 5));
}

TEST_F(KernelStreamTest, TimedOutReaderTakesWhatArrivedBelowTheTrigger) {
    Helper writer("writer");
    const uint8_t bytes[] = {7, 8};
    // Two bytes stay below the trigger of 4, so the reader sleeps its full 60 and then returns the
    // 2 bytes instead of 0.
    writer.post([&] { kernel_stream_buffer_send(stream_, bytes, 2, 0); }, 10);
    uint8_t data[8] = {};
    Stopwatch watch;
    EXPECT_EQ(kernel_stream_buffer_receive(stream_, data, sizeof(data), 60), 2u);
    kernel_test::expect_waited(watch, 60, "below trigger");
    EXPECT_EQ(data[1], 8);
}

TEST_F(KernelStreamTest, WritesWhatFitsAndWrapsAround) {
    uint8_t in[kSize + 4];
    for (size_t i = 0; i < sizeof(in); ++i) in[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(kernel_stream_buffer_send(stream_, in, 6, 0), 6u);
    uint8_t out[kSize] = {};
    EXPECT_EQ(kernel_stream_buffer_receive(stream_, out, 5, 0), 5u);
    // Six bytes went in and five came out, so one is left and 7 are free. Of the 12 offered, the
    // first 7 are taken and the call reports 7.
    EXPECT_EQ(kernel_stream_buffer_send(stream_, in, sizeof(in), 0), kSize - 1) << "only what fits";
    EXPECT_EQ(kernel_stream_buffer_spaces_available(stream_), 0u);
    EXPECT_EQ(kernel_stream_buffer_bytes_available(stream_), kSize);
    EXPECT_EQ(kernel_stream_buffer_receive(stream_, out, kSize, 0), kSize);
    // The byte left from the first send has the value 5. The second send follows it with 0 to 6,
    // so out[1] is 0 and out[7] is 6.
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[7], 6);
}

TEST_F(KernelStreamTest, ResetIsRefusedWhileATaskWaits) {
    const uint8_t byte = 1;
    kernel_stream_buffer_send(stream_, &byte, 1, 0);
    // Nobody waits yet, so the reset succeeds and drops the buffered byte.
    EXPECT_TRUE(kernel_stream_buffer_reset(stream_));
    EXPECT_EQ(kernel_stream_buffer_bytes_available(stream_), 0u);

    Helper reader("reader");
    ASSERT_TRUE(reader.post_blocking([&] {
        uint8_t data[4];
        kernel_stream_buffer_receive(stream_, data, sizeof(data), 2000);
    }));
    EXPECT_FALSE(kernel_stream_buffer_reset(stream_));
    // Lowering the trigger below what is buffered wakes the reader.
    kernel_stream_buffer_send(stream_, &byte, 1, 0);
    kernel_stream_buffer_set_trigger_level(stream_, 1);
    ASSERT_TRUE(reader.wait_done());
    // Allowed again, because the reader has left the wait.
    EXPECT_TRUE(kernel_stream_buffer_reset(stream_));
}

// Notification actions on a slot whose state is pending (a notification not yet taken) or not.
struct NotifyCase {
    const char* name;
    bool pending;
    // Value in the slot before the action, which the notify call must also hand back as the
    // previous value.
    uint32_t initial;
    KernelNotifyAction action;
    uint32_t value;
    // What the notify call itself must return; false means that the action was refused.
    bool returns;
    uint32_t after;
};

class KernelNotify : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(KernelNotify, ActionGivesTheDocumentedValue) {
    const NotifyCase& c = GetParam();
    KernelTask* self = kernel_task_get_current();
    // Overwrites whatever an earlier case left in the slot and makes it pending.
    kernel_task_notify(self, 1, c.initial, KernelNotifySetValueWithOverwrite, nullptr);
    // Drops the pending state but keeps the value, so c.initial is still there for the action.
    if (!c.pending) kernel_task_notify_state_clear(self, 1);
    uint32_t previous = 0;
    EXPECT_EQ(kernel_task_notify(self, 1, c.value, c.action, &previous), c.returns);
    EXPECT_EQ(previous, c.initial);
    uint32_t value = 0;
    // Both masks are 0, so the wait changes no bits and shows the value exactly as the action left
    // it. A refused action still passes, because the first notification is pending.
    EXPECT_TRUE(kernel_task_notify_wait(1, 0, 0, &value, 0)) << "pending after any notify";
    EXPECT_EQ(value, c.after);
    // The wait took the notification, so there is no pending state left to clear.
    EXPECT_FALSE(kernel_task_notify_state_clear(self, 1));
}

// SetBits joins 0x11 and 0x6 into 0x17. Increment ignores its value and goes from 41 to 42.
// Without overwrite, 9 is stored if nothing is pending; otherwise the call returns false and 5
// stays. NoAction leaves 5 and drops the 9, but still makes the slot pending.
INSTANTIATE_TEST_SUITE_P(
    Kernel, KernelNotify,
    ::testing::Values(
        NotifyCase{"SetBits", true, 0x11, KernelNotifySetBits, 0x6, true, 0x17},
        NotifyCase{"Increment", false, 41, KernelNotifyIncrement, 0, true, 42},
        NotifyCase{"Overwrite", true, 5, KernelNotifySetValueWithOverwrite, 9, true, 9},
        NotifyCase{"WithoutOverwriteFree", false, 5, KernelNotifySetValueWithoutOverwrite, 9, true, 9},
        NotifyCase{"WithoutOverwritePending", true, 5, KernelNotifySetValueWithoutOverwrite, 9, false, 5},
        NotifyCase{"NoAction", false, 5, KernelNotifyNoAction, 9, true, 5}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

TEST(KernelNotifyWait, ClearsOnEntryOnlyWhenNothingIsPendingAndOnExitOnlyWhenReceived) {
    KernelTask* self = kernel_task_get_current();
    kernel_task_notify(self, 2, 0xF0, KernelNotifySetValueWithOverwrite, nullptr);
    uint32_t value = 0;
    // Pending: entry clear skipped, exit clear applied.
    EXPECT_TRUE(kernel_task_notify_wait(2, 0xFF, 0x30, &value, 0));
    EXPECT_EQ(value, 0xF0u);
    // The exit mask took 0x30 out of 0xF0, which leaves 0xC0. Clearing with mask 0 changes nothing
    // and so just reads the value.
    EXPECT_EQ(kernel_task_notify_value_clear(self, 2, 0), 0xC0u);
    // Not pending: entry clear applied, exit clear not (nothing received).
    EXPECT_FALSE(kernel_task_notify_wait(2, 0x80, 0xFF, &value, 5));
    // The entry mask took 0x80 out of 0xC0. The value is filled in although the wait timed out.
    EXPECT_EQ(value, 0x40u);
    // Returns the value from before the clear, so 0x40 shows that the exit mask 0xFF was not
    // applied; the slot is then 0.
    EXPECT_EQ(kernel_task_notify_value_clear(self, 2, ~0u), 0x40u);
}

TEST(KernelNotifyTake, DecrementsOrClearsLikeACountingSemaphore) {
    KernelTask* self = kernel_task_get_current();
    for (int i = 0; i < 3; ++i) kernel_task_notify(self, 0, 0, KernelNotifyIncrement, nullptr);
    // Returns the count before taking one off, so the results run 3, then 2.
    EXPECT_EQ(kernel_task_notify_take(0, false, 0), 3u);
    EXPECT_EQ(kernel_task_notify_take(0, false, 0), 2u);
    // Clears the slot instead of taking one off and still returns the count from before. The next
    // take finds 0, and with no time to wait returns 0.
    EXPECT_EQ(kernel_task_notify_take(0, true, 0), 1u);
    EXPECT_EQ(kernel_task_notify_take(0, true, 0), 0u);
    // Leaves no pending state on slot 0 for a later wait on this thread to pick up.
    kernel_task_notify_state_clear(self, 0);
}

TEST(KernelNotifyTake, InterruptWakesAWaitingTask) {
    Helper waiter("notified");
    std::atomic<uint32_t> taken{0};
    ASSERT_TRUE(waiter.post_blocking([&] { taken = kernel_task_notify_take(1, true, 2000); }));
    // Addresses slot 1 of the helper's task, which is separate from slot 1 of the test thread used
    // above.
    kernel_test::in_isr([&] { kernel_task_notify(waiter.task(), 1, 0, KernelNotifyIncrement, nullptr); });
    ASSERT_TRUE(waiter.wait_done());
    EXPECT_EQ(taken.load(), 1u);
}

} // namespace
