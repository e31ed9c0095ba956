/*
 * Turns a failed check or a fault into one report on standard error and the log port, then halts
 * the process. Both routes meet in report, which claims the process through enter_once, gathers
 * text in a shared buffer with the emit functions, flushes it and calls halt. A crash on a second
 * thread waits forever, while a second one on the reporting thread writes what was gathered and
 * exits. The port and the interrupt namer are kept in atomics, because the crash path can take no
 * lock to read them.
 */
#include <core/check.h>

#include "crash_private.h"
#include "fd_write_private.h"

#include <core/memmgr.h>
#include <kernel/kernel.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

// Everything below may run inside a signal handler, on an alternate stack, while another thread
// holds any lock of the process: it writes with write(2), formats numbers itself and allocates
// nothing.

namespace {

std::atomic<VexoCrashPortWrite> port_write{nullptr};
std::atomic<void*> port_context{nullptr};
std::atomic<VexoCrashInterruptName> interrupt_name{nullptr};
std::atomic<void*> interrupt_name_context{nullptr};
// The thread that is printing a report; a second crash waits for the first to halt the process.
std::atomic<pid_t> crashing_thread{0};

// The report is gathered here and written in one piece, so that lines other processes write to
// the same terminal (the board's) never land inside it. Only the one crashing thread uses it.
char report_buffer[16384];
size_t report_used = 0;

// Sends the gathered bytes to standard error first and then to the port, if one is set, and
// empties the buffer for further text.
void flush_report() {
    vexo::fd_write_all(STDERR_FILENO, report_buffer, report_used);
    const VexoCrashPortWrite port = port_write.load();
    if(port != nullptr) {
        port(reinterpret_cast<const uint8_t*>(report_buffer), report_used, port_context.load());
    }
    report_used = 0;
}

// Text that does not fit is split, not cut off. With 16380 bytes used, a text of 10 puts 4 in the
// buffer, flushes it and starts the next one with the remaining 6.
void emit(const char* data, size_t size) {
    while(size > 0) {
        if(report_used == sizeof(report_buffer)) flush_report();
        const size_t part = std::min(size, sizeof(report_buffer) - report_used);
        std::memcpy(report_buffer + report_used, data, part);
        report_used += part;
        data += part;
        size -= part;
    }
}

void emit(const char* text) {
    emit(text, std::strlen(text));
}

// Digits are filled in from the end of the array, so 255 in base 16 becomes "ff". The loop body
// runs at least once, which makes zero print as "0". The largest 64-bit value needs 20 decimal
// digits, so 24 places suffice for the bases used here, 10 and 16.
void emit_number(uint64_t value, unsigned base) {
    char digits[24];
    size_t position = sizeof(digits);
    do {
        digits[--position] = "0123456789abcdef"[value % base];
        value /= base;
    } while(value != 0);
    emit(digits + position, sizeof(digits) - position);
}

void emit_register(const char* name, uint64_t value) {
    emit("\r\n\t");
    emit(name);
    emit(" : ");
    emit_number(value, 16);
}

#if defined(__x86_64__)
struct RegisterName {
    const char* name;
    int index;
};
// The order here is the print order; the index picks the slot in the signal context, so rows can
// be moved freely.
constexpr RegisterName kRegisters[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
    {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP},
};

void emit_context_registers(const ucontext_t* context) {
    for(const RegisterName& reg : kRegisters) {
        emit_register(reg.name, static_cast<uint64_t>(context->uc_mcontext.gregs[reg.index]));
    }
}
#elif defined(__aarch64__)
void emit_context_registers(const ucontext_t* context) {
    // A name's position is its index in the context's regs array, so the order must stay. The last
    // entry, x30, is printed as "lr".
    static const char* const names[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                        "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                        "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                        "x24", "x25", "x26", "x27", "x28", "x29", "lr"};
    for(size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
        emit_register(names[i], context->uc_mcontext.regs[i]);
    }
    emit_register("sp", context->uc_mcontext.sp);
    emit_register("pc", context->uc_mcontext.pc);
}
#else
void emit_context_registers(const ucontext_t*) {
}
#endif

// Starts at the report's caller: this function and the report are left out.
__attribute__((noinline)) void emit_backtrace() {
    // Holds only while this function and report each keep a stack frame of their own, which is why
    // both are marked noinline. If one were inlined, the first real caller would be dropped from
    // the list.
    constexpr int kOwnFrames = 2;
    void* frames[32 + kOwnFrames];
    const int count = backtrace(frames, 32 + kOwnFrames);
    emit("\r\n\tbacktrace:");
    for(int i = kOwnFrames; i < count; i++) {
        emit("\r\n\t  #");
        emit_number(static_cast<uint64_t>(i - kOwnFrames), 10);
        emit(" ");
        emit_number(reinterpret_cast<uintptr_t>(frames[i]), 16);
        Dl_info info;
        if(dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr) {
            emit(" ");
            emit(info.dli_sname != nullptr ? info.dli_sname : info.dli_fname);
            emit("+");
            // The offset is counted from whatever name was printed: the start of the symbol, or
            // the load address of the file when no symbol is known.
            const auto base = reinterpret_cast<uintptr_t>(
                info.dli_sname != nullptr ? info.dli_saddr : info.dli_fbase);
            emit_number(reinterpret_cast<uintptr_t>(frames[i]) - base, 16);
        }
    }
}

void emit_where() {
    // Interrupt context is tested first, so a crash in a handler is reported under the interrupt
    // and not under a task.
    if(kernel_in_isr()) {
        const int exception_number = kernel_isr_current_irq();
        const VexoCrashInterruptName namer = interrupt_name.load();
        const char* name = namer != nullptr && exception_number >= 0
                               ? namer(static_cast<uint32_t>(exception_number), interrupt_name_context.load())
                               : nullptr;
        emit("[ISR ");
        if(name != nullptr) {
            emit(name);
        } else {
            emit_number(static_cast<uint64_t>(exception_number), 10);
        }
        emit("] ");
    } else if(kernel_scheduler_state() == KernelSchedulerNotStarted) {
        emit("[main] ");
    } else {
        const KernelTask* task = kernel_task_get_current();
        const char* name = task != nullptr ? kernel_task_get_name(task) : nullptr;
        emit("[");
        emit(name != nullptr ? name : "");
        emit("] ");
    }
}

// The words 0, 1 and 2 stand for fixed texts and everything else is taken as a pointer to text. A
// crash with a NULL message therefore arrives as 0 and prints "Fatal Error".
const char* resolve(uintptr_t message) {
    switch(message) {
    case VEXO_CRASH_MESSAGE_FATAL:
        return "Fatal Error";
    case VEXO_CRASH_MESSAGE_ASSERT:
        return "vexo_assert failed";
    case VEXO_CRASH_MESSAGE_CHECK:
        return "vexo_check failed";
    default:
        return reinterpret_cast<const char*>(message);
    }
}

// Linux reports the tracing process in the TracerPid line, with 0 for none, so the first digit is
// enough: "TracerPid: 1234" means yes. If the file can't be read or lacks the line, the answer is
// no.
bool debugger_attached() {
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if(fd < 0) {
        return false;
    }
    char status[4096];
    // One byte is left free for the terminator that strstr needs.
    const ssize_t length = read(fd, status, sizeof(status) - 1);
    close(fd);
    if(length <= 0) {
        return false;
    }
    status[length] = '\0';
    const char* tracer = std::strstr(status, "TracerPid:");
    if(tracer == nullptr) {
        return false;
    }
    tracer += std::strlen("TracerPid:");
    while(*tracer == ' ' || *tracer == '\t') {
        tracer++;
    }
    return *tracer != '0';
}

bool stops_for_debugger() {
    const char* ci = std::getenv("CI");
    // Any non-empty value other than "false" or "0" counts as CI, not just "true".
    if(ci != nullptr && ci[0] != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0) {
        return false;
    }
    return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
}

[[noreturn]] void halt() {
    if(debugger_attached()) {
        // Repeats so that continuing in the debugger breaks here again instead of running on.
        for(;;) {
            raise(SIGTRAP);
        }
    }
    if(!stops_for_debugger()) {
        // Leaves without exit handlers or stdio flushing, which could wait for a lock that another
        // thread holds.
        _exit(VEXO_CRASH_EXIT_STATUS);
    }
    // A stopped process can be continued from outside; the loop then stops it again.
    for(;;) {
        kill(getpid(), SIGSTOP);
    }
}

// Lets exactly one thread through. The exchange succeeds only while the id is 0; on failure,
// expected holds the winner's id, which tells a crash within the report from one on another
// thread.
void enter_once() {
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t expected = 0;
    if(crashing_thread.compare_exchange_strong(expected, self)) {
        return;
    }
    if(expected == self) {
        // A fault while gathering the report: what was gathered goes out, and the halt follows.
        flush_report();
        _exit(VEXO_CRASH_EXIT_STATUS);
    }
    for(;;) {
        // pause returns after each handled signal, so it has to be repeated.
        pause();
    }
}

} // namespace

namespace vexo::crash {

__attribute__((noinline)) void report(const char* message, const ucontext_t* context, const void* fault_address, const void* return_address) {
    enter_once();
    emit("\r\n\033[0;31m[CRASH]");
    emit_where();
    emit(message);
    if(context != nullptr) {
        emit_context_registers(context);
        if(fault_address != nullptr) {
            emit_register("addr", reinterpret_cast<uintptr_t>(fault_address));
        }
    } else {
        // Without a signal context there are no saved registers, so the return address is the only
        // one shown.
        emit_register("lr", reinterpret_cast<uintptr_t>(return_address));
    }
    emit_backtrace();
    // Only a running task has a stack watermark, so the line is left out in interrupts and before
    // the scheduler starts.
    if(!kernel_in_isr() && kernel_scheduler_state() != KernelSchedulerNotStarted) {
        const KernelTask* task = kernel_task_get_current();
        emit("\r\n\tstack watermark: ");
        emit_number(task != nullptr ? kernel_task_get_stack_high_water(task) : 0, 10);
    }
    emit("\r\n\t     heap total: ");
    emit_number(memmgr_get_total_heap(), 10);
    emit("\r\n\t      heap free: ");
    emit_number(memmgr_get_free_heap(), 10);
    emit("\r\n\t heap watermark: ");
    emit_number(memmgr_get_minimum_free_heap(), 10);
    emit("\r\n\n");
    emit("No additional crash handler defined.\r\n");
    emit("\r\nSystem halted. Connect debugger for more info\r\n");
    emit("\033[0m\r\n");
    // Until this point the report may exist only in memory, so it must go out before the halt.
    flush_report();
    halt();
}

} // namespace vexo::crash

void __vexo_crash_implementation(uintptr_t message) {
    // The return address is taken here, where it still points to the code that crashed; inside
    // report it would point to this function.
    vexo::crash::report(resolve(message), nullptr, nullptr, __builtin_return_address(0));
}

void vexo_crash_set_port(VexoCrashPortWrite write, void* context) {
    // The context is stored before the function, and readers load them in the opposite order, so a
    // reader that sees the new function does not pair it with the context from before.
    port_context.store(context);
    port_write.store(write);
}

void vexo_crash_set_interrupt_name(VexoCrashInterruptName name, void* context) {
    // Same order as for the port: context first, then the function that makes it visible.
    interrupt_name_context.store(context);
    interrupt_name.store(name);
}
