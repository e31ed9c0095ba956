// Faults and the C library's failures end in the crash report.

#include <core/check.h>

#include "crash_private.h"

#include <kernel/kernel.h>

#include <csignal>
#include <cstdint>
#include <execinfo.h>
#include <mutex>

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// For the thread that installs the handlers (the firmware's main thread); kernel tasks come
// with alternate stacks of their own, so a stack overflow can still be reported.
alignas(16) uint8_t alternate_stack[64 * 1024];

const char* describe(int signal, const siginfo_t* info) {
    switch(signal) {
    case SIGSEGV:
    case SIGBUS:
        if(kernel_task_find_by_guard_address(info->si_addr) != nullptr) {
            return "Stack overflow";
        }
        return signal == SIGSEGV ? "Segmentation fault" : "Bus error";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Arithmetic fault";
    default:
        return "AbortHandler";
    }
}

void on_fault(int signal, siginfo_t* info, void* context) {
    const void* address = signal == SIGABRT ? nullptr : info->si_addr;
    vexo::crash::report(
        describe(signal, info), static_cast<const ucontext_t*>(context), address, nullptr);
}

[[noreturn]] void on_stack_overflow(KernelTask*, const char*) {
    vexo::crash::report("Stack overflow", nullptr, nullptr, __builtin_return_address(0));
}

void use_alternate_stack() {
    stack_t current{};
    if(sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof(alternate_stack);
    sigaltstack(&stack, nullptr);
}

void install() {
    kernel_init();
    // backtrace() loads its unwinder on first use, which allocates: do that now, not in a crash.
    void* frames[2];
    backtrace(frames, 2);
    use_alternate_stack();
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for(const int signal : kFaultSignals) {
        sigaction(signal, &action, nullptr);
    }
    KernelHooks hooks{};
    hooks.stack_overflow_hook = on_stack_overflow;
    kernel_set_hooks(&hooks);
}

} // namespace

void vexo_crash_init(void) {
    static std::once_flag once;
    std::call_once(once, install);
}

// The C library's assertion failure, for objects routed by korvane_route_libc: the failed
// expression is the message.
extern "C" [[noreturn]] void __wrap___assert_fail(
    const char* expression, const char*, unsigned int, const char*) {
    vexo::crash::report(expression, nullptr, nullptr, __builtin_return_address(0));
}
