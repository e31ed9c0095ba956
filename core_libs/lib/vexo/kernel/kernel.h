#pragma once

/*
 * Host kernel layer: the real-time kernel the runtime stands on, built over POSIX threads.
 *
 * It gives tasks, notifications, queues, semaphores, mutexes, event groups, stream buffers and
 * software timers the semantics a small RTOS kernel gives them, so the runtime above it
 * (vexo_thread_*, vexo_message_queue_* and friends) is written as it would be on the device.
 * Tasks really run in parallel: correctness comes from the locks inside each object, never from
 * priorities, which are stored and reported only.
 *
 * It deliberately does not allocate objects for its callers: every object is created inside
 * storage the caller provides (the `Kernel*Static` blobs), and the handle returned is the address
 * of that storage. Deleting an object runs its destructor; the caller frees the storage.
 *
 * Interrupts are simulated: one dispatcher thread runs posted handlers "in interrupt context"
 * while holding the global interrupt lock. Critical sections and interrupt masking take the same
 * lock, so a handler never runs inside one. Functions that may be called from interrupt context
 * say so; none of them blocks there. Blocking from interrupt context or inside a critical section
 * is a broken invariant and goes to the assert hook.
 *
 * Threads the kernel did not create (a library's, the test runner's main thread) are adopted on
 * their first kernel call and get a task record of their own, so every call works from them.
 *
 * Timeouts are in ticks of 1 ms; KERNEL_WAIT_FOREVER never times out; 0 never waits.
 * Plain C interface; no exception leaves it.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KERNEL_ALIGNED alignas(16)
extern "C" {
#else
#define KERNEL_ALIGNED _Alignas(16)
#endif

#define KERNEL_WAIT_FOREVER 0xFFFFFFFFu
#define KERNEL_TICK_HZ 1000u
#define KERNEL_MAX_PRIORITIES 32u
#define KERNEL_NOTIFY_SLOTS 3u
#define KERNEL_LOCAL_POINTERS 2u
#define KERNEL_TASK_NAME_MAX 32u
#define KERNEL_EVENT_GROUP_BITS_MASK 0x00FFFFFFu
#define KERNEL_TIMER_QUEUE_LENGTH 32u
#define KERNEL_IDLE_TASK_NAME "(-_-)"
#define KERNEL_TIMER_TASK_NAME "TimersSrv"
#define KERNEL_TIMER_TASK_PRIORITY 2u
#define KERNEL_IDLE_TASK_STACK 512u
#define KERNEL_TIMER_TASK_STACK 1024u
/* Priority reported for adopted threads until someone sets another. */
#define KERNEL_ADOPTED_TASK_PRIORITY 16u

/* Opaque handles. A handle is the address of the caller's static storage. */
typedef struct KernelTask KernelTask;
typedef struct KernelQueue KernelQueue;
typedef struct KernelSemaphore KernelSemaphore;
typedef struct KernelMutex KernelMutex;
typedef struct KernelEventGroup KernelEventGroup;
typedef struct KernelStreamBuffer KernelStreamBuffer;
typedef struct KernelTimer KernelTimer;

/* Storage blobs. Sizes are generous and checked by static_assert inside the kernel. */
typedef struct {
    KERNEL_ALIGNED uint8_t opaque[768];
} KernelTaskStatic;
typedef struct {
    KERNEL_ALIGNED uint8_t opaque[256];
} KernelQueueStatic;
typedef struct {
    KERNEL_ALIGNED uint8_t opaque[192];
} KernelSemaphoreStatic;
typedef struct {
    KERNEL_ALIGNED uint8_t opaque[192];
} KernelMutexStatic;
typedef struct {
    KERNEL_ALIGNED uint8_t opaque[192];
} KernelEventGroupStatic;
typedef struct {
    KERNEL_ALIGNED uint8_t opaque[256];
} KernelStreamBufferStatic;
typedef struct {
    KERNEL_ALIGNED uint8_t opaque[128];
} KernelTimerStatic;

/* ---------------------------------------------------------------------------------------------
 * Hooks and start-up
 */

/** Called for a broken invariant inside the kernel (wrong context, bad argument). Must not return;
 * the default prints the text and the place to standard error and aborts. */
typedef void (*KernelAssertHook)(const char* expression, const char* file, int line);
/** Called when a task touched the guard page below its stack (a stack overflow). Runs on the
 * faulting task's alternate signal stack; must not return. The default writes
 * "Stack overflow in task <name>" to standard error and exits with status 134. */
typedef void (*KernelStackOverflowHook)(KernelTask* task, const char* name);
/** Called by the idle task each time it wakes: about every 100 ms on the host once installed
 * (without one the idle task sleeps until a task ends). */
typedef void (*KernelIdleHook)(void);

typedef struct {
    KernelAssertHook assert_hook;
    KernelStackOverflowHook stack_overflow_hook;
    KernelIdleHook idle_hook;
} KernelHooks;

/** Installs hooks; NULL members keep the defaults. Any thread, any time. */
void kernel_set_hooks(const KernelHooks* hooks);

/** Prepares the kernel: tick origin, signal handlers for guard pages. Idempotent; called
 * implicitly by every other function. The tick starts at `KORVANE_TICK_START` from the
 * environment when that is set (hexadecimal or decimal), else at 0. */
void kernel_init(void);

/** Sets the tick value that the tick counts from (tests use 0xFFFF0000 to cross the wrap).
 * Only before the first call of kernel_get_tick or kernel_start (later: broken invariant). */
void kernel_set_tick_start(uint32_t start);

typedef enum {
    KernelSchedulerNotStarted = 0,
    KernelSchedulerRunning = 1,
    KernelSchedulerSuspended = 2,
} KernelSchedulerState;

/** Creates the idle and timer tasks and opens the start gate: tasks created before this call run
 * only from now on. Returns at once; call from a thread. Later calls do nothing. */
void kernel_start(void);
/** Blocks the caller until kernel_stop is called (the firmware's main thread sits here). */
void kernel_wait_for_stop(void);
/** Makes kernel_wait_for_stop return. Any thread. */
void kernel_stop(void);
/** NotStarted before kernel_start; Suspended for the thread that holds a scheduler suspension;
 * Running otherwise. Any context. */
KernelSchedulerState kernel_scheduler_state(void);
/** "Suspends the scheduler": takes one global recursive lock. On the host other tasks keep
 * running; code that relied on suspension for mutual exclusion with other suspenders gets it
 * from this lock. Thread context only; nests. */
void kernel_scheduler_suspend(void);
void kernel_scheduler_resume(void);

/* ---------------------------------------------------------------------------------------------
 * Tick and time
 */

/** Tick count: 1 ms per tick from the monotonic clock, wraps at 32 bits. Any context. */
uint32_t kernel_get_tick(void);
/** Microseconds since kernel_init on the monotonic clock, 64-bit. Any context. */
uint64_t kernel_get_time_us(void);
/** Total run time for CPU statistics: microseconds since kernel_start (wraps). */
uint32_t kernel_get_total_runtime(void);
/** For tests: drives the clock `ticks` ticks forward at once, as if that much time had passed in
 * an instant. The tick, the time and every deadline move together: delays and timeouts that the
 * jump passes end, timers due within it fire. Never moves the clock back. Any thread. */
void kernel_advance_ticks(uint32_t ticks);

/* ---------------------------------------------------------------------------------------------
 * Interrupt context, critical sections, interrupt mask
 */

typedef void (*KernelIsrHandler)(void* context);

/** Queues a handler to run on the interrupt dispatcher thread in interrupt context, with the
 * global interrupt lock held, tagged with `irq` (an interrupt number, reported by
 * kernel_isr_current_irq). Never blocks; any thread (the board-wire reader posts from here).
 * Handlers run one at a time in the order posted. */
void kernel_isr_post(int irq, KernelIsrHandler handler, void* context);
/** As kernel_isr_post, then waits until the handler has returned. Thread context only, not in a
 * critical section. */
void kernel_isr_call(int irq, KernelIsrHandler handler, void* context);
/** True on the dispatcher thread while a handler runs. */
bool kernel_in_isr(void);
/** The irq number of the running handler, or -1 outside interrupt context. */
int kernel_isr_current_irq(void);
/** Microseconds spent in handlers since kernel_init (wraps). */
uint32_t kernel_isr_get_time_total(void);

/** Nestable critical section of a thread: takes the global interrupt lock, so no handler runs
 * until the outermost exit. Thread context; must not block inside. */
void kernel_critical_enter(void);
void kernel_critical_exit(void);
/** Critical section inside a handler: nests on the lock the handler already holds. Returns the
 * value to give back to kernel_critical_exit_from_isr. */
uint32_t kernel_critical_enter_from_isr(void);
void kernel_critical_exit_from_isr(uint32_t saved);
/** Masks interrupts for the calling thread (the PRIMASK of the device): takes the global
 * interrupt lock and marks the thread masked. Returns the previous mask (1 masked, 0 not).
 * kernel_irq_restore(previous) undoes it. Any context. */
uint32_t kernel_irq_mask(void);
void kernel_irq_restore(uint32_t previous);
/** True when the calling thread has interrupts masked. */
bool kernel_irq_is_masked(void);
/** Nesting depth of the calling thread's critical sections (including masking), 0 when none. */
uint32_t kernel_critical_nesting(void);

/* ---------------------------------------------------------------------------------------------
 * Tasks
 */

typedef void (*KernelTaskFunction)(void* argument);

typedef enum {
    KernelTaskStateRunning = 0,
    KernelTaskStateReady = 1,
    KernelTaskStateBlocked = 2,
    KernelTaskStateSuspended = 3,
    KernelTaskStateDeleted = 4,
    KernelTaskStateInvalid = 5,
} KernelTaskState;

typedef enum {
    KernelNotifyNoAction = 0,
    KernelNotifySetBits = 1,
    KernelNotifyIncrement = 2,
    KernelNotifySetValueWithOverwrite = 3,
    KernelNotifySetValueWithoutOverwrite = 4,
} KernelNotifyAction;

/** Creates a task inside `storage`: `name` (copied, full length kept; the host thread shows at
 * most 15 characters), `priority` 0..31, a real stack of at least `stack_bytes` (mmap with a
 * guard page below, sized generously above the declared size because host frames are larger,
 * filled with a pattern for the watermark). The task runs `function(argument)` once the kernel
 * has started; returning from `function` deletes the task. Returns (KernelTask*)storage, or
 * NULL when the host cannot create the thread. Thread context. */
KernelTask* kernel_task_create_static(
    KernelTaskStatic* storage,
    const char* name,
    uint32_t priority,
    size_t stack_bytes,
    KernelTaskFunction function,
    void* argument);
/** Deletes a task; NULL deletes the caller (does not return). A task deleted by another while it
 * waits in the kernel (blocked, delayed, suspended, at the start gate) ends at once; one that
 * runs stops at its next kernel call. Its thread ends by unwinding its stack (pthread_exit), and
 * its stack is released by the idle task after the thread has ended, never before. The storage
 * may be reused only once the task is reaped: kernel_task_wait_reaped(task) waits for that.
 * Any thread. */
void kernel_task_delete(KernelTask* task);
/** Waits until a deleted (or returned) task's thread has ended and its stack is released, doing
 * the reaping itself when the idle task has not yet, so its storage may be freed. Not for
 * adopted tasks. Thread context. */
void kernel_task_wait_reaped(KernelTask* task);
/** Suspends a task (NULL: the caller, which blocks until resumed). Another task is suspended at
 * its next kernel call. */
void kernel_task_suspend(KernelTask* task);
/** Resumes a suspended task. Any context. */
void kernel_task_resume(KernelTask* task);
/** The calling task (adopting a foreign thread on first use, with the thread's host name and
 * KERNEL_ADOPTED_TASK_PRIORITY). In interrupt context: NULL. */
KernelTask* kernel_task_get_current(void);
/** True when `task` was adopted rather than created by kernel_task_create_static. */
bool kernel_task_is_adopted(const KernelTask* task);
const char* kernel_task_get_name(const KernelTask* task);
uint32_t kernel_task_get_priority(const KernelTask* task);
void kernel_task_set_priority(KernelTask* task, uint32_t priority);
/** Blocked while it waits in a kernel call, Suspended, Deleted once deleted (until reaped), Ready
 * while it waits for the start gate, Running otherwise: tasks run in parallel on the host. */
KernelTaskState kernel_task_get_state(const KernelTask* task);
/** Lowest address of the usable stack, its usable size, and bytes never touched (watermark).
 * Adopted tasks report 0 for all three. */
uintptr_t kernel_task_get_stack_base(const KernelTask* task);
size_t kernel_task_get_stack_size(const KernelTask* task);
size_t kernel_task_get_stack_high_water(const KernelTask* task);
/** CPU time the task's thread has used, in microseconds (wraps). */
uint32_t kernel_task_get_runtime_counter(const KernelTask* task);
/** The task whose guard page contains `address`, or NULL. Async-signal-safe. */
KernelTask* kernel_task_find_by_guard_address(const void* address);

/** Gives the processor to another task. Thread context. */
void kernel_task_yield(void);
/** Blocks for `ticks` ticks (0 yields). Thread context, not in a critical section. */
void kernel_task_delay(uint32_t ticks);
/** Blocks until *previous_wake + increment, then advances *previous_wake by increment. */
void kernel_task_delay_until(uint32_t* previous_wake, uint32_t increment);

/** Thread-local pointers, KERNEL_LOCAL_POINTERS per task. NULL task: the caller. */
void kernel_task_set_local(KernelTask* task, uint32_t index, void* value);
void* kernel_task_get_local(KernelTask* task, uint32_t index);

/** Notifies slot `slot` of `task` with `action`. Returns false only for
 * SetValueWithoutOverwrite when a notification is already pending. `previous` (optional)
 * receives the value before the change. Any context, never blocks. */
bool kernel_task_notify(
    KernelTask* task,
    uint32_t slot,
    uint32_t value,
    KernelNotifyAction action,
    uint32_t* previous);
/** Waits on the caller's slot: clears `clear_on_entry` bits first (unless a notification is
 * already pending), waits up to `timeout` for a notification, stores the value in `value`
 * (optional), then clears `clear_on_exit` bits. True when a notification was received.
 * Thread context. */
bool kernel_task_notify_wait(
    uint32_t slot,
    uint32_t clear_on_entry,
    uint32_t clear_on_exit,
    uint32_t* value,
    uint32_t timeout);
/** Counting-semaphore style wait: waits until the slot's value is non-zero, then returns it and
 * either zeroes it (`clear`) or decrements it. Returns 0 on timeout. Thread context. */
uint32_t kernel_task_notify_take(uint32_t slot, bool clear, uint32_t timeout);
/** Clears the pending state of a slot; returns whether one was pending. */
bool kernel_task_notify_state_clear(KernelTask* task, uint32_t slot);
/** Clears bits of a slot's value; returns the value before. */
uint32_t kernel_task_notify_value_clear(KernelTask* task, uint32_t slot, uint32_t bits);

/** Task list snapshot for statistics. */
typedef struct {
    KernelTask* task;
    const char* name; /* valid while the task exists */
    uint32_t priority;
    KernelTaskState state;
    uintptr_t stack_base;
    size_t stack_size;
    size_t stack_high_water;
    uint32_t runtime_counter;
} KernelTaskStatus;

/** Number of tasks the kernel knows (created, adopted, not yet reaped). */
size_t kernel_task_count(void);
/** Fills up to `capacity` entries; returns how many were written; `total_runtime` (optional)
 * receives kernel_get_total_runtime at the same moment. Thread context. */
size_t kernel_task_snapshot(KernelTaskStatus* statuses, size_t capacity, uint32_t* total_runtime);

/* ---------------------------------------------------------------------------------------------
 * Queues: FIFO of fixed-size items, copied in and out. `storage` holds count * item_size bytes.
 * From interrupt context `timeout` must be 0. Blocked tasks are served in the order they began
 * to wait: an item goes straight to the first waiting receiver (waiting peekers get a copy on
 * the way), a free slot to the first waiting sender.
 */

KernelQueue* kernel_queue_create_static(
    KernelQueueStatic* storage, size_t count, size_t item_size, uint8_t* buffer);
void kernel_queue_delete(KernelQueue* queue);
bool kernel_queue_send(KernelQueue* queue, const void* item, uint32_t timeout);
bool kernel_queue_send_front(KernelQueue* queue, const void* item, uint32_t timeout);
bool kernel_queue_receive(KernelQueue* queue, void* item, uint32_t timeout);
bool kernel_queue_peek(KernelQueue* queue, void* item, uint32_t timeout);
size_t kernel_queue_count(const KernelQueue* queue);
size_t kernel_queue_spaces(const KernelQueue* queue);
/** Drops every item; waiting senders may proceed. Thread context. */
void kernel_queue_reset(KernelQueue* queue);

/* ---------------------------------------------------------------------------------------------
 * Semaphores: counting, or binary with max_count 1. A give goes straight to the task that has
 * waited longest.
 */

KernelSemaphore* kernel_semaphore_create_static(
    KernelSemaphoreStatic* storage, uint32_t max_count, uint32_t initial_count);
void kernel_semaphore_delete(KernelSemaphore* semaphore);
/** From interrupt context timeout must be 0. */
bool kernel_semaphore_take(KernelSemaphore* semaphore, uint32_t timeout);
/** False when already at max_count. Any context. */
bool kernel_semaphore_give(KernelSemaphore* semaphore);
uint32_t kernel_semaphore_get_count(const KernelSemaphore* semaphore);
uint32_t kernel_semaphore_get_max_count(const KernelSemaphore* semaphore);

/* ---------------------------------------------------------------------------------------------
 * Mutexes: owner known; a recursive mutex counts its holder's nesting. Thread context only.
 * The last give passes ownership straight to the task that has waited longest. No priority
 * inheritance: priorities do not schedule on the host.
 */

KernelMutex* kernel_mutex_create_static(KernelMutexStatic* storage, bool recursive);
void kernel_mutex_delete(KernelMutex* mutex);
bool kernel_mutex_take(KernelMutex* mutex, uint32_t timeout);
/** False when the caller does not hold it. */
bool kernel_mutex_give(KernelMutex* mutex);
/** The holder or NULL. Any context. */
KernelTask* kernel_mutex_get_owner(const KernelMutex* mutex);

/* ---------------------------------------------------------------------------------------------
 * Event groups: 24 usable bits; bits above are a broken invariant.
 */

KernelEventGroup* kernel_event_group_create_static(KernelEventGroupStatic* storage);
void kernel_event_group_delete(KernelEventGroup* group);
/** Sets bits, wakes every waiter whose condition is now met (each waiter sees the bits as they
 * were when its condition was met, before any clear-on-exit). Returns the bits after setting
 * (minus bits cleared on exit by woken waiters). Thread context. */
uint32_t kernel_event_group_set_bits(KernelEventGroup* group, uint32_t bits);
/** Returns the bits before clearing. Thread context. */
uint32_t kernel_event_group_clear_bits(KernelEventGroup* group, uint32_t bits);
/** Any context. */
uint32_t kernel_event_group_get_bits(const KernelEventGroup* group);
/** Waits for any (or all) of `bits`; clears them on success when `clear_on_exit`. Returns the
 * bits at the moment the condition was met, or the current bits on timeout (the caller tests
 * the condition). Thread context. */
uint32_t kernel_event_group_wait_bits(
    KernelEventGroup* group, uint32_t bits, bool clear_on_exit, bool wait_all, uint32_t timeout);

/* ---------------------------------------------------------------------------------------------
 * Stream buffers: one writer and one reader at a time. `buffer` holds size + 1 bytes, of which
 * `size` are usable. A blocked reader wakes when `trigger_level` bytes are present (0 counts
 * as 1) or its timeout ends. From interrupt context nothing waits.
 */

KernelStreamBuffer* kernel_stream_buffer_create_static(
    KernelStreamBufferStatic* storage, size_t size, size_t trigger_level, uint8_t* buffer);
void kernel_stream_buffer_delete(KernelStreamBuffer* stream);
/** Writes as much as fits, waiting up to `timeout` for room for all of it. Returns bytes
 * written. */
size_t kernel_stream_buffer_send(
    KernelStreamBuffer* stream, const void* data, size_t length, uint32_t timeout);
/** Reads up to `length` bytes, waiting up to `timeout` for the trigger level (returns what is
 * there when the wait ends). Returns bytes read, 0 on timeout. */
size_t kernel_stream_buffer_receive(
    KernelStreamBuffer* stream, void* data, size_t length, uint32_t timeout);
size_t kernel_stream_buffer_bytes_available(const KernelStreamBuffer* stream);
size_t kernel_stream_buffer_spaces_available(const KernelStreamBuffer* stream);
/** Empties the buffer; refused (false) while a task is blocked on it. */
bool kernel_stream_buffer_reset(KernelStreamBuffer* stream);
void kernel_stream_buffer_set_trigger_level(KernelStreamBuffer* stream, size_t trigger_level);

/* ---------------------------------------------------------------------------------------------
 * Software timers: callbacks run one at a time on the timer task "TimersSrv" (priority 2). Every
 * command goes through the timer task's command queue of 32, waiting up to `timeout` for room;
 * false when it could not be queued. From interrupt context `timeout` must be 0.
 */

typedef void (*KernelTimerCallback)(KernelTimer* timer);
typedef void (*KernelPendedFunction)(void* parameter1, uint32_t parameter2);

/** `period` in ticks, not 0. Created stopped. */
KernelTimer* kernel_timer_create_static(
    KernelTimerStatic* storage,
    const char* name,
    uint32_t period,
    bool auto_reload,
    void* id,
    KernelTimerCallback callback);
void* kernel_timer_get_id(const KernelTimer* timer);
/** (Re)starts the timer with its period counted from the moment the command is issued. */
bool kernel_timer_start(KernelTimer* timer, uint32_t timeout);
bool kernel_timer_stop(KernelTimer* timer, uint32_t timeout);
/** Sets a new period (not 0) and starts the timer. */
bool kernel_timer_change_period(KernelTimer* timer, uint32_t period, uint32_t timeout);
/** Queues deletion; once the timer task has run the command, no callback of this timer runs
 * again and the storage may be freed (a pended function queued after it marks that moment). */
bool kernel_timer_delete(KernelTimer* timer, uint32_t timeout);
/** Reflects the commands the timer task has run, not those still queued. Any context. */
bool kernel_timer_is_active(const KernelTimer* timer);
uint32_t kernel_timer_get_period(const KernelTimer* timer);
/** Runs `function(parameter1, parameter2)` on the timer task after every command queued before
 * it. False when it could not be queued. Any context (timeout 0 in interrupt context). */
bool kernel_timer_pend_function_call(
    KernelPendedFunction function, void* parameter1, uint32_t parameter2, uint32_t timeout);

#ifdef __cplusplus
}
#endif
