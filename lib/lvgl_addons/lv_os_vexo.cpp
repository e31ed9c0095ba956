/*
 * The toolkit's operating-system layer on the runtime: its threads are runtime threads (so they
 * show in the thread list with their names and stacks), its mutexes runtime mutexes and its
 * thread synchronisation a pending flag plus thread flag 1 of the waiting thread.
 */

#include <lvgl.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <src/lv_os_watch.h>

#include <array>
#include <sched.h>

namespace {

constexpr uint32_t kSyncFlag = 1;

struct ThreadStart {
    void (*callback)(void*);
    void* user_data;
};

// How many times a waiter yields, watching for the signal, once its watch without yielding has
// ended empty and before it sleeps: about 50 µs on the host, longer than the drawing of a frame,
// so that a renderer on this processor gets to hand its layer back to a watching thread rather
// than to one that must be woken (which costs several times the drawing there); an idle waiter
// spends no more than that before it sleeps.
constexpr int kWatchYields = 256;

struct Sync {
    VexoThreadId waiting;
    bool pending;    // atomic: watched without the critical section
    int signal_cpu;  // atomic: the processor the last signal was given on
    lv_os::WatchBudget watch; // the waiter's alone
};

bool take_pending(Sync* s) {
    if (!__atomic_load_n(&s->pending, __ATOMIC_ACQUIRE)) return false;
    bool expected = true;
    return __atomic_compare_exchange_n(&s->pending, &expected, false, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

int32_t thread_body(void* context) {
    auto* start = static_cast<ThreadStart*>(context);
    start->callback(start->user_data);
    return 0;
}

VexoThreadPriority priority_of(lv_thread_prio_t prio) {
    static constexpr std::array<VexoThreadPriority, 5> kPriorities = {
        VexoThreadPriorityLowest, VexoThreadPriorityLow, VexoThreadPriorityNormal,
        VexoThreadPriorityHigh, VexoThreadPriorityHighest};
    const auto index = static_cast<size_t>(prio);
    vexo_check(index < kPriorities.size());
    return kPriorities[index];
}

class Critical {
public:
    Critical() : info_(__vexo_critical_enter()) {}
    ~Critical() { __vexo_critical_exit(info_); }
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

private:
    __VexoCriticalInfo info_;
};

void sleep_until_signalled(Sync* s) {
    {
        Critical critical;
        if (__atomic_load_n(&s->pending, __ATOMIC_ACQUIRE)) {
            __atomic_store_n(&s->pending, false, __ATOMIC_RELAXED);
            return;
        }
        s->waiting = vexo_thread_get_current_id();
    }
    vexo_thread_flags_wait(kSyncFlag, VexoFlagWaitAny, VexoWaitForever);
}

} // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    vexo_check(thread != nullptr && callback != nullptr);
    // The toolkit's threads run for the life of the system, so their start records do too.
    auto* start = static_cast<ThreadStart*>(lv_malloc_zeroed(sizeof(ThreadStart)));
    if (start == nullptr) {
        return LV_RESULT_INVALID;
    }
    start->callback = callback;
    start->user_data = user_data;
    VexoThread* vexo_thread = vexo_thread_alloc_ex(name, stack_size, thread_body, start);
    vexo_thread_set_priority(vexo_thread, priority_of(prio));
    vexo_thread_start(vexo_thread);
    thread->handle = vexo_thread;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    vexo_crash("VexoOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    mutex->handle = vexo_mutex_alloc(VexoMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    return vexo_mutex_acquire(static_cast<VexoMutex*>(mutex->handle), VexoWaitForever) == VexoStatusOk
               ? LV_RESULT_OK
               : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    return vexo_mutex_acquire(static_cast<VexoMutex*>(mutex->handle), 0) == VexoStatusOk ? LV_RESULT_OK
                                                                                        : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    return vexo_mutex_release(static_cast<VexoMutex*>(mutex->handle)) == VexoStatusOk ? LV_RESULT_OK
                                                                                     : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    if (mutex->handle == nullptr) {
        return LV_RESULT_INVALID;
    }
    vexo_mutex_free(static_cast<VexoMutex*>(mutex->handle));
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(lv_malloc_zeroed(sizeof(Sync)));
    if (s == nullptr) {
        return LV_RESULT_INVALID;
    }
    s->watch = lv_os::WatchBudget{};
    sync->handle = s;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(sync->handle);
    vexo_check(s != nullptr);
    // The renderer's hand-overs come microseconds apart, and waking a sleeping thread costs more
    // than the drawing of a small frame: watch the flag a little before sleeping.
    const uint64_t start = lv_os::watch_now_ns();
    if (lv_os::watch(s->watch, start, [s] { return take_pending(s); })) {
        return LV_RESULT_OK;
    }
    for (int i = 0; i < kWatchYields; i++) {
        if (take_pending(s)) {
            lv_os::learn(s->watch, lv_os::watch_now_ns() - start,
                         __atomic_load_n(&s->signal_cpu, __ATOMIC_RELAXED) == sched_getcpu());
            return LV_RESULT_OK;
        }
        vexo_thread_yield();
    }
    sleep_until_signalled(s);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(sync->handle);
    vexo_check(s != nullptr);
    VexoThreadId waiting;
    {
        Critical critical;
        waiting = s->waiting;
        s->waiting = nullptr;
        if (waiting == nullptr) {
            __atomic_store_n(&s->signal_cpu, sched_getcpu(), __ATOMIC_RELAXED);
            __atomic_store_n(&s->pending, true, __ATOMIC_RELEASE);
        }
    }
    if (waiting != nullptr) {
        vexo_thread_flags_set(waiting, kSyncFlag);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync) {
    return lv_thread_sync_signal(sync);
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    // Nothing waits on a synchronisation object the toolkit deletes, and its threads never end,
    // so the record simply stays.
    (void)sync;
    return LV_RESULT_OK;
}

} // extern "C"

lv_result_t lv_os::sync_wait_resting(lv_thread_sync_t* sync, RestBudget& budget) {
    auto* s = static_cast<Sync*>(sync->handle);
    vexo_check(s != nullptr);
    if (rest_watch(budget, [s] { return take_pending(s); }, [] { vexo_thread_yield(); })) {
        return LV_RESULT_OK;
    }
    sleep_until_signalled(s);
    return LV_RESULT_OK;
}
