#pragma once

// Shared test helpers: a Helper task runs work on the "other side" of a test; waits are measured
// in ticks and on the monotonic clock. kernel_test_environment.cpp starts the kernel once per
// test binary that links it.

#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace kernel_test {

// Generous: the tests run on a loaded two-core machine and in sanitizer builds, where a thread
// ready to run was seen to wait 150 ms for a core. Only a wait that never ends is a fault here.
constexpr uint32_t kLateSlackTicks = 1000;



// Elapsed ticks (with wrap-around subtraction) and milliseconds since construction.
class Stopwatch {
public:
    Stopwatch() : tick_(kernel_get_tick()), start_(std::chrono::steady_clock::now()) {}
    uint32_t ticks() const { return kernel_get_tick() - tick_; }
    double ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    uint32_t start_tick() const { return tick_; }

private:
    uint32_t tick_;
    std::chrono::steady_clock::time_point start_;
};

// A wait of `timeout` ticks must not end early (ticks strictly, the clock within the one tick
// a tick-aligned deadline may save) and should not end much later.
inline void expect_waited(const Stopwatch& watch, uint32_t timeout, const char* what) {
    uint32_t ticks = watch.ticks();
    double ms = watch.ms();
    EXPECT_GE(ticks, timeout) << what;
    EXPECT_GE(ms, timeout - 1.0) << what;
    EXPECT_LE(ticks, timeout + kLateSlackTicks) << what;
}

// Spins (with short delays) until `condition` holds or `timeout_ms` passes.
inline bool eventually(const std::function<bool()>& condition, uint32_t timeout_ms = 5000) {
    Stopwatch watch;
    while (!condition()) {
        if (watch.ms() > timeout_ms) return false;
        kernel_task_delay(1);
    }
    return true;
}

// A kernel task that runs closures sent to it, one at a time, in order.
class Helper {
public:
    explicit Helper(const char* name = "helper", uint32_t priority = 16) {
        queue_ = kernel_queue_create_static(&queue_storage_, 8, sizeof(Job*), queue_buffer_);
        done_ = kernel_semaphore_create_static(&done_storage_, 8, 0);
        task_ = kernel_task_create_static(&task_storage_, name, priority, 4096, &Helper::main, this);
    }
    ~Helper() {
        post([this] { stopping_ = true; });
        kernel_task_wait_reaped(task_);
        kernel_semaphore_delete(done_);
        kernel_queue_delete(queue_);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    KernelTask* task() const { return task_; }

    // Runs `job` on the helper after `delay_ticks`; returns at once.
    void post(std::function<void()> job, uint32_t delay_ticks = 0) {
        auto* item = new Job{std::move(job), delay_ticks};
        kernel_queue_send(queue_, &item, KERNEL_WAIT_FOREVER);
    }
    // Posts `job`, which is expected to block, and returns once the helper is blocked inside it
    // (not merely still waiting for the job to arrive).
    bool post_blocking(std::function<void()> job) {
        entered_ = false;
        post([this, job = std::move(job)] {
            entered_ = true;
            job();
        });
        return eventually_blocked();
    }
    // Runs `job` on the helper and waits until it has returned.
    void run(std::function<void()> job) {
        post(std::move(job));
        wait_done();
    }
    // Waits until one more posted job has finished.
    bool wait_done(uint32_t timeout = 5000) { return kernel_semaphore_take(done_, timeout); }

private:
    bool eventually_blocked() {
        Stopwatch watch;
        while (!(entered_.load() && kernel_task_get_state(task_) == KernelTaskStateBlocked)) {
            if (watch.ms() > 5000) return false;
            kernel_task_delay(1);
        }
        return true;
    }

    struct Job {
        std::function<void()> work;
        uint32_t delay_ticks;
    };

    static void main(void* argument) {
        auto* self = static_cast<Helper*>(argument);
        while (!self->stopping_) {
            Job* job = nullptr;
            kernel_queue_receive(self->queue_, &job, KERNEL_WAIT_FOREVER);
            if (job->delay_ticks) kernel_task_delay(job->delay_ticks);
            job->work();
            delete job;
            kernel_semaphore_give(self->done_);
        }
    }

    KernelTaskStatic task_storage_{};
    KernelQueueStatic queue_storage_{};
    uint8_t queue_buffer_[8 * sizeof(Job*)]{};
    KernelSemaphoreStatic done_storage_{};
    KernelQueue* queue_ = nullptr;
    KernelSemaphore* done_ = nullptr;
    KernelTask* task_ = nullptr;
    bool stopping_ = false;
    std::atomic<bool> entered_{false};
};

// Runs `work` in interrupt context and waits for it.
inline void in_isr(const std::function<void()>& work, int irq = 7) {
    kernel_isr_call(
        irq, [](void* context) { (*static_cast<const std::function<void()>*>(context))(); },
        const_cast<std::function<void()>*>(&work));
}

} // namespace kernel_test
