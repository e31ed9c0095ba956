// Round trips between two threads: through two kernel queues (a task and the benchmark thread,
// itself an adopted task), through task notifications, and through the bare pair the kernel is
// built from, a std::mutex with a std::condition_variable per direction; and the cost of a
// short-lived task.

#include <kernel/kernel.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Measures how long a value takes to reach a second thread and come back, and how long the
// shortest possible task lives. Each round-trip benchmark starts an echo thread and then sends and
// waits inside the timed loop, so one message at a time is under way. After the loop a stop value
// takes the same path and is echoed too, so the caller must collect that last reply and wait for
// the echo thread before its own locals go away. main starts the kernel before the benchmarks run,
// because they use kernel objects from the main thread.
constexpr int kStop = -1;

// Members are initialised in declaration order, so the storage and the buffers must stay above the
// two handles created from them. The struct must outlive both queues and the echo task.
struct QueuePair {
    KernelQueueStatic request_storage{};
    KernelQueueStatic reply_storage{};
    uint8_t request_buffer[sizeof(int)]{};
    uint8_t reply_buffer[sizeof(int)]{};
    KernelQueue* request = kernel_queue_create_static(&request_storage, 1, sizeof(int), request_buffer);
    KernelQueue* reply = kernel_queue_create_static(&reply_storage, 1, sizeof(int), reply_buffer);
};

void queue_echo(void* argument) {
    auto* pair = static_cast<QueuePair*>(argument);
    for (;;) {
        int value = 0;
        kernel_queue_receive(pair->request, &value, KERNEL_WAIT_FOREVER);
        kernel_queue_send(pair->reply, &value, KERNEL_WAIT_FOREVER);
        // Checked after the reply is sent, so the caller's last receive gets kStop back instead of
        // blocking forever.
        if (value == kStop) return;
    }
}

void BM_KernelQueuePingPong(benchmark::State& state) {
    QueuePair pair;
    KernelTaskStatic storage{};
    KernelTask* echo = kernel_task_create_static(&storage, "echo", 16, 2048, queue_echo, &pair);
    int value = 0;
    for (auto _ : state) {
        kernel_queue_send(pair.request, &value, KERNEL_WAIT_FOREVER);
        kernel_queue_receive(pair.reply, &value, KERNEL_WAIT_FOREVER);
        // The receive wrote back the value just sent, so the requests run 0, 1, 2 and so on, apart
        // from kStop.
        ++value;
    }
    value = kStop;
    kernel_queue_send(pair.request, &value, KERNEL_WAIT_FOREVER);
    kernel_queue_receive(pair.reply, &value, KERNEL_WAIT_FOREVER);
    // The echo task works on pair and storage, both on this stack, so it must be gone before the
    // queues are deleted.
    kernel_task_wait_reaped(echo);
    kernel_queue_delete(pair.request);
    kernel_queue_delete(pair.reply);
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// A round trip is mostly spent blocked or on the other thread, which this thread's CPU time would
// miss, so wall time is used.
BENCHMARK(BM_KernelQueuePingPong)->UseRealTime();

struct NotifyPair {
    KernelTask* caller = nullptr;
};

void notify_echo(void* argument) {
    auto* pair = static_cast<NotifyPair*>(argument);
    for (;;) {
        uint32_t value = 0;
        // The last mask clears the whole value once it is received; the mask before it, for entry,
        // clears nothing.
        kernel_task_notify_wait(0, 0, ~0u, &value, KERNEL_WAIT_FOREVER);
        kernel_task_notify(pair->caller, 0, value, KernelNotifySetValueWithOverwrite, nullptr);
        if (value == 0) return;
    }
}

void BM_KernelNotifyPingPong(benchmark::State& state) {
    NotifyPair pair{kernel_task_get_current()};
    KernelTaskStatic storage{};
    KernelTask* echo = kernel_task_create_static(&storage, "echo", 16, 2048, notify_echo, &pair);
    uint32_t value = 1;
    for (auto _ : state) {
        kernel_task_notify(echo, 0, value, KernelNotifySetValueWithOverwrite, nullptr);
        kernel_task_notify_wait(0, 0, ~0u, &value, KERNEL_WAIT_FOREVER);
        // Skips 0, which would end the echo task: after 0xFFFFFFFF the next value is 1.
        value = value + 1 == 0 ? 1 : value + 1;
    }
    kernel_task_notify(echo, 0, 0, KernelNotifySetValueWithOverwrite, nullptr);
    kernel_task_notify_wait(0, 0, ~0u, &value, KERNEL_WAIT_FOREVER);
    kernel_task_wait_reaped(echo);
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KernelNotifyPingPong)->UseRealTime();

// A one-item mailbox: one std::mutex and one std::condition_variable.
class Mailbox {
public:
    void put(int value) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return !full_; });
        value_ = value;
        full_ = true;
        // put and take wait on the same condition variable for opposite states of full_.
        cond_.notify_all();
    }
    int take() {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return full_; });
        full_ = false;
        cond_.notify_all();
        // Still under the lock, so a put that now sees full_ false cannot replace the value before
        // it is read.
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int value_ = 0;
    bool full_ = false;
};

void BM_StdMutexConditionPingPong(benchmark::State& state) {
    Mailbox request, reply;
    std::thread echo([&] {
        for (;;) {
            int value = request.take();
            reply.put(value);
            if (value == kStop) return;
        }
    });
    int value = 0;
    for (auto _ : state) {
        request.put(value);
        value = reply.take() + 1;
    }
    request.put(kStop);
    reply.take();
    echo.join();
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StdMutexConditionPingPong)->UseRealTime();

void end_at_once(void*) {}

// A task's whole life: its stack mapped and filled, the thread started, ended and reaped. The
// system starts a thread per command line command, so this is part of every command's answer.
void BM_KernelTaskStartToReaped(benchmark::State& state) {
    for (auto _ : state) {
        KernelTaskStatic storage{};
        KernelTask* task = kernel_task_create_static(&storage, "short", 16, 4096, end_at_once, nullptr);
        // Waiting inside the loop keeps storage alive for as long as the task uses it.
        kernel_task_wait_reaped(task);
    }
}
BENCHMARK(BM_KernelTaskStartToReaped)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    kernel_start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
