#pragma once

/*
 * Threads: a kernel task with a name, an application id, a state machine with a state callback,
 * a signal callback, thread flags and a standard output and input of its own.
 *
 * A `VexoThread` is created stopped by its owner (the thread that calls an _alloc function),
 * configured while stopped, then started. When its body returns, the thread flushes its output,
 * moves to Stopping and hands itself to the scrub queue; the scrub loop (`vexo_thread_scrub`, run
 * by "Init") deletes the kernel task and moves it to Stopped, after which it may be started again
 * or freed. A thread never retires itself.
 *
 * Its `VexoThreadId` is the kernel task handle; for a thread made here it is the same pointer as
 * the `VexoThread*`. Kernel tasks without a `VexoThread` (the idle and timer tasks, adopted host
 * threads) still have an id.
 *
 * Application ids: a new thread takes the id of the thread that creates it; "driver" when it is
 * created before the kernel starts, "unknown" when its creator is a kernel task without a
 * `VexoThread`. Queries answer "system" for interrupts and tasks without a `VexoThread`.
 *
 * Misuse (NULL thread, setters outside Stopped, bad sizes or priorities, joining oneself or a
 * service) stops the system through the crash routine.
 */

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoThread VexoThread;
/** The kernel task handle. */
typedef void* VexoThreadId;

typedef enum {
    VexoThreadStateStopped = 0,
    VexoThreadStateStopping = 1,
    VexoThreadStateStarting = 2,
    VexoThreadStateRunning = 3,
} VexoThreadState;

/** Any value 0..31 is accepted; these are the named ones. */
typedef enum {
    VexoThreadPriorityIdle = 0,
    VexoThreadPriorityInit = 4,
    VexoThreadPriorityLowest = 14,
    VexoThreadPriorityLow = 15,
    VexoThreadPriorityNormal = 16,
    VexoThreadPriorityHigh = 17,
    VexoThreadPriorityHighest = 18,
    VexoThreadPriorityIsr = 31,
} VexoThreadPriority;

/** Values passed to a signal callback. */
typedef enum {
    VexoSignalExit = 0,
    VexoSignalAboutToExit = 1,
    VexoSignalCustom = 100,
} VexoSignal;

/** The thread body; its result is the thread's return code. */
typedef int32_t (*VexoThreadCallback)(void* context);
typedef void (*VexoThreadStateCallback)(VexoThread* thread, VexoThreadState state, void* context);
/** Returns true when the signal was handled. */
typedef bool (*VexoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*VexoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
/** Returns the bytes read into `buffer`, at most `size`, waiting up to `timeout`. */
typedef size_t (*VexoThreadStdinReadCallback)(
    char* buffer, size_t size, VexoWait timeout, void* context);

/* ---------------------------------------------------------------------------------------------
 * Creation and destruction. Thread context (they allocate).
 */

/** A stopped thread: no name, no body, no stack size, priority Normal, the application id of
 * the creator. The caller owns it. */
VexoThread* vexo_thread_alloc(void);
/** vexo_thread_alloc, then name (copied), stack size in bytes, body and its context. */
VexoThread* vexo_thread_alloc_ex(
    const char* name, size_t stack_size, VexoThreadCallback callback, void* context);
/** A service thread: its record is never freed, it can be neither freed nor joined, and its
 * body must never return ("Service threads MUST NOT return"). */
VexoThread* vexo_thread_alloc_service(
    const char* name, size_t stack_size, VexoThreadCallback callback, void* context);
/** Frees a stopped, non-service thread with its name, application id and buffers. Waits until
 * the kernel has released the thread's last task, if it had one. */
void vexo_thread_free(VexoThread* thread);

/* ---------------------------------------------------------------------------------------------
 * Configuration: only while the thread is Stopped (crash otherwise).
 */

/** Copies `name`; NULL clears it. */
void vexo_thread_set_name(VexoThread* thread, const char* name);
/** Copies `appid`; NULL clears it. */
void vexo_thread_set_appid(VexoThread* thread, const char* appid);
/** Bytes of stack: non-zero, a multiple of 4, at most 262140. Not for a service thread. */
void vexo_thread_set_stack_size(VexoThread* thread, size_t stack_size);
void vexo_thread_set_callback(VexoThread* thread, VexoThreadCallback callback);
void vexo_thread_set_context(VexoThread* thread, void* context);
/** 0..31; takes effect at the next start. */
void vexo_thread_set_priority(VexoThread* thread, VexoThreadPriority priority);
/** Called on every state change, in the thread that makes the change: Starting in the starter,
 * Running and Stopping in the thread itself, Stopped in the scrub loop ("Init"), where it may
 * free the thread. */
void vexo_thread_set_state_callback(VexoThread* thread, VexoThreadStateCallback callback);
void vexo_thread_set_state_context(VexoThread* thread, void* context);
/** Counts the thread's heap balance while its body runs and logs it when the body returns. */
void vexo_thread_enable_heap_trace(VexoThread* thread);
void vexo_thread_disable_heap_trace(VexoThread* thread);
/** Allowed while Stopped or from the thread itself (an event loop installs itself so). Waits
 * while another thread's signal is inside the callback, so once it returns no signal reaches the
 * old callback or its context any more. */
void vexo_thread_set_signal_callback(
    VexoThread* thread, VexoThreadSignalCallback callback, void* context);

/* ---------------------------------------------------------------------------------------------
 * Queries.
 */

/** Any thread; the state is read without a lock and may change right after. */
VexoThreadState vexo_thread_get_state(VexoThread* thread);
/** The body's result; only while Stopped. */
int32_t vexo_thread_get_return_code(VexoThread* thread);
VexoThreadId vexo_thread_get_id(VexoThread* thread);
VexoThreadSignalCallback vexo_thread_get_signal_callback(VexoThread* thread);
/** The calling thread's record; NULL for kernel tasks without one and in an interrupt. */
VexoThread* vexo_thread_get_current(void);
/** The calling task, also a kernel task; NULL in an interrupt. */
VexoThreadId vexo_thread_get_current_id(void);
VexoThreadPriority vexo_thread_get_current_priority(void);

/** Task name; NULL in an interrupt or for a NULL id. Valid while the task exists. */
const char* vexo_thread_get_name(VexoThreadId thread_id);
/** Application id; "system" in an interrupt, for a NULL id and for a task without a
 * `VexoThread`. Valid until the thread is reconfigured or freed. */
const char* vexo_thread_get_appid(VexoThreadId thread_id);
/** Stack bytes never used (the watermark); 0 in an interrupt or for a NULL id. */
uint32_t vexo_thread_get_stack_space(VexoThreadId thread_id);
/** Suspends a task (the caller blocks until resumed). Crash on NULL. */
void vexo_thread_suspend(VexoThreadId thread_id);
/** The task's thread-local pointer; only index 0 is for users (slot 1 is the runtime's). */
void* vexo_thread_local_storage_pointer_get(VexoThreadId thread_id, uint32_t index);
void vexo_thread_local_storage_pointer_set(VexoThreadId thread_id, uint32_t index, void* value);

/* ---------------------------------------------------------------------------------------------
 * Control.
 */

/** Starts a stopped thread that has a body and a stack size; Starting at once, Running when its
 * body begins. Thread context. */
void vexo_thread_start(VexoThread* thread);
/** Waits until the thread is Stopped, polling every 2 ticks; returns true. Crash for NULL, a
 * service thread or the calling thread itself. Thread context. */
bool vexo_thread_join(VexoThread* thread);
/** Sets the calling task's priority at once (0..31). */
void vexo_thread_set_current_priority(VexoThreadPriority priority);
/** Gives the processor to another ready task. Crash in an interrupt. */
void vexo_thread_yield(void);
/** Calls the thread's signal callback in the calling thread, with the thread's signal context,
 * and returns its answer; false when it has none. Crash on NULL. The callback runs under the
 * thread's signal lock (the thread cannot swap it meanwhile), so it must not wait for the
 * signalled thread. */
bool vexo_thread_signal(VexoThread* thread, uint32_t signal, void* arg);

/* ---------------------------------------------------------------------------------------------
 * Thread flags: a 31-bit word per task (bits 0..30).
 */

/** ORs `flags` into the task's word; returns the word after the change. Thread or interrupt.
 * `VexoFlagErrorParameter` for a NULL id or bit 31 in `flags` (nothing changes). */
uint32_t vexo_thread_flags_set(VexoThreadId thread_id, uint32_t flags);
/** Waits on the calling task's word for any (`VexoFlagWaitAny`) or all (`VexoFlagWaitAll`) of
 * `flags`, up to `timeout` ticks, and clears them once the condition is met unless
 * `VexoFlagNoClear` is given; bits of a wait that is not met stay set. Returns the word as it
 * was when the condition was met; `VexoFlagErrorResource` when not met and `timeout` is 0,
 * `VexoFlagErrorTimeout` when the time ran out, `VexoFlagErrorISR` in an interrupt,
 * `VexoFlagErrorParameter` for bit 31 in `flags`. */
uint32_t vexo_thread_flags_wait(uint32_t flags, uint32_t options, VexoWait timeout);

/* ---------------------------------------------------------------------------------------------
 * Standard output and input of the calling thread (crash when it has no `VexoThread`).
 * Output is assembled line by line so that sinks receive whole lines, each in one write.
 */

/** Buffers `data` until a line ends, then hands the line to the sink; NULL or 0 bytes flush.
 * Returns `size` (0 for a flush). */
size_t vexo_thread_stdout_write(const char* data, size_t size);
/** Hands an unfinished line to the sink; returns 0. */
int32_t vexo_thread_stdout_flush(void);
/** Flushes, then sends the output to `callback` (NULL: the log handlers, raw). */
void vexo_thread_set_stdout_callback(VexoThreadStdoutWriteCallback callback, void* context);
void vexo_thread_set_stdin_callback(VexoThreadStdinReadCallback callback, void* context);
/** Reads up to `size` bytes, waiting up to `timeout` in the input callback; 0 when the thread
 * has no input. */
size_t vexo_thread_stdin_read(char* buffer, size_t size, VexoWait timeout);

/* ---------------------------------------------------------------------------------------------
 * Retirement.
 */

/** Creates the scrub queue (8 thread pointers). Runtime initialisation calls it once, before the
 * kernel starts and before any thread ends. */
void vexo_thread_scrub_init(void);
/** Retires finished threads for ever: deletes each one's kernel task and moves it to Stopped,
 * running its state callback here. Run by "Init"; never returns. */
void vexo_thread_scrub(void);

#ifdef __cplusplus
}
#endif
