#pragma once

/*
 * Checks, assertions and the crash routine: the end of every broken invariant.
 *
 * A crash prints a red report (where: the thread, the interrupt by the name the hardware layer
 * gives it or else its exception number, or "main"; the message; the
 * registers this host has at that point and a backtrace; the stack watermark of a thread; the
 * heap figures) straight to the process's standard error and to the log port with write(2),
 * bypassing the log lock and the log handlers, so it is printed even while another thread holds
 * the log. Then it halts for good: a process with a debugger attached breaks into it again and
 * again; under CI (environment CI=true) or without a terminal it exits with
 * VEXO_CRASH_EXIT_STATUS; otherwise it stops itself (SIGSTOP) and waits for a debugger. Nothing
 * restarts by itself.
 *
 * Faults end here too once vexo_crash_init has run: segmentation faults, bus errors, illegal
 * instructions, arithmetic faults, abort() ("AbortHandler") and a task's stack running into its
 * guard page ("Stack overflow").
 *
 * It does not log, allocate or take locks; any thread, interrupt context or signal handler may
 * crash. Checks and assertions are both active in every build.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Exit status of a crashed process that does not wait for a debugger (sysexits' EX_SOFTWARE). */
#define VEXO_CRASH_EXIT_STATUS 70

/** Message words with a meaning of their own; any other value is the address of a text. */
#define VEXO_CRASH_MESSAGE_FATAL ((uintptr_t)0)
#define VEXO_CRASH_MESSAGE_ASSERT ((uintptr_t)1)
#define VEXO_CRASH_MESSAGE_CHECK ((uintptr_t)2)

/** Prints the crash report for `message` and halts; never returns. The caller's return address is
 * reported as the link register. Any context. */
__attribute__((noreturn, noinline)) void __vexo_crash_implementation(uintptr_t message);

/** Crashes with a text of the caller (a string literal: it must outlive the crash), or with
 * "Fatal Error" for NULL. */
#define vexo_crash(message) __vexo_crash_implementation((uintptr_t)(const char*)(message))

/** Crashes with "vexo_check failed" when `condition` is false; evaluates it once. */
#define vexo_check(condition)                                            \
    do {                                                                 \
        if(__builtin_expect(!(condition), 0)) {                          \
            __vexo_crash_implementation(VEXO_CRASH_MESSAGE_CHECK);       \
        }                                                                \
    } while(0)

/** Crashes with "vexo_assert failed" when `condition` is false; evaluates it once. */
#define vexo_assert(condition)                                           \
    do {                                                                 \
        if(__builtin_expect(!(condition), 0)) {                          \
            __vexo_crash_implementation(VEXO_CRASH_MESSAGE_ASSERT);      \
        }                                                                \
    } while(0)

/** Writes raw crash bytes to the log port. Called from the crash routine, possibly inside a
 * signal handler while any lock is held: it must be async-signal-safe (write(2), no locks, no
 * allocation). */
typedef void (*VexoCrashPortWrite)(const uint8_t* data, size_t size, void* context);

/** Sets where the crash report goes besides standard error (NULL: nowhere). The log port's driver
 * calls it when it opens the port. Any thread. */
void vexo_crash_set_port(VexoCrashPortWrite write, void* context);

/** Names an interrupt for the crash report: the name of the running handler's exception number,
 * or NULL when it has none. Called from the crash routine, possibly inside a signal handler: it
 * must be async-signal-safe and return static storage. */
typedef const char* (*VexoCrashInterruptName)(uint32_t exception_number, void* context);

/** Sets who names interrupts in the crash report (NULL: nobody, the report gives the exception
 * number in decimal). The hardware layer sets it when it sets up its interrupts. Any thread. */
void vexo_crash_set_interrupt_name(VexoCrashInterruptName name, void* context);

/** Routes faults into the crash report: installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE
 * and SIGABRT on an alternate signal stack (one for the calling thread; kernel tasks have
 * their own), and the kernel's stack-overflow hook. Idempotent; vexo_log_init calls it. Thread
 * context, before the kernel starts. */
void vexo_crash_init(void);

#ifdef __cplusplus
}
#endif
