#pragma once

/*
 * The operating-system layer: threads, mutexes and thread synchronisation, and the toolkit's
 * global lock built on them. Each record holds a handle the implementation owns. The host build
 * implements the layer over POSIX threads (lv_os_pthread.cpp); the device's OS layer replaces that
 * one file. Any thread may call these.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

typedef struct {
    void* handle;
} lv_thread_t;

/* A mutex that is not recursive: locking it again from the thread that holds it is an error. */
typedef struct {
    void* handle;
} lv_mutex_t;

/* A one-waiter signal: a signal given before the wait is kept, so the next wait returns at once. */
typedef struct {
    void* handle;
} lv_thread_sync_t;

/*
 * Starts a thread named `name` that runs callback(user_data), with at least `stack_size` bytes of
 * stack. LV_RESULT_INVALID when it cannot be started.
 */
lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data);
/* Waits until the thread's callback has returned and frees the record. */
lv_result_t lv_thread_delete(lv_thread_t* thread);

lv_result_t lv_mutex_init(lv_mutex_t* mutex);
/* Waits as long as needed. */
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
/* Takes the mutex only when it is free at once. */
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
/* Waits for a signal (one given earlier counts) and consumes it. */
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

/* The toolkit's global lock; not recursive. lv_timer_handler() takes it itself. */
void lv_lock(void);
/* Takes the lock only if it is free at once: LV_RESULT_OK when taken. */
lv_result_t lv_lock_isr(void);
/*
 * Takes the lock, waiting at most `timeout_ms` milliseconds (by the toolkit's tick, trying again
 * every millisecond): LV_RESULT_OK when taken. Not in LVGL's API: the firmware's addition for
 * threads that drop work rather than wait for the GUI.
 */
lv_result_t lv_lock_timeout(uint32_t timeout_ms);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif
