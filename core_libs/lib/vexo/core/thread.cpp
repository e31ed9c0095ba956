// Thread records: creation, configuration and queries.

#include <core/thread.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/object_private.h>
#include <core/string.h>
#include <core/thread_private.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kMaxStackSize = 262140; // 65535 words of 4 bytes
constexpr uint32_t kMaxPriority = KERNEL_MAX_PRIORITIES - 1;
constexpr uint32_t kHeapTrackTree = 2;
constexpr uint32_t kHeapTrackAll = 3;

// The caller owns the copy and releases it with std::free. A null text stays null, and a failed
// allocation stops the system.
char* copy_text(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    vexo_check(copy != nullptr);
    std::memcpy(copy, text, length);
    return copy;
}

// The old text is freed before the new one is copied, so `text` must not point into the old one.
void replace_text(char** field, const char* text) {
    std::free(*field);
    *field = copy_text(text);
}

// The setters write plain fields without a lock; this check confines them to the time when the
// thread's body is not running.
void check_stopped(VexoThread* thread) {
    vexo_check(thread != nullptr);
    vexo_check(thread->state.load() == VexoThreadStateStopped);
}

// A new thread belongs to whoever creates it: before the kernel runs that is start-up code
// ("driver"), afterwards the creating thread, or nobody known for a bare kernel task.
void common_setup(VexoThread* thread) {
    thread->output.buffer = vexo_string_alloc();
    thread->input.unread_buffer = vexo_string_alloc();
    thread->priority = VexoThreadPriorityNormal;
    // Stays null for start-up code and for bare kernel tasks, so in tree mode such creators pass
    // on no heap tracing.
    VexoThread* parent = nullptr;
    if (kernel_scheduler_state() == KernelSchedulerNotStarted) {
        thread->appid = copy_text("driver");
    } else if ((parent = vexo_thread_get_current()) != nullptr) {
        thread->appid = copy_text(parent->appid);
    } else {
        thread->appid = copy_text("unknown");
    }
    // Mode 3 traces each new thread, mode 2 copies the creator's setting; with another mode the
    // flag keeps its initial value.
    const uint32_t mode = vexo::thread_heap_track_mode();
    if (mode == kHeapTrackAll) {
        thread->heap_trace_enabled = true;
    } else if (mode == kHeapTrackTree && parent != nullptr) {
        thread->heap_trace_enabled = parent->heap_trace_enabled;
    }
}

// Goes through the public setters, so the name is copied and the Stopped check applies here too.
void set_name_and_body(
    VexoThread* thread, const char* name, VexoThreadCallback callback, void* context) {
    vexo_thread_set_name(thread, name);
    vexo_thread_set_callback(thread, callback);
    vexo_thread_set_context(thread, context);
}

} // namespace

namespace vexo {

// Reads the slot in which the runtime keeps a task's record; the result is null for a kernel task
// that has none.
VexoThread* thread_of_task(KernelTask* task) {
    if (task == nullptr) return nullptr;
    return static_cast<VexoThread*>(kernel_task_get_local(task, kThreadLocalSlot));
}

// Once the state is stored, the thread's owner may free a Stopped thread (while its callback still
// runs), so nothing of the record is read after the store.
void thread_set_state(VexoThread* thread, VexoThreadState state) {
    VexoThreadStateCallback callback = thread->state_callback;
    void* context = thread->state_context;
    thread->state.store(state);
    if (callback != nullptr) callback(thread, state, context);
}

} // namespace vexo

extern "C" {

VexoThread* vexo_thread_alloc(void) {
    auto* thread = vexo::object_alloc<VexoThread>();
    common_setup(thread);
    return thread;
}

VexoThread* vexo_thread_alloc_ex(
    const char* name, size_t stack_size, VexoThreadCallback callback, void* context) {
    VexoThread* thread = vexo_thread_alloc();
    vexo_thread_set_stack_size(thread, stack_size);
    set_name_and_body(thread, name, callback, context);
    return thread;
}

VexoThread* vexo_thread_alloc_service(
    const char* name, size_t stack_size, VexoThreadCallback callback, void* context) {
    // The record is built in place in pool memory instead of through object_alloc.
    // vexo_thread_free, which ends in object_free, refuses service threads, so the two kinds of
    // memory never mix.
    auto* thread = new (memmgr_alloc_from_pool(sizeof(VexoThread))) VexoThread{};
    common_setup(thread);
    vexo_check(stack_size > 0);
    thread->is_service = true;
    // Stored directly because vexo_thread_set_stack_size refuses a service thread. The
    // multiple-of-4 and upper limit checks therefore do not apply here; only zero is rejected.
    thread->stack_size = stack_size;
    set_name_and_body(thread, name, callback, context);
    return thread;
}

// The waits come before the first release, because the kernel or an enumeration may still be using
// the record of a thread that is already Stopped.
void vexo_thread_free(VexoThread* thread) {
    check_stopped(thread);
    vexo_check(!thread->is_service);
    // A thread's task handle is the same pointer as its record, so the memory has to outlast the
    // kernel's release of the task. Without a task there is nothing to wait for.
    if (thread->task_created) {
        kernel_task_wait_reaped(vexo::task_of(thread));
        // An enumeration reads records of the tasks in its snapshot while it holds the scheduler
        // suspension; waiting for it once keeps this record alive until it is done.
        kernel_scheduler_suspend();
        kernel_scheduler_resume();
    }
    std::free(thread->name);
    std::free(thread->appid);
    vexo_string_free(thread->output.buffer);
    vexo_string_free(thread->input.unread_buffer);
    vexo::object_free(thread);
}

void vexo_thread_set_name(VexoThread* thread, const char* name) {
    check_stopped(thread);
    replace_text(&thread->name, name);
}

void vexo_thread_set_appid(VexoThread* thread, const char* appid) {
    check_stopped(thread);
    replace_text(&thread->appid, appid);
}

void vexo_thread_set_stack_size(VexoThread* thread, size_t stack_size) {
    check_stopped(thread);
    vexo_check(!thread->is_service);
    // For example, 262140 passes, 262144 exceeds the limit, and 4098 fails because it leaves a
    // remainder of 2.
    vexo_check(stack_size > 0 && stack_size % 4 == 0 && stack_size <= kMaxStackSize);
    thread->stack_size = stack_size;
}

void vexo_thread_set_callback(VexoThread* thread, VexoThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void vexo_thread_set_context(VexoThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void vexo_thread_set_priority(VexoThread* thread, VexoThreadPriority priority) {
    check_stopped(thread);
    // The cast to unsigned turns a negative value into a very large one, so this single comparison
    // covers both ends of the range.
    vexo_check(static_cast<uint32_t>(priority) <= kMaxPriority);
    thread->priority = priority;
}

// thread_set_state reads the callback and its context without a lock. Changing them only while
// Stopped keeps a running thread from pairing a new callback with an old context.
void vexo_thread_set_state_callback(VexoThread* thread, VexoThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void vexo_thread_set_state_context(VexoThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

void vexo_thread_enable_heap_trace(VexoThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = true;
}

void vexo_thread_disable_heap_trace(VexoThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = false;
}

void vexo_thread_set_signal_callback(
    VexoThread* thread, VexoThreadSignalCallback callback, void* context) {
    vexo_check(thread != nullptr);
    // A running thread may replace its own callback, but other threads may do so only while it is
    // Stopped.
    vexo_check(thread->state.load() == VexoThreadStateStopped || thread == vexo_thread_get_current());
    // Callback and context change under one lock, so a signaller cannot see one new and the other
    // old. The mutex is recursive because a signal callback runs with it held and may itself call
    // this function or the getter on the same thread.
    std::lock_guard<std::recursive_mutex> guard(thread->signal_lock);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VexoThreadState vexo_thread_get_state(VexoThread* thread) {
    vexo_check(thread != nullptr);
    return thread->state.load();
}

// The result belongs to a finished body, so asking while the thread is starting, running or
// stopping stops the system. Join first, or wait for the Stopped state.
int32_t vexo_thread_get_return_code(VexoThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

VexoThreadId vexo_thread_get_id(VexoThread* thread) {
    vexo_check(thread != nullptr);
    return vexo::task_of(thread);
}

// The lock covers only the read; the callback may be replaced as soon as this returns.
VexoThreadSignalCallback vexo_thread_get_signal_callback(VexoThread* thread) {
    vexo_check(thread != nullptr);
    std::lock_guard<std::recursive_mutex> guard(thread->signal_lock);
    return thread->signal_callback;
}

// Callers must expect null: common_setup, for one, turns it into the application id "unknown".
VexoThread* vexo_thread_get_current(void) {
    if (kernel_in_isr()) return nullptr;
    return vexo::thread_of_task(kernel_task_get_current());
}

VexoThreadId vexo_thread_get_current_id(void) {
    return kernel_task_get_current();
}

VexoThreadPriority vexo_thread_get_current_priority(void) {
    return static_cast<VexoThreadPriority>(kernel_task_get_priority(kernel_task_get_current()));
}

// The name comes from the kernel task, not from the record, so tasks without a VexoThread have one
// as well.
const char* vexo_thread_get_name(VexoThreadId thread_id) {
    if (kernel_in_isr() || thread_id == nullptr) return nullptr;
    return kernel_task_get_name(static_cast<KernelTask*>(thread_id));
}

// Returns the record's own string, not a copy, so a caller that keeps it beyond the thread's life
// must copy it. A thread whose id was cleared with NULL yields null here, not "system".
const char* vexo_thread_get_appid(VexoThreadId thread_id) {
    if (kernel_in_isr() || thread_id == nullptr) return "system";
    VexoThread* thread = vexo::thread_of_task(static_cast<KernelTask*>(thread_id));
    return thread != nullptr ? thread->appid : "system";
}

uint32_t vexo_thread_get_stack_space(VexoThreadId thread_id) {
    if (kernel_in_isr() || thread_id == nullptr) return 0;
    return static_cast<uint32_t>(kernel_task_get_stack_high_water(static_cast<KernelTask*>(thread_id)));
}

void vexo_thread_suspend(VexoThreadId thread_id) {
    vexo_check(thread_id != nullptr);
    kernel_task_suspend(static_cast<KernelTask*>(thread_id));
}

void* vexo_thread_local_storage_pointer_get(VexoThreadId thread_id, uint32_t index) {
    vexo_check(index == 0);
    return kernel_task_get_local(static_cast<KernelTask*>(thread_id), index);
}

void vexo_thread_local_storage_pointer_set(VexoThreadId thread_id, uint32_t index, void* value) {
    // The runtime finds a task's VexoThread through a slot of its own; letting users write there
    // would make thread_of_task return a wrong record.
    vexo_check(index == 0);
    kernel_task_set_local(static_cast<KernelTask*>(thread_id), index, value);
}

} // extern "C"
