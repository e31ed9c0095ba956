// Simulated interrupts: one dispatcher thread runs posted handlers in interrupt context while it
// holds the global interrupt lock. Critical sections and interrupt masking take the same lock,
// so a handler never runs inside one.

#include "kernel_private.h"

#include <array>
#include <thread>

namespace kernel {

constinit thread_local ThreadState t_thread{nullptr, 0, 0, -1, false, false};

namespace {

// Posting must never wait for a handler, so pending interrupts sit in a fixed ring; a ring this
// deep only fills when the dispatcher is stuck, which is a broken invariant.
constexpr size_t kPendingCapacity = 4096;

struct Completion {
    TaskRecord* caller;
    bool done;
};

struct Pending {
    int irq;
    KernelIsrHandler handler;
    void* context;
    Completion* completion;
};

struct Dispatcher {
    Mutex interrupt_lock;

    Mutex queue_mutex;
    CondVar queue_cond;
    std::array<Pending, kPendingCapacity> ring{};
    size_t head = 0;
    size_t count = 0;
    bool thread_started = false;

    std::atomic<uint64_t> isr_time_us{0};
};

Dispatcher& dispatcher() {
    static Dispatcher* instance = new Dispatcher();
    return *instance;
}

void run_handler(Dispatcher& d, const Pending& pending) {
    d.interrupt_lock.lock();
    t_thread.in_isr = true;
    t_thread.irq = pending.irq;
    t_thread.critical_nesting = 0;
    int64_t began = monotonic_ns();
    pending.handler(pending.context);
    d.isr_time_us.fetch_add(static_cast<uint64_t>((monotonic_ns() - began) / 1000),
                            std::memory_order_relaxed);
    KERNEL_ASSERT(t_thread.critical_nesting == 0 && !t_thread.masked);
    t_thread.in_isr = false;
    t_thread.irq = -1;
    d.interrupt_lock.unlock();
    if (Completion* completion = pending.completion) {
        TaskRecord* caller = completion->caller;
        LockGuard guard(caller->mutex);
        completion->done = true;
        caller->cond.signal();
    }
}

void dispatcher_loop() {
    pthread_setname_np(pthread_self(), "isr-dispatch");
    Dispatcher& d = dispatcher();
    for (;;) {
        Pending pending;
        {
            LockGuard guard(d.queue_mutex);
            while (d.count == 0) d.queue_cond.wait(d.queue_mutex);
            pending = d.ring[d.head];
            d.head = (d.head + 1) % kPendingCapacity;
            --d.count;
        }
        run_handler(d, pending);
    }
}

void post(int irq, KernelIsrHandler handler, void* context, Completion* completion) {
    ensure_init();
    KERNEL_ASSERT(handler != nullptr);
    Dispatcher& d = dispatcher();
    LockGuard guard(d.queue_mutex);
    if (!d.thread_started) {
        std::thread(dispatcher_loop).detach();
        d.thread_started = true;
    }
    KERNEL_ASSERT(d.count < kPendingCapacity);
    d.ring[(d.head + d.count) % kPendingCapacity] = Pending{irq, handler, context, completion};
    ++d.count;
    d.queue_cond.signal();
}

} // namespace

} // namespace kernel

using namespace kernel;

extern "C" {

void kernel_isr_post(int irq, KernelIsrHandler handler, void* context) {
    post(irq, handler, context, nullptr);
}

void kernel_isr_call(int irq, KernelIsrHandler handler, void* context) {
    TaskRecord* self = task_for_blocking();
    Completion completion{self, false};
    post(irq, handler, context, &completion);
    // The handler may use the caller's stack, so not even a deletion ends this wait early.
    LockGuard guard(self->mutex);
    wait_on_task(self, kNoDeadline, false, [&] { return completion.done; });
}

bool kernel_in_isr(void) {
    return t_thread.in_isr;
}

int kernel_isr_current_irq(void) {
    return t_thread.in_isr ? t_thread.irq : -1;
}

uint32_t kernel_isr_get_time_total(void) {
    return static_cast<uint32_t>(dispatcher().isr_time_us.load(std::memory_order_relaxed));
}

void kernel_critical_enter(void) {
    if (t_thread.critical_nesting++ == 0 && !t_thread.in_isr) {
        ensure_init();
        dispatcher().interrupt_lock.lock();
    }
}

void kernel_critical_exit(void) {
    KERNEL_ASSERT(t_thread.critical_nesting > 0);
    if (--t_thread.critical_nesting == 0 && !t_thread.in_isr) dispatcher().interrupt_lock.unlock();
}

uint32_t kernel_critical_enter_from_isr(void) {
    uint32_t saved = t_thread.critical_nesting;
    kernel_critical_enter();
    return saved;
}

void kernel_critical_exit_from_isr(uint32_t saved) {
    KERNEL_ASSERT(t_thread.critical_nesting == saved + 1);
    kernel_critical_exit();
}

uint32_t kernel_irq_mask(void) {
    if (t_thread.masked) return 1;
    kernel_critical_enter();
    t_thread.masked = true;
    return 0;
}

void kernel_irq_restore(uint32_t previous) {
    if (previous != 0 || !t_thread.masked) return;
    t_thread.masked = false;
    kernel_critical_exit();
}

bool kernel_irq_is_masked(void) {
    return t_thread.masked;
}

uint32_t kernel_critical_nesting(void) {
    return t_thread.critical_nesting;
}

} // extern "C"
