// Messages per second between two threads that pass one token back and forth over two message
// queues: once as two event loops (the way services talk), once as two kernel tasks blocked in
// the bare queue receive (the floor the kernel layer sets). Each iteration is a batch of hops;
// items_per_second counts hops, i.e. messages delivered.

#include "runtime_start.h"

#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

// The token starts at 1000 and loses one per forward, so the two sides pass it on exactly 1000
// times before one of them reads 0. The benchmark thread's own first message is not counted. As
// the number is even, the 0 arrives at the side that got the first message.
constexpr uint32_t kHopsPerBatch = 1000;

// Two event loops, each serving its own queue and forwarding the token to the other's.
struct LoopSide {
    VexoMessageQueue* inbox;
    LoopSide* peer;
    VexoSemaphore* done;
    // Set by the side's own thread and read by the benchmark thread, first as the sign that the
    // side is ready and later to stop the loop.
    std::atomic<VexoEventLoop*> loop{nullptr};
};

// Runs on the side's loop thread and takes one message per call. A token of 0 ends the batch and
// wakes the benchmark thread; any other value goes to the peer, reduced by one.
void forward_token(VexoEventLoopObject*, void* context) {
    auto* side = static_cast<LoopSide*>(context);
    uint32_t hops_left;
    // No wait is needed: the callback runs because a message has arrived, and this loop is the
    // queue's only reader.
    vexo_message_queue_get(side->inbox, &hops_left, 0);
    if (hops_left == 0) {
        vexo_semaphore_release(side->done);
        return;
    }
    --hops_left;
    // This cannot block for long, since a single token is under way and each queue has room for
    // four.
    vexo_message_queue_put(side->peer->inbox, &hops_left, VexoWaitForever);
}

int32_t loop_side_body(void* context) {
    auto* side = static_cast<LoopSide*>(context);
    VexoEventLoop* loop = vexo_event_loop_alloc();
    vexo_event_loop_subscribe_message_queue(loop, side->inbox, VexoEventLoopEventIn, forward_token,
                                            side);
    // Published only after the subscription, so whoever sees a loop here knows that its inbox is
    // already being served.
    side->loop = loop;
    vexo_event_loop_run(loop);
    // The subscription ends before the loop is freed, and the inbox must still exist at this
    // point.
    vexo_event_loop_unsubscribe(loop, side->inbox);
    vexo_event_loop_free(loop);
    return 0;
}

void BM_EventLoopPingPong(benchmark::State& state) {
    VexoSemaphore* done = vexo_semaphore_alloc(1, 0);
    LoopSide a{vexo_message_queue_alloc(4, sizeof(uint32_t)), nullptr, done};
    LoopSide b{vexo_message_queue_alloc(4, sizeof(uint32_t)), &a, done};
    // The two sides refer to each other, so the first link can only be closed once both exist, and
    // it must be closed before the threads start.
    a.peer = &b;
    VexoThread* threads[] = {vexo_thread_alloc_ex("PingLoop", 16384, loop_side_body, &a),
                             vexo_thread_alloc_ex("PongLoop", 16384, loop_side_body, &b)};
    for (VexoThread* thread : threads) vexo_thread_start(thread);
    while (a.loop.load() == nullptr || b.loop.load() == nullptr) vexo_delay_tick(1);

    // Each iteration sends one token and waits for its end, so batches never overlap and the
    // semaphore is released once per batch.
    for (auto _ : state) {
        uint32_t hops = kHopsPerBatch;
        vexo_message_queue_put(a.inbox, &hops, VexoWaitForever);
        vexo_semaphore_acquire(done, VexoWaitForever);
    }
    state.SetItemsProcessed(state.iterations() * kHopsPerBatch);

    vexo_event_loop_stop(a.loop);
    vexo_event_loop_stop(b.loop);
    // Joining comes before the queues are freed because each thread still unsubscribes its inbox
    // after its loop has stopped.
    for (VexoThread* thread : threads) {
        vexo_thread_join(thread);
        vexo_thread_free(thread);
    }
    vexo_message_queue_free(a.inbox);
    vexo_message_queue_free(b.inbox);
    vexo_semaphore_free(done);
}
// Wake-ups dominate and vary with the machine's load: the median of a few runs says more.
BENCHMARK(BM_EventLoopPingPong)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The same exchange between two kernel tasks blocked in kernel_queue_receive.
constexpr uint32_t kQuit = 0xFFFFFFFFu;

// Carries the memory for its queue and task itself, as the static create calls work on storage
// given by the caller. The buffer holds four messages of four bytes, matching the queue's creation
// below.
struct KernelSide {
    KernelQueueStatic queue_storage;
    uint8_t queue_buffer[4 * sizeof(uint32_t)];
    KernelQueue* inbox;
    KernelSide* peer;
    KernelSemaphore* done;
    KernelTaskStatic task_storage;
    KernelTask* task;
};

void kernel_side_body(void* context) {
    auto* side = static_cast<KernelSide*>(context);
    for (;;) {
        uint32_t hops_left;
        kernel_queue_receive(side->inbox, &hops_left, KERNEL_WAIT_FOREVER);
        // The quit word is tested before the countdown. A token can't turn into it, because
        // counting down from 1000 ends at 0 and never wraps.
        if (hops_left == kQuit) break;
        if (hops_left == 0) {
            kernel_semaphore_give(side->done);
            continue;
        }
        --hops_left;
        kernel_queue_send(side->peer->inbox, &hops_left, KERNEL_WAIT_FOREVER);
    }
    kernel_semaphore_give(side->done);
}

void BM_BareQueuePingPong(benchmark::State& state) {
    KernelSemaphoreStatic done_storage;
    KernelSemaphore* done = kernel_semaphore_create_static(&done_storage, 2, 0);
    // Static storage is reused each time the benchmark function is called, so both tasks must be
    // completely gone before it returns.
    static KernelSide sides[2];
    for (int i = 0; i < 2; ++i) {
        KernelSide& side = sides[i];
        side.inbox = kernel_queue_create_static(&side.queue_storage, 4, sizeof(uint32_t), side.queue_buffer);
        side.peer = &sides[1 - i];
        side.done = done;
    }
    // Tasks are created in a second pass, when both inboxes and peer links are in place.
    for (int i = 0; i < 2; ++i) {
        sides[i].task = kernel_task_create_static(&sides[i].task_storage, i == 0 ? "PingTask" : "PongTask",
                                                  VexoThreadPriorityNormal, 16384, kernel_side_body, &sides[i]);
    }

    for (auto _ : state) {
        uint32_t hops = kHopsPerBatch;
        kernel_queue_send(sides[0].inbox, &hops, KERNEL_WAIT_FOREVER);
        kernel_semaphore_take(done, KERNEL_WAIT_FOREVER);
    }
    state.SetItemsProcessed(state.iterations() * kHopsPerBatch);

    for (KernelSide& side : sides) {
        kernel_queue_send(side.inbox, &kQuit, KERNEL_WAIT_FOREVER);
        kernel_semaphore_take(done, KERNEL_WAIT_FOREVER);
    }
    for (KernelSide& side : sides) {
        // The give that answers the quit word comes while the task is still running, so its end is
        // awaited here before its queue goes and its storage is reused.
        kernel_task_wait_reaped(side.task);
        kernel_queue_delete(side.inbox);
    }
    kernel_semaphore_delete(done);
}
// Real time is measured because the work happens in the two tasks while the benchmark thread
// sleeps; its own CPU time would miss it.
BENCHMARK(BM_BareQueuePingPong)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    // The runtime has to be up before the benchmarks create threads, queues and semaphores.
    runtime_test::start_runtime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
