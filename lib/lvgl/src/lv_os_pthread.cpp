/*
 * The host's operating-system seam: the toolkit's mutex over POSIX threads. An error-checking
 * mutex turns a second lock by its owner into a reported error instead of a silent deadlock.
 */

#include "lv_internal.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace {

pthread_mutex_t* handle_of(lv_mutex_t* mutex) { return static_cast<pthread_mutex_t*>(mutex->handle); }

lv_result_t result_of(int rc) { return rc == 0 ? LV_RESULT_OK : LV_RESULT_INVALID; }

}  // namespace

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    auto* m = static_cast<pthread_mutex_t*>(lv_malloc(sizeof(pthread_mutex_t)));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if(rc != 0) {
        lv_free(m);
        return LV_RESULT_INVALID;
    }
    mutex->handle = m;
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) { return result_of(pthread_mutex_lock(handle_of(mutex))); }

lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) { return result_of(pthread_mutex_trylock(handle_of(mutex))); }

lv_result_t lv_mutex_lock_timeout(lv_mutex_t* mutex, uint32_t timeout_ms) {
    /* The wall-clock deadline is what every sanitizer understands; a clock step can only make
     * one wait longer or shorter. */
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if(deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return result_of(pthread_mutex_timedlock(handle_of(mutex), &deadline));
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) { return result_of(pthread_mutex_unlock(handle_of(mutex))); }

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    pthread_mutex_t* m = handle_of(mutex);
    if(!m) return LV_RESULT_INVALID;
    pthread_mutex_destroy(m);
    lv_free(m);
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}
