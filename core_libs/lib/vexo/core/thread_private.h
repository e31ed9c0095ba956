#pragma once

// Inside the runtime only: the thread record, shared by the thread's own files and its tests.

#include <core/string.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <atomic>
#include <mutex>

struct VexoThreadStdout {
    VexoThreadStdoutWriteCallback write_callback;
    VexoString* buffer; // the unfinished line
    void* context;
};

struct VexoThreadStdin {
    VexoThreadStdinReadCallback read_callback;
    VexoString* unread_buffer; // served before the callback
    void* context;
};

struct VexoThread {
    // First, so that the kernel's task handle and the record are the same pointer. The kernel
    // owns the stack (with a guard page), so the record keeps only its size.
    KernelTaskStatic task;
    // Written by the thread, its starter and the scrub loop; read by anyone.
    std::atomic<VexoThreadState> state;
    int32_t ret;
    VexoThreadCallback callback;
    void* context;
    VexoThreadStateCallback state_callback;
    void* state_context;
    // The pair changes from the thread itself while others signal it. A signal calls the pair
    // under `signal_lock`, so the thread cannot change it (and free what the context points to,
    // an event loop) while a signal is still inside the callback. Recursive: a callback may
    // signal its own thread or change its own callback.
    VexoThreadSignalCallback signal_callback;
    void* signal_context;
    std::recursive_mutex signal_lock;
    char* name;
    char* appid;
    VexoThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    VexoThreadStdout output;
    VexoThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
    // The storage has held a kernel task that may not be released yet; it must be before the
    // storage is used again (start) or freed.
    bool task_created;
};

namespace vexo {

// Thread-local pointer slot of the kernel task that holds its VexoThread*; slot 0 is for users.
constexpr uint32_t kThreadLocalSlot = 1;
// Notification word of the thread flags; 0 is the kernel's, 2 the event loop's.
constexpr uint32_t kThreadFlagsSlot = 1;

inline KernelTask* task_of(VexoThread* thread) {
    return reinterpret_cast<KernelTask*>(&thread->task);
}

// The record of a task, or nullptr for a kernel task without one.
VexoThread* thread_of_task(KernelTask* task);

// Moves the thread to `state` and runs its state callback in the calling thread.
void thread_set_state(VexoThread* thread, VexoThreadState state);

// The heap's per-thread accounting, as the thread body needs it.
void thread_heap_trace_begin(VexoThread* thread);
void thread_heap_trace_end(VexoThread* thread);
// Bytes a task still holds, 0 when it is not traced.
size_t thread_heap_balance(KernelTask* task);
// The hardware layer's heap-track mode: None 0, Main 1, Tree 2, All 3.
uint32_t thread_heap_track_mode();

} // namespace vexo
