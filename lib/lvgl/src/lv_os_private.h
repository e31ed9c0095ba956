#pragma once

/*
 * What the toolkit asks of the operating system: one kind of mutex. The host build implements it
 * over POSIX threads (lv_os_pthread.cpp); the device's OS layer replaces that file with one over
 * the runtime's mutexes. Internal to the toolkit.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A non-recursive mutex; `handle` belongs to the implementation. */
typedef struct {
    void* handle;
} lv_mutex_t;

lv_result_t lv_mutex_init(lv_mutex_t* mutex);
/* Waits as long as needed. Locking a mutex the caller holds already is a programming error. */
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
/* Takes the mutex only when it is free at once. */
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex);
/* Waits at most `timeout_ms`; LV_RESULT_INVALID when the mutex did not become free. */
lv_result_t lv_mutex_lock_timeout(lv_mutex_t* mutex, uint32_t timeout_ms);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);

#ifdef __cplusplus
}
#endif
