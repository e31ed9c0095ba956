/*
 * The host's operating-system layer over POSIX threads. Mutexes check errors, so a second lock by
 * the owner is reported instead of a silent deadlock. A thread waiting on a synchronisation object
 * watches for the signal briefly before it sleeps: the renderer's hand-overs take microseconds,
 * and a sleeping thread takes far longer to wake.
 */

#include "lv_internal.h"
#include "lv_os_watch.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace {

struct Thread {
    pthread_t id;
    void (*callback)(void*);
    void* user_data;
    char name[16];
};

struct Sync {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool pending;  /* atomic: read while spinning without the mutex */
    bool sleeping; /* atomic: a waiter is (about to be) in pthread_cond_wait */
    int signal_cpu; /* atomic: the processor the last signal was given on */
    lv_os::WatchBudget watch;
};

lv_result_t result_of(int rc) { return rc == 0 ? LV_RESULT_OK : LV_RESULT_INVALID; }

void* thread_main(void* arg) {
    auto* t = static_cast<Thread*>(arg);
    pthread_setname_np(pthread_self(), t->name);
    t->callback(t->user_data);
    return nullptr;
}

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

constexpr uint64_t kSpinNs = 50000;

/* Consumes a pending signal without blocking; true when there was one. */
bool take_pending(Sync* s) {
    if(!__atomic_load_n(&s->pending, __ATOMIC_ACQUIRE)) return false;
    bool expected = true;
    return __atomic_compare_exchange_n(&s->pending, &expected, false, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE);
}

}  // namespace

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    LV_UNUSED(prio);
    auto* t = static_cast<Thread*>(lv_malloc_zeroed(sizeof(Thread)));
    if(!t) return LV_RESULT_INVALID;
    t->callback = callback;
    t->user_data = user_data;
    std::snprintf(t->name, sizeof(t->name), "%s", name ? name : "lvgl");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    /* Host frames (sanitizer builds above all) are larger than the device's: the declared size
     * with room to spare. */
    size_t stack = stack_size * 16;
    if(stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = static_cast<size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, stack);
    const int rc = pthread_create(&t->id, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if(rc != 0) {
        lv_free(t);
        return LV_RESULT_INVALID;
    }
    thread->handle = t;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    auto* t = static_cast<Thread*>(thread->handle);
    if(!t) return LV_RESULT_INVALID;
    const int rc = pthread_join(t->id, nullptr);
    lv_free(t);
    thread->handle = nullptr;
    return result_of(rc);
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    auto* m = static_cast<pthread_mutex_t*>(lv_malloc(sizeof(pthread_mutex_t)));
    if(!m) return LV_RESULT_INVALID;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if(rc != 0) {
        lv_free(m);
        return LV_RESULT_INVALID;
    }
    mutex->handle = m;
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    return result_of(pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex->handle)));
}

lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    return result_of(pthread_mutex_trylock(static_cast<pthread_mutex_t*>(mutex->handle)));
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    return result_of(pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex->handle)));
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    auto* m = static_cast<pthread_mutex_t*>(mutex->handle);
    if(!m) return LV_RESULT_INVALID;
    pthread_mutex_destroy(m);
    lv_free(m);
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(lv_malloc_zeroed(sizeof(Sync)));
    if(!s) return LV_RESULT_INVALID;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_cond_init(&s->cond, nullptr);
    s->watch = lv_os::WatchBudget{};
    sync->handle = s;
    return LV_RESULT_OK;
}

namespace {

void sleep_until_signalled(Sync* s) {
    pthread_mutex_lock(&s->mutex);
    /* Sleeping is announced before the last look at the signal; the signaller looks at it after
     * raising the signal: one of the two sees the other. */
    __atomic_store_n(&s->sleeping, true, __ATOMIC_SEQ_CST);
    while(!take_pending(s)) pthread_cond_wait(&s->cond, &s->mutex);
    __atomic_store_n(&s->sleeping, false, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&s->mutex);
}

}  // namespace

lv_result_t lv_os::sync_wait_resting(lv_thread_sync_t* sync, RestBudget& budget) {
    auto* s = static_cast<Sync*>(sync->handle);
    if(!s) return LV_RESULT_INVALID;
    if(rest_watch(budget, [s] { return take_pending(s); }, [] { sched_yield(); })) return LV_RESULT_OK;
    sleep_until_signalled(s);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(sync->handle);
    if(!s) return LV_RESULT_INVALID;
    const uint64_t start = now_ns();
    if(lv_os::watch(s->watch, start, [s] { return take_pending(s); })) return LV_RESULT_OK;
    /* Then a while yielding, which lets a signaller on this processor run, before sleeping. */
    while(now_ns() - start < kSpinNs) {
        for(int i = 0; i < 64; i++) {
            if(take_pending(s)) {
                const bool same_cpu = __atomic_load_n(&s->signal_cpu, __ATOMIC_RELAXED) == sched_getcpu();
                lv_os::learn(s->watch, now_ns() - start, same_cpu);
                return LV_RESULT_OK;
            }
        }
        sched_yield();
    }
    sleep_until_signalled(s);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(sync->handle);
    if(!s) return LV_RESULT_INVALID;
    __atomic_store_n(&s->signal_cpu, sched_getcpu(), __ATOMIC_RELAXED);
    __atomic_store_n(&s->pending, true, __ATOMIC_SEQ_CST);
    if(__atomic_load_n(&s->sleeping, __ATOMIC_SEQ_CST)) {
        pthread_mutex_lock(&s->mutex);
        pthread_cond_signal(&s->cond);
        pthread_mutex_unlock(&s->mutex);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync) { return lv_thread_sync_signal(sync); }

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(sync->handle);
    if(!s) return LV_RESULT_INVALID;
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    lv_free(s);
    sync->handle = nullptr;
    return LV_RESULT_OK;
}
