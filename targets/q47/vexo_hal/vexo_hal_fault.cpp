// Faults of the host process described as the device's fault handlers describe theirs, then
// handed to the crash report. The signal decides the fault class: a bad access is a memory
// fault when the memory protection would have caught it (the null region, a stack's guard page,
// a protected page) and a bus fault otherwise; an integer division by zero, an unaligned access
// and an undefined instruction are usage faults.

#include "internal/interrupt.h"

#include <core/log.h>
#include <kernel/kernel.h>

#include <csignal>
#include <cstdint>
#include <mutex>
#include <ucontext.h>

namespace vexo_hal::interrupt {

namespace {

constexpr uintptr_t kNullRegionEnd = 0xFFFFF;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction previous[kSignalCount];

// Hexadecimal without leading zeros; async-signal-safe.
void put_address(uintptr_t address) {
    char text[2 * sizeof address + 1];
    int at = sizeof text - 1;
    text[at] = '\0';
    do {
        text[--at] = "0123456789abcdef"[address & 0xF];
        address >>= 4;
    } while (address != 0);
    vexo_log_puts(text + at);
}

bool instruction_fetch(const void* context) {
#if defined(__x86_64__)
    // The page-fault error code: bit 4 marks an instruction fetch.
    const auto* uc = static_cast<const ucontext_t*>(context);
    return (uc->uc_mcontext.gregs[REG_ERR] & 0x10) != 0;
#else
    (void)context;
    return false;
#endif
}

void put_fault_address(uintptr_t address) {
    vexo_log_puts(" -- at 0x");
    put_address(address);
    vexo_log_puts("\r\n");
}

void memory_fault(uintptr_t address, bool fetch) {
    vexo_log_puts("\r\n\33[0;31mMem fault:\r\n");
    vexo_log_puts(fetch ? " - instruction access violation\r\n" : " - data access violation\r\n");
    put_fault_address(address);
    vexo_log_puts(address > kNullRegionEnd ? " -- MPU fault, possibly stack overflow" : " -- NULL pointer dereference");
    vexo_log_puts("\33[0m\r\n");
}

void bus_fault(uintptr_t address, bool fetch) {
    vexo_log_puts("\r\n\33[0;31mBus fault:\r\n");
    vexo_log_puts(fetch ? " - instruction\r\n" : " - precise data access\r\n");
    put_fault_address(address);
    if (address == 0) {
        vexo_log_puts(" -- NULL pointer dereference");
    }
    vexo_log_puts("\33[0m\r\n");
}

void usage_fault(const char* reason) {
    vexo_log_puts("\r\n\33[0;31mUsage fault\r\n");
    vexo_log_puts(reason);
    vexo_log_puts("\033[0m");
}

void describe(int signal, const siginfo_t* info, const void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    switch (signal) {
    case SIGSEGV:
        if (address <= kNullRegionEnd || info->si_code == SEGV_ACCERR
            || kernel_task_find_by_guard_address(info->si_addr) != nullptr) {
            memory_fault(address, instruction_fetch(context));
        } else {
            bus_fault(address, instruction_fetch(context));
        }
        break;
    case SIGBUS:
        // The alignment check is the usage fault's on the device; every other bus error (a
        // mapping past its file's end, a physical address nothing answers) stays a bus fault.
        if (info->si_code == BUS_ADRALN) {
            usage_fault(" - unaligned access\r\n");
        } else {
            bus_fault(address, false);
        }
        break;
    case SIGFPE:
        // Floating-point exceptions are the FPU interrupt's, which goes straight to the report.
        if (info->si_code == FPE_INTDIV) {
            usage_fault(" - division by zero\r\n");
        }
        break;
    default:
        usage_fault(" - undefined instruction\r\n");
        break;
    }
}

// The crash report's handler (installed by the runtime before us) prints the report and halts.
void hand_over(int signal, siginfo_t* info, void* context) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] != signal) {
            continue;
        }
        const struct sigaction& before = previous[i];
        if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction != nullptr) {
            before.sa_sigaction(signal, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signal);
        }
    }
    // No report installed: die of the signal as the process would have.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void on_fault(int signal, siginfo_t* info, void* context) {
    describe(signal, info, context);
    hand_over(signal, info, context);
}

} // namespace

void install_fault_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) {
            sigaction(kSignals[i], &action, &previous[i]);
        }
    });
}

} // namespace vexo_hal::interrupt
