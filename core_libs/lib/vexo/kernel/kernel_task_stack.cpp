// Task stacks: mmap'd with a guard region below and an alternate signal stack above, filled
// with a pattern for the watermark. A fault in a guard region is reported as a stack overflow of
// the task it belongs to; other faults go to whichever handler was installed before ours.

#include "kernel_private.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace kernel {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr uint8_t kStackFill = 0xA5;
// Host frames are several times larger than the device's, and the C library alone needs a few
// kilobytes for formatted output; sanitizers grow frames further still.
constexpr size_t kStackExtra = kSanitized ? 1024 * 1024 : 256 * 1024;
constexpr size_t kStackScale = 4;
// Wider than one page so that a large frame cannot step over it into a neighbouring mapping.
constexpr size_t kGuardBytes = 64 * 1024;
// The overflow hook runs here; the runtime's crash report prints from it.
constexpr size_t kAltStackBytes = 64 * 1024;

// Async-signal-safe lookup of guard regions: a fixed table of atomics, no lock.
constexpr size_t kGuardSlots = 4096;
struct GuardSlot {
    std::atomic<TaskRecord*> task{nullptr};
    std::atomic<uintptr_t> low{0};
    std::atomic<uintptr_t> high{0};
};
std::array<GuardSlot, kGuardSlots> g_guards;
// Marks a slot being filled, so that two creators never write the same slot.
TaskRecord* const kReservedSlot = reinterpret_cast<TaskRecord*>(uintptr_t{1});

struct sigaction g_previous_segv;
struct sigaction g_previous_bus;

size_t round_up(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void chain(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = signal == SIGSEGV ? g_previous_segv : g_previous_bus;
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // Returning re-runs the faulting instruction, which now ends the process as usual.
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        return;
    }
    previous.sa_handler(signal);
}

void fault_handler(int signal, siginfo_t* info, void* context) {
    KernelTask* task = kernel_task_find_by_guard_address(info->si_addr);
    if (task != nullptr) {
        stack_overflow_hook()(task, reinterpret_cast<TaskRecord*>(task)->name);
        _exit(134);
    }
    chain(signal, info, context);
}

// Mappings of ended tasks, guard region still in place, kept for the next task of the same size:
// a fresh mapping faults in every page of the fill, which costs a short-lived thread (one per
// command) far more than the thread itself. The sanitizers keep their own state of a stack's
// frames, so their builds always map anew.
constexpr size_t kKeptStacks = kSanitized ? 0 : 4;

struct KeptStack {
    void* mapping;
    size_t size;
};

struct StackShelf {
    std::mutex lock;
    std::array<KeptStack, kKeptStacks> stacks{};
    size_t count = 0;
};

StackShelf& shelf() {
    static StackShelf* const instance = new StackShelf; // outlives every task
    return *instance;
}

void* take_kept(size_t total) {
    StackShelf& kept = shelf();
    std::lock_guard<std::mutex> guard(kept.lock);
    for (size_t i = 0; i < kept.count; ++i) {
        if (kept.stacks[i].size == total) {
            void* mapping = kept.stacks[i].mapping;
            kept.stacks[i] = kept.stacks[--kept.count];
            return mapping;
        }
    }
    return nullptr;
}

bool keep(void* mapping, size_t total) {
    StackShelf& kept = shelf();
    std::lock_guard<std::mutex> guard(kept.lock);
    if (kept.count == kKeptStacks) return false;
    kept.stacks[kept.count++] = {mapping, total};
    return true;
}

void* map_stack(size_t total, size_t guard) {
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    if (mprotect(mapping, guard, PROT_NONE) != 0) {
        munmap(mapping, total);
        return nullptr;
    }
    return mapping;
}

} // namespace

bool stack_allocate(TaskRecord* record, size_t declared_bytes) {
    const size_t page = page_size();
    const size_t usable = round_up(declared_bytes * kStackScale + kStackExtra, page);
    const size_t guard = round_up(kGuardBytes, page);
    const size_t alt = round_up(std::max<size_t>(kAltStackBytes, MINSIGSTKSZ), page);
    const size_t total = guard + usable + alt;
    void* mapping = take_kept(total);
    if (mapping == nullptr) mapping = map_stack(total, guard);
    if (mapping == nullptr) return false;
    auto base = reinterpret_cast<uintptr_t>(mapping);
    record->mapping = mapping;
    record->mapping_size = total;
    record->guard_low = base;
    record->guard_high = base + guard;
    record->stack_base = base + guard;
    record->stack_size = usable;
    record->alt_stack = reinterpret_cast<void*>(base + guard + usable);
    record->alt_stack_size = alt;
    std::memset(reinterpret_cast<void*>(record->stack_base), kStackFill, usable);
    return true;
}

void stack_release(TaskRecord* record) {
    if (record->mapping == nullptr) return;
    if (!keep(record->mapping, record->mapping_size)) munmap(record->mapping, record->mapping_size);
    record->mapping = nullptr;
}

// Reads another thread's live stack: the sanitizers would see that as a race or a read of a
// poisoned frame, and the watermark only needs an approximate answer.
__attribute__((no_sanitize("address", "thread"))) size_t stack_high_water(const TaskRecord* record) {
    if (record->mapping == nullptr) return 0;
    const auto* bytes = reinterpret_cast<const volatile uint8_t*>(record->stack_base);
    size_t untouched = 0;
    while (untouched < record->stack_size && bytes[untouched] == kStackFill) ++untouched;
    return untouched;
}

void guard_register(TaskRecord* record) {
    for (GuardSlot& slot : g_guards) {
        TaskRecord* expected = nullptr;
        if (!slot.task.compare_exchange_strong(expected, kReservedSlot, std::memory_order_acquire)) {
            continue;
        }
        slot.low.store(record->guard_low, std::memory_order_relaxed);
        slot.high.store(record->guard_high, std::memory_order_relaxed);
        slot.task.store(record, std::memory_order_release);
        return;
    }
    // A full table only costs the overflow report its task name; the fault still ends the process.
}

void guard_unregister(TaskRecord* record) {
    for (GuardSlot& slot : g_guards) {
        TaskRecord* expected = record;
        if (slot.task.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
    }
}

void install_fault_handlers() {
    struct sigaction action{};
    action.sa_sigaction = fault_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previous_segv);
    sigaction(SIGBUS, &action, &g_previous_bus);
}

void install_alt_stack(TaskRecord* record) {
    stack_t stack{};
    stack.ss_sp = record->alt_stack;
    stack.ss_size = record->alt_stack_size;
    sigaltstack(&stack, &record->previous_alt_stack);
}

// Hands the thread its previous alternate stack back before it ends: a sanitizer runtime frees
// the one it finds installed at thread exit, and ours belongs to the task's mapping.
void restore_alt_stack(TaskRecord* record) {
    stack_t previous = record->previous_alt_stack;
    if (previous.ss_sp == nullptr) {
        previous.ss_flags = SS_DISABLE;
    }
    sigaltstack(&previous, nullptr);
}

} // namespace kernel

using namespace kernel;

extern "C" KernelTask* kernel_task_find_by_guard_address(const void* address) {
    auto value = reinterpret_cast<uintptr_t>(address);
    for (GuardSlot& slot : g_guards) {
        TaskRecord* task = slot.task.load(std::memory_order_acquire);
        if (task == nullptr || task == kReservedSlot) continue;
        if (value >= slot.low.load(std::memory_order_relaxed) &&
            value < slot.high.load(std::memory_order_relaxed)) {
            return handle_of(task);
        }
    }
    return nullptr;
}
