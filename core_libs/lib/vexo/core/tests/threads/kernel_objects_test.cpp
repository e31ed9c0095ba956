// The results of kernel-object operations, from threads and from interrupt context.

#include "runtime_fixture.h"

#include <core/api_lock.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>
#include <core/timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

using runtime_test::run_in_isr;
using runtime_test::run_in_thread;
using runtime_test::wait_until;

// The number goes unconverted both to the timeouts and to taking_at_least, which counts ticks.
// That works because the tick rate is 1000 Hz, as kernel_test.cpp checks.
constexpr uint32_t kObjectWaitMs = 10;

// Runs `operation` and checks that it took at least `ticks` ticks.
template <class Operation>
auto taking_at_least(uint32_t ticks, Operation operation) {
    const uint32_t start = vexo_get_tick();
    auto result = operation();
    // The difference is unsigned, so it stays right across a wrap of the tick counter. A failure
    // here is recorded, but the result is still returned and compared.
    EXPECT_GE(vexo_get_tick() - start, ticks);
    return result;
}

// Result can't be deduced from a lambda, so callers spell it out, as in in_isr<VexoStatus>. The
// result is read after run_in_isr returns, which must therefore be after the handler has finished.
template <class Result>
Result in_isr(const std::function<Result()>& operation) {
    Result result{};
    run_in_isr([&] { result = operation(); });
    return result;
}

// With a capacity of one, a single message fills the queue: the next put finds no room and one get
// succeeds. The caller owns the queue and normally hands it to on_queue.
VexoMessageQueue* full_queue() {
    VexoMessageQueue* queue = vexo_message_queue_alloc(1, sizeof(uint32_t));
    const uint32_t message = 7;
    EXPECT_EQ(vexo_message_queue_put(queue, &message, 0), VexoStatusOk);
    return queue;
}

// A queue operation on `queue`, which is freed afterwards.
VexoStatus on_queue(VexoMessageQueue* queue, const std::function<VexoStatus(VexoMessageQueue*)>& operation) {
    // Only the status leaves this function, so a case that wants to check the queue's count or
    // space has to do so inside `operation`.
    const VexoStatus status = operation(queue);
    vexo_message_queue_free(queue);
    return status;
}

// The pair (1, 0) gives a binary semaphore that is not yet given, and (2, 2) one that is already
// at its maximum.
VexoStatus on_semaphore(uint32_t max, uint32_t initial,
                        const std::function<VexoStatus(VexoSemaphore*)>& operation) {
    VexoSemaphore* semaphore = vexo_semaphore_alloc(max, initial);
    const VexoStatus status = operation(semaphore);
    vexo_semaphore_free(semaphore);
    return status;
}

// A mutex held by another thread while `operation` runs.
VexoStatus on_mutex_held_elsewhere(const std::function<VexoStatus(VexoMutex*)>& operation) {
    VexoMutex* mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    // Two semaphores frame the operation: `taken` tells this thread that the holder owns the
    // mutex, and `done` tells the holder to let it go. Both start at zero so that each acquire
    // waits for its signal.
    VexoSemaphore* taken = vexo_semaphore_alloc(1, 0);
    VexoSemaphore* done = vexo_semaphore_alloc(1, 0);
    VexoThread* holder = vexo_thread_alloc_ex(
        "Holder", 8192,
        [](void* context) -> int32_t {
            // The indices follow the array built below: 0 is the mutex, 1 is `taken` and 2 is
            // `done`. Change both places together.
            auto** objects = static_cast<void**>(context);
            vexo_mutex_acquire(static_cast<VexoMutex*>(objects[0]), VexoWaitForever);
            vexo_semaphore_release(static_cast<VexoSemaphore*>(objects[1]));
            // Blocking here keeps the mutex owned for as long as `operation` runs, however long
            // its own wait is.
            vexo_semaphore_acquire(static_cast<VexoSemaphore*>(objects[2]), VexoWaitForever);
            // Returning the release status lets the caller confirm, after the join, that the
            // holder still owned the mutex, for example after another thread tried to release it.
            return vexo_mutex_release(static_cast<VexoMutex*>(objects[0]));
        },
        nullptr);
    // The array lives on this stack frame, which is fine because the holder is joined before the
    // function returns. The context must be set before the thread starts.
    void* objects[] = {mutex, taken, done};
    vexo_thread_set_context(holder, objects);
    vexo_thread_start(holder);
    // Without this wait, `operation` could run before the holder has the mutex and find it free.
    EXPECT_EQ(vexo_semaphore_acquire(taken, VexoWaitForever), VexoStatusOk);
    EXPECT_EQ(vexo_mutex_get_owner(mutex), vexo_thread_get_id(holder));
    const VexoStatus status = operation(mutex);
    // This has to come before the join, or the holder would wait for `done` while this thread
    // waits for the holder. The objects are freed only after the join because the holder uses all
    // three.
    vexo_semaphore_release(done);
    vexo_thread_join(holder);
    EXPECT_EQ(vexo_thread_get_return_code(holder), VexoStatusOk);
    vexo_thread_free(holder);
    vexo_semaphore_free(taken);
    vexo_semaphore_free(done);
    vexo_mutex_free(mutex);
    return status;
}

// `run` builds its objects, performs the operation and cleans up. The status it returns is the one
// under test, while side conditions are checked within it.
struct StatusCase {
    const char* name;
    std::function<VexoStatus()> run;
    VexoStatus expected;
};

// Static storage lets the lambdas without captures take this address.
const uint32_t kMessage = 42;
// This is only a destination for gets; the cases compare statuses and never its value. Its four
// bytes match the message size of the queues it is used with.
uint32_t g_received = 0;

// One pattern runs through the rows: an operation that can't proceed gives ErrorResource with a
// zero timeout and ErrorTimeout once a non-zero one has run out. In a handler, a non-zero timeout
// on a queue or semaphore is ErrorParameter, while mutex calls and a queue reset give ErrorISR.
const StatusCase kStatusCases[] = {
    // Message queues.
    {"QueuePutFullWithoutWait", [] { return on_queue(full_queue(), [](auto q) { return vexo_message_queue_put(q, &kMessage, 0); }); }, VexoStatusErrorResource},
    {"QueuePutFullAfterWaiting", [] { return on_queue(full_queue(), [](auto q) { return taking_at_least(kObjectWaitMs, [&] { return vexo_message_queue_put(q, &kMessage, kObjectWaitMs); }); }); }, VexoStatusErrorTimeout},
    {"QueuePutNullMessage", [] { return on_queue(vexo_message_queue_alloc(2, 4), [](auto q) { return vexo_message_queue_put(q, nullptr, 0); }); }, VexoStatusErrorParameter},
    {"QueuePutInIsr", [] { return on_queue(vexo_message_queue_alloc(2, 4), [](auto q) { return in_isr<VexoStatus>([&] { return vexo_message_queue_put(q, &kMessage, 0); }); }); }, VexoStatusOk},
    {"QueuePutInIsrWithTimeout", [] { return on_queue(vexo_message_queue_alloc(2, 4), [](auto q) { return in_isr<VexoStatus>([&] { return vexo_message_queue_put(q, &kMessage, 5); }); }); }, VexoStatusErrorParameter},
    {"QueuePutInIsrFull", [] { return on_queue(full_queue(), [](auto q) { return in_isr<VexoStatus>([&] { return vexo_message_queue_put(q, &kMessage, 0); }); }); }, VexoStatusErrorResource},
    {"QueueGetEmptyWithoutWait", [] { return on_queue(vexo_message_queue_alloc(2, 4), [](auto q) { return vexo_message_queue_get(q, &g_received, 0); }); }, VexoStatusErrorResource},
    {"QueueGetEmptyAfterWaiting", [] { return on_queue(vexo_message_queue_alloc(2, 4), [](auto q) { return taking_at_least(kObjectWaitMs, [&] { return vexo_message_queue_get(q, &g_received, kObjectWaitMs); }); }); }, VexoStatusErrorTimeout},
    {"QueueGetInIsr", [] { return on_queue(full_queue(), [](auto q) { return in_isr<VexoStatus>([&] { return vexo_message_queue_get(q, &g_received, 0); }); }); }, VexoStatusOk},
    {"QueueGetNullMessage", [] { return on_queue(full_queue(), [](auto q) { return vexo_message_queue_get(q, nullptr, 0); }); }, VexoStatusErrorParameter},
    {"QueueResetInIsrChangesNothing", [] { return on_queue(full_queue(), [](auto q) { VexoStatus s = in_isr<VexoStatus>([&] { return vexo_message_queue_reset(q); }); EXPECT_EQ(vexo_message_queue_get_count(q), 1u); return s; }); }, VexoStatusErrorISR},
    {"QueueResetEmptiesIt", [] { return on_queue(full_queue(), [](auto q) { VexoStatus s = vexo_message_queue_reset(q); EXPECT_EQ(vexo_message_queue_get_count(q), 0u); EXPECT_EQ(vexo_message_queue_get_space(q), 1u); return s; }); }, VexoStatusOk},
    // Semaphores.
    {"BinaryNotGivenBlocksTheFirstAcquire", [] { return on_semaphore(1, 0, [](auto s) { return vexo_semaphore_acquire(s, 0); }); }, VexoStatusErrorResource},
    {"BinaryGivenLetsOneThrough", [] { return on_semaphore(1, 1, [](auto s) { EXPECT_EQ(vexo_semaphore_acquire(s, 0), VexoStatusOk); return vexo_semaphore_acquire(s, 0); }); }, VexoStatusErrorResource},
    {"SemaphoreAcquireAfterWaiting", [] { return on_semaphore(3, 0, [](auto s) { return taking_at_least(kObjectWaitMs, [&] { return vexo_semaphore_acquire(s, kObjectWaitMs); }); }); }, VexoStatusErrorTimeout},
    {"SemaphoreReleaseAtMaximum", [] { return on_semaphore(2, 2, [](auto s) { return vexo_semaphore_release(s); }); }, VexoStatusErrorResource},
    {"SemaphoreAcquireInIsrWithTimeout", [] { return on_semaphore(1, 1, [](auto s) { return in_isr<VexoStatus>([&] { return vexo_semaphore_acquire(s, 5); }); }); }, VexoStatusErrorParameter},
    {"SemaphoreAcquireInIsrWithoutCount", [] { return on_semaphore(1, 0, [](auto s) { return in_isr<VexoStatus>([&] { return vexo_semaphore_acquire(s, 0); }); }); }, VexoStatusErrorResource},
    {"SemaphoreReleaseInIsr", [] { return on_semaphore(2, 0, [](auto s) { VexoStatus r = in_isr<VexoStatus>([&] { return vexo_semaphore_release(s); }); EXPECT_EQ(vexo_semaphore_get_count(s), 1u); EXPECT_EQ(vexo_semaphore_get_space(s), 1u); return r; }); }, VexoStatusOk},
    // Mutexes.
    {"MutexAcquireInIsr", [] { VexoMutex* m = vexo_mutex_alloc(VexoMutexTypeNormal); VexoStatus s = in_isr<VexoStatus>([&] { return vexo_mutex_acquire(m, 0); }); vexo_mutex_free(m); return s; }, VexoStatusErrorISR},
    {"MutexReleaseInIsr", [] { VexoMutex* m = vexo_mutex_alloc(VexoMutexTypeNormal); VexoStatus s = in_isr<VexoStatus>([&] { return vexo_mutex_release(m); }); vexo_mutex_free(m); return s; }, VexoStatusErrorISR},
    {"MutexReleaseByNonHolder", [] { return on_mutex_held_elsewhere([](auto m) { return vexo_mutex_release(m); }); }, VexoStatusErrorResource},
    {"MutexHeldElsewhereWithoutWait", [] { return on_mutex_held_elsewhere([](auto m) { return vexo_mutex_acquire(m, 0); }); }, VexoStatusErrorResource},
    {"MutexHeldElsewhereAfterWaiting", [] { return on_mutex_held_elsewhere([](auto m) { return taking_at_least(kObjectWaitMs, [&] { return vexo_mutex_acquire(m, kObjectWaitMs); }); }); }, VexoStatusErrorTimeout},
    {"RecursiveMutexCountsNesting", [] {
         VexoMutex* m = vexo_mutex_alloc(VexoMutexTypeRecursive);
         EXPECT_EQ(vexo_mutex_acquire(m, 0), VexoStatusOk);
         EXPECT_EQ(vexo_mutex_acquire(m, 0), VexoStatusOk);
         EXPECT_EQ(vexo_mutex_get_owner(m), vexo_thread_get_current_id());
         // The depth goes 1, 2, 1, 0 over the two acquires and two releases, so the owner is gone
         // only after the second release.
         EXPECT_EQ(vexo_mutex_release(m), VexoStatusOk);
         EXPECT_EQ(vexo_mutex_release(m), VexoStatusOk);
         EXPECT_EQ(vexo_mutex_get_owner(m), nullptr);
         // At depth zero the thread no longer holds the mutex, so one release too many is refused.
         VexoStatus s = vexo_mutex_release(m);
         vexo_mutex_free(m);
         return s; }, VexoStatusErrorResource},
    {"NormalMutexDoesNotNest", [] {
         VexoMutex* m = vexo_mutex_alloc(VexoMutexTypeNormal);
         EXPECT_EQ(vexo_mutex_acquire(m, 0), VexoStatusOk);
         // The zero timeout matters: the calling thread is itself the holder, so an endless wait
         // here could never be satisfied.
         VexoStatus s = vexo_mutex_acquire(m, 0);
         // One release is enough, because the second acquire failed and added no nesting.
         vexo_mutex_release(m);
         vexo_mutex_free(m);
         return s; }, VexoStatusErrorResource},
    // Stream buffers.
    {"StreamResetWhileAReaderIsBlocked", [] {
         VexoStreamBuffer* b = vexo_stream_buffer_alloc(8, 1);
         VexoThread* reader = vexo_thread_alloc_ex("Reader", 8192, [](void* context) -> int32_t {
             char byte = 0;
             // The byte count becomes the thread's return code, so the check after the join can
             // tell that exactly one byte came through.
             return static_cast<int32_t>(vexo_stream_buffer_receive(static_cast<VexoStreamBuffer*>(context), &byte, 1, VexoWaitForever));
         }, b);
         vexo_thread_start(reader);
         // The reset is refused only while a reader waits. If it ran before the reader had
         // blocked, it would act on an idle buffer and succeed, as in the next case.
         EXPECT_TRUE(wait_until([&] { return runtime_test::is_blocked(reader); }));
         VexoStatus s = vexo_stream_buffer_reset(b);
         // The reader waits forever, so this byte is what lets it finish; without it the join
         // would hang. It also shows that the refused reset left the waiting reader able to
         // receive.
         vexo_stream_buffer_send(b, "x", 1, 0);
         vexo_thread_join(reader);
         EXPECT_EQ(vexo_thread_get_return_code(reader), 1);
         vexo_thread_free(reader);
         vexo_stream_buffer_free(b);
         return s; }, VexoStatusError},
    {"StreamResetEmptiesIt", [] {
         VexoStreamBuffer* b = vexo_stream_buffer_alloc(8, 1);
         EXPECT_EQ(vexo_stream_buffer_send(b, "abc", 3, 0), 3u);
         // Three of the eight bytes are in use before the reset, and afterwards all eight are free
         // again.
         VexoStatus s = vexo_stream_buffer_reset(b);
         EXPECT_EQ(vexo_stream_buffer_bytes_available(b), 0u);
         EXPECT_EQ(vexo_stream_buffer_spaces_available(b), 8u);
         vexo_stream_buffer_free(b);
         return s; }, VexoStatusOk},
};

class KernelObjectStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(KernelObjectStatus, ReturnsTheGivenStatus) {
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

// Each row's name is used as the test's suffix, so names must stay unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KernelObjectStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A request as a service receives it: answer through `reply`, then release the caller.
struct Request {
    // The caller creates this queue for a single request and frees it as soon as it has the
    // answer.
    VexoMessageQueue* reply;
    // This is used as an event flag whose bit 0 means finished. A null value marks the request
    // that stops the service.
    VexoApiLock lock;
};

int32_t serve(void* context) {
    auto* requests = static_cast<VexoMessageQueue*>(context);
    for (;;) {
        Request request{};
        vexo_message_queue_get(requests, &request, VexoWaitForever);
        // The stop request has a null reply queue too, so this check must come before the put.
        if (request.lock == nullptr) return 0;
        const uint32_t answer = 1;
        vexo_message_queue_put(request.reply, &answer, VexoWaitForever);
        // After this call the caller may free the flag at any moment, so nothing here may use the
        // request's objects again. The same holds for the reply queue once the put has delivered
        // the answer.
        vexo_event_flag_set(request.lock, 1u << 0);
    }
}

// The caller frees its API lock and its reply queue as soon as it is woken, while the service's
// call that woke it may still be finishing; that call must not touch them any more.
TEST(KernelObjectLifetime, TheWokenCallerMayFreeTheObjectAtOnce) {
    VexoMessageQueue* requests = vexo_message_queue_alloc(1, sizeof(Request));
    VexoThread* service = vexo_thread_alloc_ex("Service", 8192, serve, requests);
    vexo_thread_start(service);
    // Whether the caller frees an object while the service is still leaving its call depends on
    // scheduling, so many rounds give the overlap many chances to occur.
    for (int i = 0; i < 2000; ++i) {
        // Fresh objects in each round mean that every round frees both of them right after a
        // wake-up.
        Request request{vexo_message_queue_alloc(1, sizeof(uint32_t)), vexo_event_flag_alloc()};
        ASSERT_EQ(vexo_message_queue_put(requests, &request, VexoWaitForever), VexoStatusOk);
        uint32_t answer = 0;
        ASSERT_EQ(vexo_message_queue_get(request.reply, &answer, VexoWaitForever), VexoStatusOk);
        // Freeing comes before the wait on the lock on purpose: the service may still be inside
        // its put. Moving it below the wait would remove that overlap for the queue.
        vexo_message_queue_free(request.reply);
        // The wait returns the word with bit 0 set, which is 1, the same bit that serve sets.
        ASSERT_EQ(vexo_event_flag_wait(request.lock, 1u << 0, VexoFlagWaitAny, VexoWaitForever), 1u);
        vexo_event_flag_free(request.lock);
    }
    // Value initialization leaves the lock null, which makes serve return. The join then has to
    // precede freeing `requests`, since the service reads from it.
    const Request stop{};
    vexo_message_queue_put(requests, &stop, VexoWaitForever);
    vexo_thread_join(service);
    vexo_thread_free(service);
    vexo_message_queue_free(requests);
}

} // namespace
